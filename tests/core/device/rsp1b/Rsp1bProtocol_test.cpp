// The RSP1B protocol's gain rules against a scripted Io.
#include "core/device/rsp1b/Rsp1bProtocol.h"

#include <gtest/gtest.h>

#include "core/device/ParamStore.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/rsp1a/FakeIo.h"
#include "core/device/rsp1b/Rsp1bGain.h"

namespace zovizid::device::rsp1b::test {
namespace {

using rsp1a::test::FakeIo;

// Each test puts a Protocol on a FakeIo that records transfers and messages, then checks the
// result code together with what was sent or logged. The path is SetUp, then init at a frequency,
// then ackAll, because a gain change is refused while an earlier one is outstanding. updateGain
// takes the parameter block through update, where an out-of-range value is refused, while
// applyAgcGain takes a bare value and limits it. The last test needs no protocol and calls the
// gain functions on band records directly.
class Rsp1bProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaultDeviceParams(params.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
        params.rxA.ctrlParams.agc.enable = 0;
        params.rxA.tunerParams.gain.gRdB = 40;
        protocol.attach(&params.dev, &params.rxA, params.internal, &io);
    }
    // The ASSERT returns from this helper alone, so after a failed init the calling test still
    // runs on, with nothing acknowledged.
    void initAt(double mhz) {
        params.rxA.tunerParams.rfFreq.rfHz = mhz * 1e6;
        ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
        ackAll();
    }
    // Hands the protocol its own current toggles back as if the device had reported them, which
    // leaves no change outstanding.
    void ackAll() {
        const uint8_t toggles[3] = {protocol.gainToggle, protocol.rfToggle, protocol.fsToggle};
        protocol.ackToggles(toggles);
    }
    int32_t updateGain(int gRdB, int lna) {
        params.rxA.tunerParams.gain.gRdB = gRdB;
        params.rxA.tunerParams.gain.LNAstate = static_cast<unsigned char>(lna);
        return protocol.update(1, 0x8000, 0);
    }

