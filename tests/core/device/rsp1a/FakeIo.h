// A scripted stand-in for the driver's device I/O: it records every request
// and every call, answers status reads with set values and fails the
// requests a test asks it to fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/device/common/rsp/Io.h"

namespace zovizid::device::rsp1a::test {

using common::rsp::ControlRequest;

struct Transfer {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    bool operator==(const Transfer&) const = default;
};

inline std::string describe(const Transfer& t) {
    char text[64];
    std::snprintf(text, sizeof text, "{0x%02X 0x%02X 0x%04X 0x%04X}", t.requestType, t.request, t.value,
                  t.index);
    return text;
}

// A bridge register write as it appears on the wire.
inline Transfer reg(uint8_t r, uint32_t value) {
    return {0x40, 0x41, static_cast<uint16_t>((value & 0xFF) << 8 | r), static_cast<uint16_t>(value >> 8)};
}
inline Transfer gpio(uint8_t r, uint8_t byte) {
    return {0x40, 0x49, static_cast<uint16_t>(r << 8 | byte), 0x40};
}
inline Transfer altSetting(uint8_t alt) {
    return {0x01, 0x0B, alt, 0};
}
inline Transfer statusByte() {
    return {0xC0, 0x48, 0, 0};
}
inline Transfer statusWord() {
    return {0xC0, 0x42, 0, 0x0010};
}
inline Transfer receiveStart() {
    return {0x40, 0x43, 0, 0};
}
inline Transfer receiveStop() {
    return {0x40, 0x45, 0, 0};
}

class FakeIo : public common::rsp::Io {
public:
    int32_t control(ControlRequest& r) override {
        const Transfer t{r.requestType, r.request, r.value, r.index};
        if (r.requestType & 0x80) {
            EXPECT_EQ(r.length, r.request == 0x42 ? 4 : 1) << describe(t);
        } else {
            EXPECT_EQ(r.length, 0) << "host-to-device requests carry no data stage " << describe(t);
        }
        transfers.push_back(t);
        if (failWhen && failWhen(t)) return 1;
        if (r.request == 0x48) r.data[0] = statusByteAnswer;
        if (r.request == 0x42) {
            for (int k = 0; k < 4; ++k) r.data[k] = static_cast<uint8_t>(statusWordAnswer >> (8 * k));
        }
        return 0;
    }
    int32_t streamEvent(common::rsp::StreamEventKind kind) override {
        streamEvents.push_back(kind);
        return kind == common::rsp::StreamEventKind::kStart ? startResult : 0;
    }
    int32_t readToggles(uint8_t toggles[3]) override {
        for (int k = 0; k < 3; ++k) toggles[k] = hardwareToggles[k];
        return 0;
    }
    bool canSleep() const override { return sleeps; }
    void sleepMs(uint32_t ms) override {
        if (ms >= 25) ++longSleeps;
        if (onSleep) onSleep();
    }
    // Time passes in 25 ms steps, each counted as a long sleep, until the
    // acknowledgement lands (onSleep may bring it) or the bound is reached.
    void waitUntil(uint32_t ms, const std::function<bool()>& done) override {
        for (uint32_t waited = 0; waited < ms && !done(); waited += 25) sleepMs(25);
    }
    void emitGainChange(const GainChange& c) override { gainEvents.push_back(c); }
    void emitOverloadCorrected(uint32_t) override { ++overloadEvents; }
    void reportError(const ErrorReport& r) override { reports.push_back(r); }
    void notePendingUpdate(int32_t kind, uint8_t toggle, bool report) override {
        notes.push_back({kind, toggle, report});
    }
    void clearPendingUpdate(int32_t kind) override { cleared.push_back(kind); }
    void raiseDeviceFlag() override { ++deviceFlags; }

    // Expects the recorded transfers from `from` on to match `script` in
    // order; the first mismatch fails.
    void expectScript(size_t from, const std::vector<Transfer>& script) const {
        for (size_t k = 0; k < script.size(); ++k) {
            ASSERT_LT(from + k, transfers.size()) << "missing transfer " << k << ": " << describe(script[k]);
            ASSERT_EQ(describe(transfers[from + k]), describe(script[k])) << "transfer " << k;
        }
    }
    // Index of the first transfer equal to t at or after from; npos when none.
    size_t find(const Transfer& t, size_t from = 0) const {
        for (size_t k = from; k < transfers.size(); ++k) {
            if (transfers[k] == t) return k;
        }
        return std::string::npos;
    }
    std::string lastMessage() const { return reports.empty() ? std::string() : reports.back().message; }

    struct Note {
        int32_t kind;
        uint8_t toggle;
        bool report;
    };

    std::vector<Transfer> transfers;
    std::vector<common::rsp::StreamEventKind> streamEvents;
    std::vector<GainChange> gainEvents;
    std::vector<ErrorReport> reports;
    std::vector<Note> notes;
    std::vector<int32_t> cleared;
    std::function<bool(const Transfer&)> failWhen;
    std::function<void()> onSleep;
    uint8_t statusByteAnswer = 0;
    uint32_t statusWordAnswer = 0;
    uint8_t hardwareToggles[3] = {0, 0, 0};
    int32_t startResult = 0;
    bool sleeps = false;
    int longSleeps = 0;
    int overloadEvents = 0;
    int deviceFlags = 0;
};

}  // namespace zovizid::device::rsp1a::test
