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

// Each way a gain reaches the client (an update's gain, the HDR gain, the
// figures refreshed after the RF moved) stores the same figures it reports:
// the event carries the gain and the LNA's share beside it, and the caller's
// record holds the current gain the event names.
TEST(RspdxProtocol, EveryGainStepReportsTheFiguresItStored) {
    const struct {
        const char* name;
        bool hdr;
        uint32_t reason;
        int gRdB;  // the gain the event names
    } cases[] = {
        {"an update's gain", false, zovizid_api_Update_Tuner_Gr, 35},
        {"the HDR gain", true, zovizid_api_Update_Tuner_Gr, 0},
        {"the RF moved", false, zovizid_api_Update_Tuner_Frf, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = std::make_unique<Rig>();
        ASSERT_NO_FATAL_FAILURE(rig->start(GainCase{c.name, c.hdr, 40, 0, 3, false, 0, nullptr, 0, 0, 0}));
        auto& params = rig->params;
        auto& protocol = rig->protocol;
        params.rxA.tunerParams.gain.LNAstate = 3;
        if (c.reason == zovizid_api_Update_Tuner_Gr) {
            params.rxA.tunerParams.gain.gRdB = c.gRdB == 0 ? 40 : c.gRdB;
        } else {
            params.rxA.tunerParams.rfFreq.rfHz = 11e6;
        }
        rig->io.gainEvents.clear();
        ASSERT_EQ(protocol.update(1, c.reason, 0), 0) << rig->io.lastMessage();
        ASSERT_FALSE(rig->io.gainEvents.empty());
        const auto& e = rig->io.gainEvents.back();
        EXPECT_EQ(e.tuner, 1u);
        EXPECT_EQ(e.gRdB, static_cast<uint32_t>(c.gRdB));
        EXPECT_EQ(e.lnaGRdB, static_cast<uint32_t>(protocol.lnaGrDb - c.gRdB));
        EXPECT_EQ(e.currGain, protocol.rx.tunerParams.gain.gainVals.curr);
        EXPECT_EQ(e.currGain, params.rxA.tunerParams.gain.gainVals.curr);
    }
}

}  // namespace
}  // namespace zovizid::device::rspdx::test