    device::test::ParamStore params;
    FakeIo io;
    Protocol protocol;
};

TEST_F(Rsp1bProtocolTest, LnaStateLimitsByBand) {
    const struct {
        double mhz;
        int lna;
        int32_t result;
    } cases[] = {
        {45, 6, 0}, {45, 7, 3}, {55, 7, 0}, {55, 9, 0}, {1500, 8, 0}, {1500, 9, 3}, {100, 9, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mhz << " MHz, LNA state " << c.lna);
        // The framework has already run SetUp once. Running it for each row restores the default
        // parameters, so no LNA state or frequency carries over from the row before.
        SetUp();
        // Assigning into the same object keeps its address, so the pointer given to attach stays
        // valid while the recorded messages are dropped.
        io = FakeIo{};
        initAt(c.mhz);
        EXPECT_EQ(updateGain(40, c.lna), c.result);
        if (c.result == 3) {
            EXPECT_EQ(io.lastMessage(), "Tuner1: parameter out of range (absolute gRdB=40 LNAstate=" +
                                            std::to_string(c.lna) + ")");
        }
    }
}

TEST_F(Rsp1bProtocolTest, GainReductionLimitsFromTheUpdateAndFromTheAgc) {
    initAt(100);
    EXPECT_EQ(updateGain(60, 0), 3);
    ackAll();
    // The AGC's values are limited instead: 60 to 59, below minGr to minGr.
    EXPECT_EQ(protocol.applyAgcGain(60), 0);
    // 59 is the upper limit on both paths: update refused 60 with result 3, the AGC path takes it
    // and applies 59.
    EXPECT_EQ(protocol.appliedGrDb, 59);
    ackAll();
    EXPECT_EQ(protocol.applyAgcGain(5), 0);
    EXPECT_EQ(protocol.appliedGrDb, params.rxA.tunerParams.gain.minGr);
    // While the last change is not acknowledged, nothing is sent.
    const size_t sent = io.transfers.size();
    EXPECT_EQ(protocol.applyAgcGain(30), 4);
    EXPECT_EQ(io.transfers.size(), sent);
    EXPECT_EQ(protocol.appliedGrDb, params.rxA.tunerParams.gain.minGr);
}

TEST_F(Rsp1bProtocolTest, AgcOnChecksTheLnaStateWithTheRsp1bLimits) {
    // At 45 MHz state 6 is the highest, as with the AGC off, but with the AGC on the refusal has
    // its own message, without the gain reduction.
    params.rxA.tunerParams.rfFreq.rfHz = 45e6;
    params.rxA.ctrlParams.agc.enable = 1;
    ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
    EXPECT_EQ(updateGain(40, 7), 3);
    EXPECT_EQ(io.lastMessage(), "Tuner1: LNAstate out of range LNAstate=7");
    EXPECT_EQ(updateGain(40, 6), 0);
}

TEST_F(Rsp1bProtocolTest, BandProgrammingFailureIsReported) {
    // A fault found: the band's GPIO writes were sent unchecked, so a bridge
    // that lost them left the wrong band switched in behind a success.
    initAt(100);
    params.rxA.tunerParams.rfFreq.rfHz = 330e6;
    // The register is in the high byte of the value, so this fails the writes to register 0x13 and
    // lets the rest of the group through.
    io.failWhen = [](const rsp1a::test::Transfer& t) { return t.request == 0x49 && (t.value >> 8) == 0x13; };
    EXPECT_EQ(protocol.update(1, 0x20000, 0), zovizid_api_HwError);
    EXPECT_EQ(io.lastMessage(), "Tuner1: GPIO write failed 0x00000001");
    // Every write of the group was still made.
    EXPECT_NE(io.find(rsp1a::test::gpio(0x00, 0x00)), std::string::npos);
}

TEST(Rsp1bGain, WordsAndCodesOfTheTable) {
    auto at = [](double mhz) {
        BandRecord b;
        EXPECT_EQ(common::rsp::frontEndForRf(1, common::rsp::kDefaultLoHz, b, mhz * 1e6), 0);
        return b;
    };
    // Gain reduction of each state, less the 10 dB asked for.
    const struct {
        double mhz;
        int reduction[10];
    } rows[] = {
        {20, {0, 6, 12, 18, 37, 42, 61, 61, 61, 61}},
        {55, {0, 6, 12, 18, 20, 26, 32, 38, 57, 62}},
        {200, {0, 6, 12, 18, 20, 26, 32, 38, 57, 62}},
        {500, {0, 7, 13, 19, 20, 27, 33, 39, 45, 64}},
        {1500, {0, 6, 12, 20, 26, 32, 38, 43, 62, 62}},
    };
    for (const auto& r : rows) {
        // The function returns the total, so the 10 dB asked for is taken off: state 4 at 55 MHz
        // must return 30 to match the 20 in its row.
        for (int s = 0; s < 10; ++s) EXPECT_EQ(lnaGainReduction(at(r.mhz), 10, s) - 10, r.reduction[s]) << r.mhz << " " << s;
    }
    const struct {
        int db;
        // 20 dB more gives the same code: 6 and 26 both give 0x18. The negative value ends at 12,
        // which is 0x0C, the code of 18 and 38.
        uint8_t code;
    } codes[] = {{0, 0x1C}, {20, 0x1C}, {6, 0x18}, {26, 0x18}, {12, 0x14}, {32, 0x14}, {18, 0x0C}, {38, 0x0C}, {-3, 12}};
    for (const auto& c : codes) EXPECT_EQ(lnaAttenuatorBits(c.db), c.code) << c.db;
    EXPECT_EQ(bandLnaCode(at(330)), 0);
    EXPECT_EQ(bandGpioBit(at(330)), 0);
    EXPECT_EQ(bandLnaCode(at(20)), 2);
    EXPECT_EQ(bandGpioBit(at(20)), 0x80);
    EXPECT_EQ(bandLnaCode(at(290)), 3);
    EXPECT_EQ(bandLnaCode(at(400)), 2);
}

}  // namespace
}  // namespace zovizid::device::rsp1b::test
