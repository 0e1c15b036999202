// An emulated dongle on the emulated bus, opened as a USB device, and a
// readable form of the control transfers it saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/usb/UsbDevice.h"
#include "sim/RtlDongle.h"
#include "sim/SimUsb.h"

namespace zovizid::device::rtlsdr::test {

struct DongleRig {
    explicit DongleRig(const char* row = "RTL-SDR", const vs_sim::SimTuner* tuner = nullptr,
                       const std::string& serial = "00000001", double speed = 0.0)
        : bus(speed), usb(bus) {
        const vs_sim::DongleRow* r = vs_sim::findDongleRow(row);
        EXPECT_NE(r, nullptr) << row;
        dongle = std::make_shared<vs_sim::RtlDongle>(*r, tuner ? *tuner : r->tuner, serial);
        bus.plugDevice(dongle);
        const auto listed = bus.list(r->vendorId);
        EXPECT_EQ(listed.size(), 1u);
        int err = 0;
        if (!listed.empty()) device = usb.open(listed[0], &err);
        EXPECT_NE(device, nullptr) << err;
    }

    // Every tuner transfer must have found the repeater on.
    ~DongleRig() { EXPECT_TRUE(dongle->refusedI2c().empty()) << "tuner I2C with the repeater off"; }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    std::shared_ptr<vs_sim::RtlDongle> dongle;
    std::unique_ptr<platform::UsbDevice> device;
};

inline std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        out += b;
    }
    return out;
}

// One control transfer as a short text:
//   "U2000=09"  USB block write      "u2148"  USB block read
//   "S3000=E8"  system block write   "s3001"  system block read
//   "D1:15=00"  demod write (page:reg=bytes)   "d0A:01"  demod read
//   "I34<0010"  I2C write (address<bytes)      "i34/5"   I2C read of 5 bytes
//   "desc"      GET_DESCRIPTOR
inline std::string describe(const vs_sim::ControlRecord& r) {
    char text[96];
    const bool in = (r.requestType & 0x80) != 0;
    const int block = r.index >> 8;
    if (r.requestType == 0x80) return "desc";
    if (block == 0) {
        if (in) std::snprintf(text, sizeof text, "d%X:%02X", r.index & 0x0F, r.value >> 8);
        else std::snprintf(text, sizeof text, "D%X:%02X=%s", r.index & 0x0F, r.value >> 8, hexBytes(r.data).c_str());
    } else if (block == 6) {
        if (in) std::snprintf(text, sizeof text, "i%02X/%u", r.value, r.length);
        else std::snprintf(text, sizeof text, "I%02X<%s", r.value, hexBytes(r.data).c_str());
    } else {
        const char tag = block == 1 ? 'U' : block == 2 ? 'S' : '?';
        if (in) std::snprintf(text, sizeof text, "%c%04X", tag + 32, r.value);
        else std::snprintf(text, sizeof text, "%c%04X=%s", tag, r.value, hexBytes(r.data).c_str());
    }
    return text;
}

// The log as texts without the dummy reads that follow demod writes, after
// checking that every demod write has one right behind it.
inline std::vector<std::string> trace(const std::vector<vs_sim::ControlRecord>& log) {
    std::vector<std::string> out;
    for (size_t k = 0; k < log.size(); ++k) {
        const std::string t = describe(log[k]);
        out.push_back(t);
        if (t[0] != 'D') continue;
        const bool dummy = k + 1 < log.size() && describe(log[k + 1]) == "dA:01";
        EXPECT_TRUE(dummy) << "demod write " << t << " at " << k << " without its dummy read";
        if (dummy) ++k;
    }
    return out;
}

// Only the I2C transfers.
inline std::vector<std::string> i2cTrace(const std::vector<vs_sim::ControlRecord>& log) {
    std::vector<std::string> out;
    for (const auto& r : log) {
        const std::string t = describe(r);
        if (t[0] == 'I' || t[0] == 'i') out.push_back(t);
    }
    return out;
}

}  // namespace zovizid::device::rtlsdr::test
