// An emulated dongle with one of the register-file tuners (E4000, FC0012,
// FC0013, FC2580) brought up by the RTL2832U core, and the tuner's I2C
// traffic as text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/device/rtlsdr/DongleRig.h"
#include "core/device/rtlsdr/Rtl2832.h"
#include "support/CaptureStderr.h"

namespace zovizid::device::rtlsdr::test {

struct TunerRig {
    explicit TunerRig(const char* row) : rig(row), core(rig.device.get()) {}

    // Brings the dongle up; the tuner's init runs inside.
    void open() {
        stderrText += vs_test::captureStderr(
            [&] { EXPECT_EQ(core.open(rig.dongle->row().manufacturer, rig.dongle->row().product), 0); });
    }
    vs_sim::SimRegisterChip& chip() { return *rig.dongle->registerChip(); }

    // Runs fn with the repeater on, as the core runs the tuner entries, and
    // returns the tuner's I2C transfers it made.
    std::vector<std::string> traffic(const std::function<void()>& fn) {
        core.setI2cRepeater(true);
        rig.dongle->clearControlLog();
        stderrText += vs_test::captureStderr(fn);
        const auto out = i2cTrace(rig.dongle->controlLog());
        core.setI2cRepeater(false);
        return out;
    }
    // The same for a core operation, which switches the repeater itself.
    std::vector<std::string> coreTraffic(const std::function<void()>& fn) {
        rig.dongle->clearControlLog();
        stderrText += vs_test::captureStderr(fn);
        return i2cTrace(rig.dongle->controlLog());
    }
    // The register writes among them ("IC8<1404" and the like, without the
    // one-byte writes that address a read).
    static std::vector<std::string> writesOf(const std::vector<std::string>& trace) {
        std::vector<std::string> out;
        for (const auto& t : trace)
            if (t[0] == 'I' && t.size() > 6) out.push_back(t);
        return out;
    }

    DongleRig rig;
    Rtl2832 core;
    std::string stderrText;
};

inline std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

}  // namespace zovizid::device::rtlsdr::test
