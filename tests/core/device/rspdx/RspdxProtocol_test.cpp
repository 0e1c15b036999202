// The RSPdx protocol's gain checks against a scripted Io: an update's gain
// is range checked, the AGC's (forced) gain is clamped instead, in normal
// and in HDR reception.
#include "core/device/rspdx/RspdxProtocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/device/ParamStore.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/rsp1a/FakeIo.h"

namespace zovizid::device::rspdx::test {
namespace {

using rsp1a::test::FakeIo;

struct GainCase {
    const char* name;
    bool hdr;         // 1 MHz with HDR on, else 10 MHz
    int gRdB, minGr, lna;
    bool forced;      // the AGC's path
    int32_t result;
    const char* message;  // when refused
    int storedGrDb;       // the protocol's gRdB copy after a success
    int code;             // attenuator code on port 0x13 (bits 2-5) after a success
    int rangeBit;         // HDR: port 0x12 bit 0x01
};

// A protocol on a scripted Io, initialised.
struct Rig {
    void start(const GainCase& c) {
        defaultDeviceParams(params.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
        params.dev.rspDxParams.hdrEnable = c.hdr ? 1 : 0;
        params.rxA.tunerParams.rfFreq.rfHz = c.hdr ? 1e6 : 10e6;
        params.rxA.ctrlParams.agc.enable = 0;
        params.rxA.tunerParams.gain.gRdB = 40;
        params.rxA.tunerParams.gain.LNAstate = 0;
        protocol.attachFor(4, &params.dev, &params.rxA, params.internal, &io);
        ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
        ackAll();
    }
    void ackAll() {
        const uint8_t toggles[3] = {protocol.gainToggle, protocol.rfToggle, protocol.fsToggle};
        protocol.ackToggles(toggles);
    }
    // The byte last written to an expander port.
    int lastGpio(uint8_t port) const {
        for (auto t = io.transfers.rbegin(); t != io.transfers.rend(); ++t) {
            if (t->request == 0x49 && (t->value >> 8) == port) return t->value & 0xFF;
        }
        return -1;
    }

    device::test::ParamStore params;
    FakeIo io;
    Protocol protocol;
};

TEST(RspdxProtocol, GainIsCheckedUnlessTheAgcSetsIt) {
    const GainCase cases[] = {
        {"gRdB below minGr", false, 10, 20, 0, false, 3, "Tuner1: parameter out of range gRdB=10 LNAstate=0)", 0, 0, 0},
        {"gRdB below minGr, forced", false, 10, 20, 0, true, 0, nullptr, 20, -1, -1},
        {"HDR state 9", true, 40, 0, 9, false, 0, nullptr, 0, 15, 0},
        {"HDR state 9, forced", true, 40, 0, 9, true, 0, nullptr, 0, 15, 0},
        {"HDR state 21", true, 40, 0, 21, false, 0, nullptr, 0, 0, 0},
        {"HDR state 21, forced", true, 40, 0, 21, true, 0, nullptr, 0, 0, 0},
        {"HDR state 25", true, 40, 0, 25, false, 3, "Tuner1: parameter out of range (LNAstate=25) numStatesDx=22", 0,
         0, 0},
        // Clamped to the last HDR state, 21.
        {"HDR state 25, forced", true, 40, 0, 25, true, 0, nullptr, 0, 0, 0},
        // In HDR the tuner's gain reduction is not used, so not checked.
        {"HDR gRdB below minGr", true, 10, 20, 3, false, 0, nullptr, 0, 12, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = std::make_unique<Rig>();
        auto& params = rig->params;
        auto& protocol = rig->protocol;
        ASSERT_NO_FATAL_FAILURE(rig->start(c));
        params.rxA.tunerParams.gain.minGr = static_cast<unsigned char>(c.minGr);
        params.rxA.tunerParams.gain.LNAstate = static_cast<unsigned char>(c.lna);
        int32_t rc;
        if (c.forced) {
            rc = protocol.applyAgcGain(c.gRdB);
        } else {
            params.rxA.tunerParams.gain.gRdB = c.gRdB;
            rc = protocol.update(1, 0x8000, 0);
        }
        EXPECT_EQ(rc, c.result);
        if (c.result != 0) {
            EXPECT_EQ(rig->io.lastMessage(), c.message);
            continue;
        }
        EXPECT_EQ(protocol.appliedGrDb, c.storedGrDb);
        if (c.code >= 0) {
            EXPECT_EQ((rig->lastGpio(0x13) >> 2) & 0xF, c.code);
        }
        if (c.hdr) {
            EXPECT_EQ(rig->lastGpio(0x12) & 0x01, c.rangeBit);
        }
    }
}

}  // namespace
}  // namespace zovizid::device::rspdx::test
