/*
 * Drives the receiver protocol against an I/O fake and checks the exact requests it sends, the
 * state it keeps and the errors it reports. A test edits the caller's parameter blocks, calls
 * init, and then calls update with reason bits that select what to program. Gain, RF and rate
 * writes stay pending until their toggles are acknowledged, so tests acknowledge init's writes
 * before measuring an update. Most checks note the transfer count first and look only at what was
 * added after it. The fake can also refuse chosen requests, which shows how far a failed step gets
 * and what it leaves behind.
 */
#include "core/device/rsp1a/Rsp1aProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "core/api/TunerRecord.h"
#include "core/device/ParamStore.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/rsp1a/FakeIo.h"

namespace zovizid::device::rsp1a::test {
namespace {

// The protocol holds pointers to params and io, so both are reset by assignment, which keeps their
// addresses valid. It is declared last and therefore destroyed first, while the objects it points
// to still exist.
class Rsp1aProtocolTest : public ::testing::Test {
protected:
    // Also called by hand inside table-driven tests to start each row afresh; attaching again lets
    // the next init run although the previous row left the receiver streaming. The AGC is turned
    // off so that gain updates reach the tuner instead of only rearming the AGC.
    void SetUp() override {
        params = device::test::ParamStore{};
        defaultDeviceParams(params.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
        rxA().tunerParams.rfFreq.rfHz = 100e6;
        rxA().ctrlParams.agc.enable = 0;
        attach(false);
    }
    void attach(bool rsp1) { protocol.attach(rsp1, &params.dev, &params.rxA, params.internal, &io); }
    zovizid_api_RxChannelParamsT& rxA() { return params.rxA; }
    // An ASSERT here leaves only this helper, so the calling test goes on after a failure; the
    // message shows the last reported error.
    void initOk() {
        ASSERT_EQ(protocol.init(), 0) << io.lastMessage();
        ASSERT_EQ(protocol.state, ProtocolState::kStreaming);
    }
    // Acknowledges every pending update, as the stream would.
    void ackAll() {
        // Handing the protocol its own current toggles makes every update look received. Without
        // this, the next gain, RF or rate write would find the previous one still pending.
        const uint8_t toggles[3] = {protocol.gainToggle, protocol.rfToggle, protocol.fsToggle};
        protocol.ackToggles(toggles);
    }

    device::test::ParamStore params;
    FakeIo io;
    Protocol protocol;
};

TEST_F(Rsp1aProtocolTest, RequestEncodings) {
    // The value's low byte shares wValue with the register number and the rest goes to wIndex:
    // 0x28BB85 to register 0x09 becomes 0x8509 and 0x28BB. GPIO writes put the register in the
    // high byte instead.
    ASSERT_EQ(protocol.writeRegister(0x09, 0x28BB85), 0);
    ASSERT_EQ(protocol.writeGpio(0x13, 0xEF), 0);
    ASSERT_EQ(protocol.writeDualGpio(true, 0x12, 0x5A), 0);
    ASSERT_EQ(protocol.setInterface(3), 0);
    io.expectScript(0, {{0x40, 0x41, 0x8509, 0x28BB},
                        {0x40, 0x49, 0x13EF, 0x0040},
                        {0x40, 0x4B, 0x125A, 0x0040},
                        {0x01, 0x0B, 3, 0}});
}

TEST_F(Rsp1aProtocolTest, InitProgramsBridgeTunerRfGainAndRate) {
    initOk();
    // The opening sequence is checked from transfer 0, since the order matters: the alternate
    // setting is selected before the status reads and the tuner writes.
    io.expectScript(
        0, {reg(0x08, 0xEE80), altSetting(2), statusByte(), statusByte(), reg(0x05, 0x0C), reg(0x09, 0x0E),
            reg(0x00, 0x200), reg(0x02, 0x4801), reg(0x09, 0x28BB85), reg(0x07, 20)});
    // RF 100 MHz: the AFC word, then the RF word, both to register 0x09.
    const size_t afc = io.find(reg(0x09, 0xFFF3));
    ASSERT_NE(afc, std::string::npos);
    io.expectScript(afc, {reg(0x09, 0xFFF3), reg(0x09, 0x213E72)});
    // Gain 50 dB at LNA state 0: tuner register 1 with dcCal 3.
    EXPECT_NE(io.find(reg(0x09, 1 | 50 << 4 | 3 << 14)), std::string::npos);
    // 2 MHz: ADC clock fraction 0, integer 16 with reCal set during init.
    const size_t clock = io.find(reg(0x04, 0));
    ASSERT_NE(clock, std::string::npos);
    io.expectScript(clock, {reg(0x04, 0), reg(0x03, 16 << 7 | 1 << 12 | 4 << 14 | 7 << 2 | 3)});
    // Searching from the clock writes onward skips the receive start of the earlier toggle cycle
    // and proves that the final start follows the rate programming.
    EXPECT_NE(io.find(receiveStart(), clock), std::string::npos);
    EXPECT_EQ(protocol.streamFormat.samplesPerPacket, 252);
    EXPECT_EQ(protocol.band.band, 1);
}

TEST_F(Rsp1aProtocolTest, StaleBridgeIsClearedBeforeTheSecondStatusRead) {
    // The fake gives this answer to both status reads, so init must clear the stale state once and
    // then go on even though the value has not changed.
    io.statusByteAnswer = 0x02;
    initOk();
    ASSERT_GE(io.streamEvents.size(), 1u);
    EXPECT_EQ(io.streamEvents[0], StreamEventKind::kClearStale);
}

// change spoils one field of otherwise valid defaults, so the message can come only from that
// field. rsp1 selects the model, because the LNA range differs between the two.
struct RefusalCase {
    const char* name;
    bool rsp1;
    std::function<void(device::test::ParamStore&)> change;
    const char* message;
};

TEST_F(Rsp1aProtocolTest, ParameterCheckRefusesWithTheFieldsMessage) {
    const RefusalCase cases[] = {
        {"fs low", false, [](device::test::ParamStore& m) { m.dev.fsFreq.fsHz = 1999999.9; },
         "fsFreq fsHz out of range (2000000.000000:10000000.000000) = 1999999.900000"},
        {"ppm", false, [](device::test::ParamStore& m) { m.dev.ppm = 1000.5; },
         "ppm out of range (-1000.000000:1000.000000) = 1000.500000"},
        {"mode", false,
         [](device::test::ParamStore& m) { m.dev.mode = static_cast<zovizid_api_TransferModeT>(2); },
         "mode out of range (0:1) = 2"},
        {"gRdB below minGr", false, [](device::test::ParamStore& m) { m.rxA.tunerParams.gain.gRdB = 10; },
         "Tuner1: gain gRdB out of range (20:59) = 10"},
        {"LNA on RSP1", true, [](device::test::ParamStore& m) { m.rxA.tunerParams.gain.LNAstate = 5; },
         "Tuner1: gain LNAstate out of range (0:3) = 5"},
        {"negative bwType", false, [](device::test::ParamStore& m) { m.rxA.tunerParams.bwType = -1; },
         "Tuner1: bwType out of range (0:8000) = -1"},
        {"agc 5", false, [](device::test::ParamStore& m) { m.rxA.ctrlParams.agc.enable = 5; },
         "Tuner1: agc enable out of range (0:4) = 5"},
        {"rf", false, [](device::test::ParamStore& m) { m.rxA.tunerParams.rfFreq.rfHz = 2.1e9; },
         "Tuner1: rfFreq rfHz out of range (1000.000000:2000000000.000000) = 2100000000.000000"},
        {"rsp2 antenna", false, [](device::test::ParamStore& m) { m.rxA.rsp2TunerParams.antennaSel = 4; },
         "Tuner1: rsp2 antennaSel out of range (5:6) = 4"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The three steps must run in this order: defaults first, then an empty recorder, then
        // attaching as the model the row asks for. The change comes last, or the defaults would
        // overwrite it.
        SetUp();
        io = FakeIo{};
        attach(c.rsp1);
        c.change(params);
        // Validation is the first stage and runs before any traffic, so a refused init leaves the
        // device untouched. It also covers fields of other models, as the RSP2 antenna row shows.
        EXPECT_EQ(protocol.init(), zovizid_api_OutOfRange);
        EXPECT_EQ(protocol.initStage, 1);
        EXPECT_EQ(io.lastMessage(), c.message);
        EXPECT_STREQ(io.reports.back().function, "validateParams");
        EXPECT_TRUE(io.transfers.empty());
    }
}

TEST_F(Rsp1aProtocolTest, BoundaryValuesPass) {
    // 10 MHz and AGC mode 4 are the upper ends of their ranges and are inclusive. LNA state 5 is
    // accepted here at 100 MHz, while the RSP1 refuses it.
    params.dev.fsFreq.fsHz = 10e6;
    rxA().tunerParams.gain.LNAstate = 5;
    rxA().ctrlParams.agc.enable = 4;
    initOk();
}

TEST_F(Rsp1aProtocolTest, SecondInitAndSecondUninitAreRefusedWithoutTraffic) {
    initOk();
    size_t before = io.transfers.size();
    EXPECT_EQ(protocol.init(), zovizid_api_AlreadyInitialised);
    EXPECT_EQ(io.lastMessage(), "Not in uninitialised state");
    EXPECT_EQ(io.transfers.size(), before);
    EXPECT_EQ(protocol.uninit(true), 0);
    EXPECT_EQ(io.overloadEvents, 1);
    // The first uninit sends requests of its own, so the count is taken again before checking that
    // the second one sends nothing.
    before = io.transfers.size();
    EXPECT_EQ(protocol.uninit(true), zovizid_api_NotInitialised);
    EXPECT_EQ(io.transfers.size(), before);
}

TEST_F(Rsp1aProtocolTest, UninitSwitchesTheBiasTOffAndReleasesTheInterface) {
    rxA().rsp1aTunerParams.biasTEnable = 1;
    initOk();
    ASSERT_EQ(protocol.update(1, 0x10, 0), 0);
    EXPECT_EQ(protocol.features.rsp1aGpio13 & 0x10, 0);  // on: active low
    // Only transfers from uninit on are searched, since an earlier write of the same register
    // could match. The bias-T bit must be set again, which is off, and releasing the interface
    // must be the very last request.
    const size_t from = io.transfers.size();
    ASSERT_EQ(protocol.uninit(false), 0);
    EXPECT_NE(protocol.features.rsp1aGpio13 & 0x10, 0);
    EXPECT_NE(io.find(gpio(0x13, protocol.features.rsp1aGpio13), from), std::string::npos);
    EXPECT_EQ(io.transfers.back(), altSetting(0));
}

TEST_F(Rsp1aProtocolTest, CloseAfterAFailedInitReleasesTheAlternateSetting) {
    // This write comes after the alternate setting has been selected, so init stops at stage 3
    // with the interface still held. That is why close has to release it even though the receiver
    // did not reach streaming.
    io.failWhen = [](const Transfer& t) { return t == reg(0x09, 0x28BB85); };
    EXPECT_EQ(protocol.init(), zovizid_api_HwError);
    EXPECT_EQ(protocol.initStage, 3);
    EXPECT_EQ(io.lastMessage(), "register 0x09 write failed 0x00000001");
    ASSERT_TRUE(protocol.interfaceSet);
    io.failWhen = nullptr;
    protocol.close();
    EXPECT_EQ(io.transfers.back(), altSetting(0));
    EXPECT_FALSE(protocol.interfaceSet);
}

TEST_F(Rsp1aProtocolTest, UpdateWithoutReasonsSendsNothingButRefreshesRx) {
    initOk();
    const size_t before = io.transfers.size();
    // The caller's record is copied into the protocol's own on an update with no reason bits, but
    // the new gain is not sent. protocol.rx can therefore hold a value that the tuner does not
    // have yet.
    rxA().tunerParams.gain.gRdB = 33;
    EXPECT_EQ(protocol.update(1, 0, 0), 0);
    EXPECT_EQ(io.transfers.size(), before);
    EXPECT_EQ(protocol.rx.tunerParams.gain.gRdB, 33);
}

TEST_F(Rsp1aProtocolTest, RfInTheSameBandSendsOnlyTheSynthesiserWords) {
    initOk();
    ackAll();
    rxA().tunerParams.rfFreq.rfHz = 101e6;
    const size_t from = io.transfers.size();
    ASSERT_EQ(protocol.update(1, kReasonRf, 0), 0);
    // Exactly two transfers, the AFC word and the RF word: 100 and 101 MHz share a band record, so
    // neither the band word nor the gain is sent again.
    ASSERT_EQ(io.transfers.size(), from + 2);
    EXPECT_EQ(io.transfers[from].request, 0x41);
    EXPECT_EQ(io.transfers[from].value & 0xFF, 0x09);
    ASSERT_FALSE(io.notes.empty());
    EXPECT_EQ(io.notes.back().kind, common::rsp::kUpdateRf);
    EXPECT_TRUE(io.notes.back().report);
    EXPECT_EQ(io.notes.back().toggle, protocol.rfToggle);
}

TEST_F(Rsp1aProtocolTest, RfInAnotherBandReprogramsBandAndGain) {
    initOk();
    ackAll();
    rxA().tunerParams.rfFreq.rfHz = 500e6;
    const size_t from = io.transfers.size();
    ASSERT_EQ(protocol.update(1, kReasonRf, 0), 0);
    EXPECT_EQ(protocol.band.band, 4);
    // Band word first, then the expander with the band bits.
    EXPECT_EQ(io.transfers[from], reg(0x09, 0x040480 + 0x3000));
    // The low five bits of the expander byte hold the band bits, 4 for 500 MHz; the mask hides the
    // attenuator bits above them. The gain event shows that gain is programmed again, because its
    // code depends on the band.
    EXPECT_EQ(io.transfers[from + 1].request, 0x49);
    EXPECT_EQ(io.transfers[from + 1].value & 0x1F, 4);
    EXPECT_FALSE(io.gainEvents.empty());
}

TEST_F(Rsp1aProtocolTest, RfWithLoAbove375MHzRunsTheTunerSetUpAgain) {
    initOk();
    ackAll();
    rxA().tunerParams.rfFreq.rfHz = 380e6;
    const size_t from = io.transfers.size();
    ASSERT_EQ(protocol.update(1, kReasonRf, 0), 0);
    // 380 MHz moves the LO from 120 to 144 MHz, which asks for a reinit. The flag must be clear
    // afterwards, or the next update would see the request as still open.
    EXPECT_EQ(protocol.band.loHz, 144000000);
    EXPECT_FALSE(protocol.bandReinit);
    const size_t status = io.find(statusWord(), from);
    EXPECT_NE(status, std::string::npos);
    // The RF is programmed twice: once before and once after the status read.
    int rfWrites = 0;
    // Each RF write leaves a pending-update note, so counting notes of that kind counts the RF
    // programmings; the comparison adds 1 or 0.
    for (const FakeIo::Note& n : io.notes) rfWrites += n.kind == common::rsp::kUpdateRf;
    EXPECT_GE(rfWrites, 3);  // init's, and two for the reinit
}

TEST_F(Rsp1aProtocolTest, PendingUpdateIsWaitedForThenAbandoned) {
    initOk();
    ackAll();
    // Sleeping is enabled only after init, so the protocol may now wait for an acknowledgement and
    // the counter covers just this wait.
    io.sleeps = true;
    rxA().tunerParams.rfFreq.rfHz = 101e6;
    ASSERT_EQ(protocol.update(1, kReasonRf, 0), 0);
    ASSERT_TRUE(protocol.rfPending);
    const uint8_t sent = protocol.rfToggle;
    rxA().tunerParams.rfFreq.rfHz = 102e6;
    ASSERT_EQ(protocol.update(1, kReasonRf, 0), 0);
    // The second update finds the first still pending and waits 16 steps of 25 ms, 400 ms in all,
    // before giving up on it.
    EXPECT_EQ(io.longSleeps, 16);
    ASSERT_FALSE(io.cleared.empty());
    EXPECT_EQ(io.cleared.back(), common::rsp::kUpdateRf);
    // Flipped back by the abandon, then forward again by the new write.
    EXPECT_EQ(protocol.rfToggle, sent);
    EXPECT_TRUE(protocol.rfPending);
}

TEST_F(Rsp1aProtocolTest, WaitEndsAsSoonAsTheToggleComesBack) {
    initOk();
    ackAll();
    io.sleeps = true;
    rxA().tunerParams.rfFreq.rfHz = 101e6;
    ASSERT_EQ(protocol.update(1, kReasonRf, 0), 0);
    // The fake raises its counter before calling this hook, so the acknowledgement lands during
    // the third step and the wait ends after 75 ms instead of running to its bound.
    io.onSleep = [this] {
        if (io.longSleeps == 3) ackAll();
    };
    rxA().tunerParams.rfFreq.rfHz = 102e6;
    ASSERT_EQ(protocol.update(1, kReasonRf, 0), 0);
    EXPECT_EQ(io.longSleeps, 3);
    EXPECT_EQ(io.cleared.size(), 3u) << "only init's resync may drop acknowledgements";
}

TEST_F(Rsp1aProtocolTest, GainProgrammingWritesCodeAttenuatorAndFigures) {
    initOk();
    ackAll();
    rxA().tunerParams.gain.gRdB = 40;
    rxA().tunerParams.gain.LNAstate = 8;
    const size_t from = io.transfers.size();
    ASSERT_EQ(protocol.update(1, kReasonGainReduction, 0), 0);
    // Gain code 40 | 0x100 sits at bit 4 of tuner register 1. The tuner word goes out first, then
    // expander register 0x12 with the attenuator bits and 0x13 with the flag.
    EXPECT_EQ(io.transfers[from], reg(0x09, 1 | (40 | 0x100) << 4 | 3 << 14));
    EXPECT_EQ(protocol.features.rsp1aGpio12 & 0xE0, 0x60);
    EXPECT_NE(protocol.features.rsp1aGpio13 & 0x02, 0);
    EXPECT_EQ(io.transfers[from + 1], gpio(0x12, protocol.features.rsp1aGpio12));
    EXPECT_EQ(io.transfers[from + 2], gpio(0x13, protocol.features.rsp1aGpio13));
    EXPECT_EQ(protocol.lnaGrDb, 97);
    ASSERT_FALSE(io.gainEvents.empty());
    EXPECT_EQ(io.gainEvents.back().gRdB, 40u);
    // The event reports the LNA part alone: the total of 97 less the tuner's 40 leaves 57. The
    // computed figure is also copied back to the caller's record, where it must match the
    // protocol's own.
    EXPECT_EQ(io.gainEvents.back().lnaGRdB, 57u);
    EXPECT_FLOAT_EQ(params.rxA.tunerParams.gain.gainVals.curr, protocol.rx.tunerParams.gain.gainVals.curr);
    EXPECT_NE(params.rxA.tunerParams.gain.gainVals.curr, 0.0f);
}

TEST_F(Rsp1aProtocolTest, SecondGainBeforeTheFirstIsAckedIsRefusedByTheAgcPath) {
    initOk();
    ackAll();
    // Nothing acknowledges this write, so it stays pending. The next AGC step is refused instead
    // of abandoning it, and the stored reduction stays at 30 because no request was sent.
    ASSERT_EQ(protocol.applyAgcGain(30), 0);
    const size_t from = io.transfers.size();
    EXPECT_EQ(protocol.applyAgcGain(31), zovizid_api_GainUpdateError);
    EXPECT_EQ(io.lastMessage(), "Tuner1: previous gain update not received (or timed out)");
    EXPECT_EQ(protocol.rx.tunerParams.gain.gRdB, 30);
    EXPECT_EQ(io.transfers.size(), from);
}

TEST_F(Rsp1aProtocolTest, AgcGainIsClampedToTheTunersRange) {
    initOk();
    ackAll();
    // 70 is clamped to 59 and 5 to the minimum of 20. The acknowledgement between the two calls is
    // needed, or the second would be refused as still pending.
    ASSERT_EQ(protocol.applyAgcGain(70), 0);
    EXPECT_EQ(protocol.appliedGrDb, 59);
    ackAll();
    ASSERT_EQ(protocol.applyAgcGain(5), 0);
    EXPECT_EQ(protocol.appliedGrDb, 20);  // minGr
}

// From the stream thread the AGC (or, with it off, the periodic DC
// refresh) programs a gain and writes it back into the caller's record while
// the caller may be storing its next settings there. The caller's fields must
// survive; the AGC's own gain reduction and the figures are written.
TEST_F(Rsp1aProtocolTest, TheStreamThreadsWriteBackKeepsWhatTheCallerStoredSince) {
    const struct {
        const char* name;
        int32_t agc;
        int32_t stepGrDb;  // what the stream thread programs (-1: the gain applied)
        int32_t recordGrDb;
    } cases[] = {
        {"AGC step", 2, 30, 30},
        {"refresh with the AGC off", 0, -1, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        rxA().ctrlParams.agc.enable = c.agc;
        initOk();
        ackAll();
        // The caller's next settings, not yet sent with an update.
        rxA().tunerParams.gain.gRdB = 45;
        rxA().tunerParams.gain.syncUpdate = 1;
        // -1 reprograms the reduction already applied, as the refresh does. With the AGC on, the
        // record takes its 30 in place of the caller's 45; with it off, the 45 survives.
        // syncUpdate stays 1 in both cases.
        ASSERT_EQ(protocol.applyAgcGain(c.stepGrDb < 0 ? protocol.appliedGrDb : c.stepGrDb), 0);
        EXPECT_EQ(rxA().tunerParams.gain.gRdB, c.recordGrDb);
        EXPECT_EQ(rxA().tunerParams.gain.syncUpdate, 1);
        EXPECT_EQ(rxA().tunerParams.gain.gainVals.curr, protocol.rx.tunerParams.gain.gainVals.curr);
    }
}

// The same while both run at once (for the thread sanitizer): the caller's
// copies of the record never see a torn gain or one the driver did not write.
TEST_F(Rsp1aProtocolTest, TheAgcsWriteBackAndTheCallersCopiesShareTheRecord) {
    rxA().ctrlParams.agc.enable = 2;
    initOk();
    ackAll();
    constexpr int kSteps = 2000;
    std::thread stream([this] {
        for (int i = 0; i < kSteps; ++i) {
            // Each step acknowledges the previous one first, since a gain still pending would make
            // applyAgcGain fail.
            ackAll();
            ASSERT_EQ(protocol.applyAgcGain(i % 2 == 0 ? 30 : 31), 0);
        }
    });
    for (int i = 0; i < kSteps; ++i) {
        zovizid_api_RxChannelParamsT copy = loadTunerRecord(rxA());
        const int32_t gRdB = copy.tunerParams.gain.gRdB;
        // 50 is the default that init programmed and 30 and 31 are the AGC's two steps. Anything
        // else would be a torn read or a stray write.
        ASSERT_TRUE(gRdB == 30 || gRdB == 31 || gRdB == 50) << gRdB;
        copy.tunerParams.rfFreq.rfHz = 100e6 + i;
        storeTunerRecord(rxA(), copy);
    }
    stream.join();
}

TEST_F(Rsp1aProtocolTest, GainLimitsAgainstTheAgc) {
    rxA().ctrlParams.agc.enable = 2;
    initOk();
    EXPECT_EQ(protocol.update(1, kReasonGainLimits, 0), 0);  // minGr 20
    // A minimum of 0 is refused only because the AGC is running; the same update with 20 has just
    // passed. The failed step is named so the caller can log it.
    rxA().tunerParams.gain.minGr = 0;
    EXPECT_EQ(protocol.update(1, kReasonGainLimits, 0), zovizid_api_NotEnabled);
    EXPECT_EQ(io.lastMessage(), "Tuner1: called while AGC enabled");
    EXPECT_STREQ(protocol.failedStep.step, "gain limits");
}

TEST_F(Rsp1aProtocolTest, GainWithTheAgcOnOnlyRearmsIt) {
    rxA().ctrlParams.agc.enable = 2;
    initOk();
    // Changes collected during init are taken out first, so the check at the end sees only what
    // this update raised.
    protocol.takeStreamChanges();
    const size_t from = io.transfers.size();
    ASSERT_EQ(protocol.update(1, kReasonGainReduction, 0), 0);
    EXPECT_EQ(io.transfers.size(), from);
    EXPECT_NE(protocol.takeStreamChanges() & kChangeAgcRearmed, 0u);
}

TEST_F(Rsp1aProtocolTest, SampleRateWithinTheFormatReprogramsOnlyTheClock) {
    initOk();
    ackAll();
    params.dev.fsFreq.fsHz = 2.01e6;
    const size_t from = io.transfers.size();
    ASSERT_EQ(protocol.update(1, kReasonFs, 0), 0);
    // 2.01 MHz keeps the packet format, so only the two clock words are sent, register 0x04 before
    // 0x03, and the stream is not restarted.
    ASSERT_EQ(io.transfers.size(), from + 2);
    EXPECT_EQ(io.transfers[from].value & 0xFF, 0x04);
    EXPECT_EQ(io.transfers[from + 1].value & 0xFF, 0x03);
    EXPECT_EQ(protocol.takeStreamChanges() & kChangeStreamRestarted, 0u);
}

TEST_F(Rsp1aProtocolTest, SampleRateWithANewFormatRestartsTheStream) {
    initOk();
    ackAll();
    params.dev.fsFreq.fsHz = 8e6;
    const size_t from = io.transfers.size();
    io.streamEvents.clear();
    ASSERT_EQ(protocol.update(1, kReasonFs, 0), 0);
    // The format changes from 252 to 336 samples per packet, so the receiver is stopped before the
    // clock, alternate setting and format register are touched.
    io.expectScript(from, {receiveStop(), reg(0x03, 0x011300), altSetting(1), reg(0x07, 5 | 0x80)});
    EXPECT_EQ(protocol.streamFormat.samplesPerPacket, 336);
    EXPECT_EQ(protocol.state, ProtocolState::kStreaming);
    EXPECT_EQ(io.streamEvents.front(), StreamEventKind::kStop);
    EXPECT_EQ(io.streamEvents.back(), StreamEventKind::kStart);
    EXPECT_NE(protocol.takeStreamChanges() & kChangeStreamRestarted, 0u);
}

// Every request fails once the receiver streams: each step names itself in
// failedStep, and the driver's log line form goes with the name.
TEST_F(Rsp1aProtocolTest, AFailingStepNamesItself) {
    // change is null where the reason bit alone is enough to cause traffic. line tells which form
    // of log line goes with the step; only gain programming uses the form without a result.
    struct Case {
        const char* what;
        uint32_t reason;
        std::function<void(device::test::ParamStore&)> change;
        int32_t result;
        const char* step;
        common::rsp::FailureLine line;
    };
    using common::rsp::FailureLine;
    const Case cases[] = {
        {"bias-T", kReasonRsp1aBiasT, nullptr, zovizid_api_HwError, "bias-T control",
         FailureLine::kWithResult},
        {"broadcast notch", kReasonRsp1aBroadcastNotch, nullptr, zovizid_api_HwError, "broadcast notch",
         FailureLine::kWithResult},
        {"DAB notch", kReasonRsp1aDabNotch, nullptr, zovizid_api_HwError, "DAB notch",
         FailureLine::kWithResult},
        {"RF in the band", kReasonRf,
         [](device::test::ParamStore& m) { m.rxA.tunerParams.rfFreq.rfHz = 101e6; }, zovizid_api_HwError,
         "RF programming", FailureLine::kWithResult},
        {"RF in another band", kReasonRf,
         [](device::test::ParamStore& m) { m.rxA.tunerParams.rfFreq.rfHz = 500e6; }, zovizid_api_HwError,
         "RF frequency hardware update", FailureLine::kWithResult},
        {"bandwidth", kReasonBandwidth, [](device::test::ParamStore& m) { m.rxA.tunerParams.bwType = 1536; },
         zovizid_api_HwError, "RF frequency hardware update", FailureLine::kWithResult},
        {"rate in the format", kReasonFs, [](device::test::ParamStore& m) { m.dev.fsFreq.fsHz = 2.01e6; },
         zovizid_api_HwError, "sample rate", FailureLine::kWithResult},
        {"rate with a new format", kReasonFs, [](device::test::ParamStore& m) { m.dev.fsFreq.fsHz = 8e6; },
         zovizid_api_HwError, "sample-rate hardware update", FailureLine::kWithResult},
        {"gain", kReasonGainReduction, [](device::test::ParamStore& m) { m.rxA.tunerParams.gain.gRdB = 44; },
         zovizid_api_HwError, "gain programming", FailureLine::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        io = FakeIo{};
        initOk();
        ackAll();
        if (c.change) c.change(params);
        // Failing starts only now because init must succeed first. The later update without
        // reasons sends nothing, so it passes even while every request fails, and it clears the
        // recorded step.
        io.failWhen = [](const Transfer&) { return true; };
        EXPECT_EQ(protocol.update(1, c.reason, 0), c.result);
        ASSERT_NE(protocol.failedStep.step, nullptr);
        EXPECT_STREQ(protocol.failedStep.step, c.step);
        EXPECT_EQ(protocol.failedStep.line, c.line);
        EXPECT_EQ(protocol.update(1, 0, 0), 0);
        EXPECT_EQ(protocol.failedStep.step, nullptr) << "the next update starts clean";
    }
}

// ---- Cases that came from faults found --------------------------------------

TEST_F(Rsp1aProtocolTest, OtherModelsSwitchBitsLeaveTheExpanderAlone) {
    initOk();
    ackAll();
    const uint8_t image = protocol.features.rsp1aGpio13;
    const size_t from = io.transfers.size();
    // RSP2 bias-T, antenna, notch, external reference; RSPduo and RSPdx bits.
    ASSERT_EQ(protocol.update(1, 0x80 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x8000000 | 0x20000000, 0x2 | 0x8),
              0);
    EXPECT_EQ(io.transfers.size(), from);
    EXPECT_EQ(protocol.features.rsp1aGpio13, image);
    EXPECT_NE(image & 0x10, 0);  // bias-T still off
}

TEST_F(Rsp1aProtocolTest, RefusedSampleRateLeavesTheStreamRunning) {
    initOk();
    ackAll();
    const StreamFormat before = protocol.streamFormat;
    const size_t from = io.transfers.size();
    io.streamEvents.clear();
    // One rate above the range and one below. Both are refused before the receive stop, so the
    // stream keeps running, and the protocol's own copy stays at 2 MHz although the caller's block
    // holds the refused rate.
    const double rates[] = {20e6, 1e6};
    for (double rate : rates) {
        params.dev.fsFreq.fsHz = rate;
        EXPECT_EQ(protocol.update(1, kReasonFs, 0), zovizid_api_OutOfRange);
        EXPECT_STREQ(protocol.failedStep.step, "sample-rate state update");
    }
    EXPECT_EQ(io.transfers.size(), from);
    EXPECT_TRUE(io.streamEvents.empty());
    EXPECT_EQ(protocol.state, ProtocolState::kStreaming);
    EXPECT_EQ(protocol.streamFormat.samplesPerPacket, before.samplesPerPacket);
    EXPECT_EQ(protocol.dev.fsFreq.fsHz, 2e6);
}

TEST_F(Rsp1aProtocolTest, FailedStartLeavesTheReceiverReadyForAnotherInit) {
    // Receive start fails on the final start only (the first is the toggle cycle).
    int starts = 0;
    // The counter moves only on receive starts, because the comparison before it cuts the
    // expression short for other requests. The second start fails, which is after the stream side
    // has been prepared.
    io.failWhen = [&starts](const Transfer& t) { return t == receiveStart() && ++starts == 2; };
    EXPECT_EQ(protocol.init(), zovizid_api_HwError);
    EXPECT_EQ(protocol.initStage, 4);
    EXPECT_EQ(protocol.state, ProtocolState::kUninitialised);
    EXPECT_EQ(io.lastMessage(), "receive start failed 0x00000001");
    // A failed start must undo the stream start with a stop and return to the uninitialised state.
    // Otherwise the next init would be refused as already initialised.
    EXPECT_EQ(io.streamEvents.back(), StreamEventKind::kStop);
    io.failWhen = nullptr;
    EXPECT_EQ(protocol.init(), 0);
    EXPECT_EQ(protocol.state, ProtocolState::kStreaming);
}

TEST_F(Rsp1aProtocolTest, GpioGroupReportsTheFirstFailure) {
    initOk();
    ackAll();
    // Only expander register 0x12 fails; its number is in the high byte of the value. Register
    // 0x13 still succeeds, so the result must come from the first failure and not from the last
    // write.
    io.failWhen = [](const Transfer& t) { return t.request == 0x49 && (t.value >> 8) == 0x12; };
    rxA().tunerParams.gain.gRdB = 45;
    EXPECT_EQ(protocol.update(1, kReasonGainReduction, 0), zovizid_api_HwError);
    EXPECT_EQ(io.lastMessage(), "Tuner1: GPIO write failed 0x00000001");
    EXPECT_STREQ(protocol.failedStep.step, "gain programming");
}

TEST_F(Rsp1aProtocolTest, DeferredSynchronousUpdateIsProgrammedOnItsDeferredPass) {
    initOk();
    params.dev.syncUpdate.sampleNum = 0xFFFFFFF0u;  // within 30 ms of the wrap
    params.dev.syncUpdate.period = 1000;
    const size_t from = io.transfers.size();
    // This pass writes only the period, 1000, with bit 0x800000 set, and raises the device flag.
    // The start sample is kept in nextSyncSample for a later pass, since it lies so close to the
    // counter's wrap.
    ASSERT_EQ(protocol.update(1, kReasonSyncUpdate, 0), 0);
    io.expectScript(from, {reg(0x12, 1000 | 0x800000)});
    EXPECT_EQ(io.transfers.size(), from + 1);
    EXPECT_EQ(io.deviceFlags, 1);
    const uint32_t next = 0xFFFFFFF0u + 1000u;  // wraps to 984
    EXPECT_EQ(protocol.nextSyncSample, static_cast<int32_t>(next));
    // The deferred pass writes the stored sample in two halves, here 984 and 0, and then resets it
    // to -1, which means nothing is waiting. It must not raise the device flag a second time.
    ASSERT_EQ(protocol.syncUpdate(0), 0);
    io.expectScript(from + 1, {reg(0x13, next & 0xFFFF), reg(0x14, next >> 16)});
    EXPECT_EQ(protocol.nextSyncSample, -1);
    EXPECT_EQ(io.deviceFlags, 1);
}

TEST_F(Rsp1aProtocolTest, InternalUpdateSwitchesTheRfTestOnlyOnTheRsp1a) {
    initOk();
    const int32_t enable = 1, source = 1;
    // The internal block is raw bytes: the enable value occupies the first four and the source
    // value the next four, so they are copied in rather than assigned.
    std::memcpy(params.internal, &enable, 4);
    std::memcpy(params.internal + 4, &source, 4);
    const size_t from = io.transfers.size();
    ASSERT_EQ(protocol.internalUpdate(2), 0);  // the RSPduo's bit
    EXPECT_EQ(io.transfers.size(), from);
    ASSERT_EQ(protocol.internalUpdate(1), 0);
    // Enabling clears bit 0x08 and source 1 sets bit 0x20 in the same expander image, which goes
    // out as the last transfer.
    EXPECT_EQ(protocol.features.rsp1aGpio13 & 0x08, 0);
    EXPECT_NE(protocol.features.rsp1aGpio13 & 0x20, 0);
    EXPECT_EQ(io.transfers.back(), gpio(0x13, protocol.features.rsp1aGpio13));
}

TEST_F(Rsp1aProtocolTest, Rsp1UsesTheBridgeGpioWordForItsBand) {
    attach(true);
    initOk();
    // The RSP1 selects its band through bridge register 0x08, with selA at bit 8, so 100 MHz gives
    // 0xF380. The model has to be attached before init for this path to be taken.
    const size_t bridge = io.find(reg(0x08, 0xF280 | 1 << 8));  // 100 MHz: selA 1
    EXPECT_NE(bridge, std::string::npos);
    for (const Transfer& t : io.transfers) EXPECT_NE(t.request, 0x49) << "the RSP1 has no expander";
}

}  // namespace
}  // namespace zovizid::device::rsp1a::test
