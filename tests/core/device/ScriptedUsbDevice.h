// A USB device that expects a script of control exchanges in order: each
// call must match the next entry (request type, request, value, index,
// length), gets that entry's answer, and the first mismatch fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/usb/UsbDevice.h"

namespace zovizid::device::test {

// Plays back a fixed list of USB exchanges to a driver under test and checks that it asks for them
// in that order. Tests build entries with the two helpers and hand them to the device, whose
// control and alternate-setting calls both go through one matcher that shares a single position in
// the script. A match uses up one entry and yields its answer; a mismatch or an extra call fails
// the test and latches, so later scripted calls return -9. Claiming and releasing interfaces
// succeed without using up an entry.
struct ScriptedExchange {
    bool altSetting = false;  // a SET_INTERFACE through the alternate-setting call
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;  // the alternate setting for altSetting entries
    uint16_t index = 0;  // the interface for altSetting entries
    uint16_t length = 0;
    int answer = 0;                  // what the call returns
    std::vector<uint8_t> data = {};  // bytes handed back to the host
};

// Type, request and length stay 0, which is what setInterfaceAltSetting passes to the matcher.
// expectAlt(1, 3) stores value 3 and index 1.
inline ScriptedExchange expectAlt(int interface, int alt, int answer = 0) {
    ScriptedExchange e;
    e.altSetting = true;
    e.value = static_cast<uint16_t>(alt);
    e.index = static_cast<uint16_t>(interface);
    e.answer = answer;
    return e;
}

inline ScriptedExchange expectControl(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                      uint16_t length, int answer, std::vector<uint8_t> data = {}) {
    ScriptedExchange e;
    e.requestType = type;
    e.request = request;
    e.value = value;
    e.index = index;
    e.length = length;
    e.answer = answer;
    e.data = std::move(data);
    return e;
}

class ScriptedUsbDevice : public platform::UsbDevice {
public:
    explicit ScriptedUsbDevice(std::vector<ScriptedExchange> s) : script(std::move(s)) {}

    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, unsigned) override {
        const ScriptedExchange* e = next("control", requestType, request, value, index, length, false);
        if (e == nullptr) return -9;
        // Only device-to-host requests (bit 0x80) fill the caller's buffer, and never past its
        // length: with length 4 and two scripted bytes, two are written. The scripted answer is
        // returned whatever was copied.
        if ((requestType & 0x80) && data != nullptr && !e->data.empty())
            std::memcpy(data, e->data.data(), std::min<size_t>(length, e->data.size()));
        return e->answer;
    }
    int claimInterface(int) override { return 0; }
    int releaseInterface(int) override { return 0; }
    int setInterfaceAltSetting(int interface, int alt) override {
        const ScriptedExchange* e =
            next("alt setting", 0, 0, static_cast<uint16_t>(alt), static_cast<uint16_t>(interface), 0, true);
        return e == nullptr ? -9 : e->answer;
    }

    // Entries left over raise no failure by themselves, so a test has to check this at its end.
    bool finished() const { return position == script.size() && !failed; }

    std::vector<ScriptedExchange> script;
    size_t position = 0;
    bool failed = false;

private:
    const ScriptedExchange* next(const char* what, uint8_t type, uint8_t request, uint16_t value,
                                 uint16_t index, uint16_t length, bool alt) {
        // Stays silent after the first failure, so one wrong exchange isn't followed by a report
        // for every later call.
        if (failed) return nullptr;
        char got[96];
        std::snprintf(got, sizeof got, "%s {0x%02X 0x%02X 0x%04X 0x%04X len %u}", what, type, request, value,
                      index, length);
        if (position >= script.size()) {
            ADD_FAILURE() << "unexpected " << got << " after the script's end";
            failed = true;
            return nullptr;
        }
        const ScriptedExchange& e = script[position];
        // The altSetting flag keeps an all-zero control request from matching an alternate-setting
        // entry.
        if (e.altSetting != alt || e.requestType != type || e.request != request || e.value != value ||
            e.index != index || e.length != length) {
            ADD_FAILURE() << "exchange " << position << ": got " << got;
            failed = true;
            return nullptr;
        }
        // Moves on only after a match, so position still names the entry that failed, counted from
        // 0.
        ++position;
        return &e;
    }
};

}  // namespace zovizid::device::test
