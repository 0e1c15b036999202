// The HF+ driver on the emulated receiver, with the threads the service
// would run: rate choice, RF, gain and options, the sample path, the status
// and the faults of the USB side.
#include "core/device/airspyhf/AirspyHfDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <future>
#include <thread>

#include "core/device/ModelControls.h"
#include "core/device/VendorDriverChecks.h"
#include "core/device/airspyhf/HfRig.h"
#include "support/HangGuard.h"
#include "support/Sanitized.h"

namespace zovizid::device::airspyhf::test {
namespace {

// Reason bits for update(). They can be joined with |, and one call then carries out several
// steps.
constexpr uint32_t kReasonFs = zovizid_api_Update_Dev_Fs;
constexpr uint32_t kReasonGain = zovizid_api_Update_Tuner_Gr;
constexpr uint32_t kReasonRf = zovizid_api_Update_Tuner_Frf;
constexpr uint32_t kReasonAgc = zovizid_api_Update_Ctrl_Agc;

// Holds no state: the tests build their own rigs, because knobs, pace and signal are given to the
// rig's constructor.
class AirspyHfDeviceTest : public ::testing::Test {};

// The HF+ options as the server hands them over.
ModelOptions hfOptions(bool preamp, bool agcHighThreshold) {
    // Options not named here keep the defaults of ModelOptions.
    ModelOptions options;
    options.hfPreamp = preamp;
    options.hfAgcHighThreshold = agcHighThreshold;
    return options;
}

TEST(AirspyHfBlocks, BlockSizeFollowsTheOutputRate) {
    struct Case {
        double hz;
        uint32_t samples;
    };
    // A block is 4 ms of output, raised to a multiple of 32 and held between 128 and 4064 samples.
    // 500 kHz gives 2000, raised to 2016; 36 kHz gives 144, raised to 160; 8 kHz would give 32 and
    // gets 128; 2 MHz would give 8000 and gets 4064.
    const Case cases[] = {{768'000, 3072}, {48'000, 192}, {8'000, 128}, {2'000'000, 4064},
                          {500'000, 2016}, {1'000, 128}, {36'000, 160}};
    for (const Case& c : cases) EXPECT_EQ(blockSizeFor(c.hz), c.samples) << c.hz;
}

TEST_F(AirspyHfDeviceTest, RateChoice) {
    struct Case {
        double fsHz;
        zovizid_api_ErrT result;
        uint32_t deviceHz;
        uint32_t block;
    };
    // The device runs at its smallest rate that is not below the one asked for, with half a hertz
    // of tolerance: 768'000.3 still counts as 768'000, and 912'000.5 passes where 912'000.6 does
    // not. The block follows the rate asked for, so 500 kHz has 2016 samples although the device
    // runs at 768 kHz.
    const Case cases[] = {
        {500'000, zovizid_api_Success, 768'000, 2016},
        {768'000.3, zovizid_api_Success, 768'000, 3072},
        {768'000, zovizid_api_Success, 768'000, 3072},
        {192'000, zovizid_api_Success, 192'000, 768},
        {912'000.5, zovizid_api_Success, 912'000, 3648},
        {912'000.6, zovizid_api_OutOfRange, 0, 0},
        {0.0, zovizid_api_OutOfRange, 0, 0},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so that no rate or log line is left from the case before.
        HfDriverRig rig;
        device::test::checkRateChoice(rig, c.fsHz, c.result, c.deviceHz, c.block,
                                      "sample rate %.0f Hz not supported (above 0, up to the device's highest)");
    }
}

TEST_F(AirspyHfDeviceTest, AnUnsentRateWordIsNeverChosen) {
    vs_sim::AirspyHfKnobs knobs;
    knobs.overrideRateCount = true;
    knobs.rateCount = 8;  // six sent: the last two words read 0
    HfDriverRig rig(knobs);
    // Any positive Fs is served by resampling; one this low would otherwise
    // pick a zero word as the smallest rate at or above it.
    rig.params.dev.fsFreq.fsHz = 0.4;
    EXPECT_EQ(rig.device->init(), zovizid_api_Success);
    // The lowest of the six rates really sent, and the status has to name the same one.
    EXPECT_EQ(rig.hw().sampleRateHz(), 192'000u);
    EXPECT_EQ(rig.device->statusSnapshot().deviceFsHz, 192e3);
}

TEST_F(AirspyHfDeviceTest, RfRanges) {
    struct Case {
        double rfHz;
        zovizid_api_ErrT result;
    };
    // The four band edges belong to the bands. 1 Hz above an upper edge, the gap between the bands
    // and a negative frequency are refused.
    const Case cases[] = {{31e6, zovizid_api_Success},         {60e6, zovizid_api_Success},
                          {0.0, zovizid_api_Success},          {260e6, zovizid_api_Success},
                          {45e6, zovizid_api_OutOfRange},      {260'000'001, zovizid_api_OutOfRange},
                          {31'000'001, zovizid_api_OutOfRange}, {-1.0, zovizid_api_OutOfRange}};
    HfDriverRig rig;
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    for (const Case& c : cases) {
        rig.tunerA().tunerParams.rfFreq.rfHz = c.rfHz;
        EXPECT_EQ(rig.device->update(1, kReasonRf, 0), c.result) << c.rfHz;
        if (c.result != zovizid_api_Success) {
            // The refused frequencies all differ, so each message must be in the log exactly once
            // even though the rig is shared by the cases.
            char line[96];
            std::snprintf(line, sizeof line, "%.0f Hz outside 0 - 31 MHz and 60 - 260 MHz", c.rfHz);
            EXPECT_EQ(rig.log.count(line), 1) << c.rfHz;
        }
    }
    vs_sim::SimFaults f;
    // Here the board refuses the request itself. 12 MHz lies in range, so the result is
    // RfUpdateError and not OutOfRange. It also differs from the frequencies tuned before, which
    // matters because an unchanged LO is not sent again.
    f.failRequest = 2;
    rig.hw().setFaults(f);
    rig.tunerA().tunerParams.rfFreq.rfHz = 12e6;
    EXPECT_EQ(rig.device->update(1, kReasonRf, 0), zovizid_api_RfUpdateError);
}

TEST_F(AirspyHfDeviceTest, GainFromTheAttenuatorStepOrAgc) {
    HfDriverRig rig;
    // Beyond the last of the nine steps, 0 to 8: the driver holds it at 8, the 48 dB step.
    // Attenuation is reported as negative gain, so the current value is -48 and equals the
    // minimum.
    rig.tunerA().tunerParams.gain.LNAstate = 20;
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    EXPECT_EQ(rig.hw().attenuatorStep(), 8);
    EXPECT_EQ(rig.tunerA().tunerParams.gain.gainVals.curr, -48.0f);
    EXPECT_EQ(rig.tunerA().tunerParams.gain.gainVals.max, 0.0f);
    EXPECT_EQ(rig.tunerA().tunerParams.gain.gainVals.min, -48.0f);
    EXPECT_FALSE(rig.hw().agc());
    // take() also empties the list, so each later check sees just the events since the one before
    // it.
    EXPECT_TRUE(rig.events.take().empty()) << "init announces nothing";

    // Nothing changes: no event.
    ASSERT_EQ(rig.device->update(1, kReasonGain, 0), zovizid_api_Success);
    EXPECT_TRUE(rig.events.take().empty());

    // From step 8 to step 0 the gain rises from -48 dB to 0 dB, a real change, and it is announced
    // once with the new value.
    rig.tunerA().tunerParams.gain.LNAstate = 0;
    ASSERT_EQ(rig.device->update(1, kReasonGain, 0), zovizid_api_Success);
    auto events = rig.events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, zovizid_api_GainChange);
    EXPECT_EQ(events[0].tuner, zovizid_api_Tuner_A);
    EXPECT_EQ(events[0].gainDb, 0.0);

    // AGC on from step 0: both 0 dB, still one event, for the AGC.
    rig.tunerA().ctrlParams.agc.enable = 1;
    ASSERT_EQ(rig.device->update(1, kReasonAgc, 0), zovizid_api_Success);
    events = rig.events.take();
    ASSERT_EQ(events.size(), 1u);
    // The gain in dB is the same as in the last event, so a driver that compared decibels alone
    // would have stayed silent here.
    EXPECT_EQ(events[0].gainDb, 0.0);
    EXPECT_TRUE(rig.hw().agc());
    EXPECT_EQ(rig.tunerA().tunerParams.gain.gainVals.curr, 0.0f);
    EXPECT_TRUE(rig.device->statusSnapshot().agc);
}

TEST_F(AirspyHfDeviceTest, OptionsReachTheDeviceAtTheNextUpdate) {
    HfDriverRig rig;
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    EXPECT_FALSE(rig.hw().preamp());

    // Handing over the options only stores them. The next update() carries them to the receiver,
    // so the tests look at the board both before and after it.
    ASSERT_TRUE(applyModelOptions(*rig.device, hfOptions(true, true)));
    EXPECT_FALSE(rig.hw().preamp()) << "nothing before the update";
    ASSERT_EQ(rig.device->update(1, zovizid_api_Update_Dev_Ppm, 0), zovizid_api_Success);
    EXPECT_TRUE(rig.hw().preamp()) << "whatever the reason bits";
    EXPECT_FALSE(rig.hw().agcHighThreshold()) << "the threshold waits while AGC is off";
    // The status shows the options as requested, so it already reports the high threshold that the
    // board has not been given yet.
    EXPECT_TRUE(rig.device->statusSnapshot().preamp);
    EXPECT_TRUE(rig.device->statusSnapshot().agcHighThreshold);

    // Turning AGC on must also send the threshold that was held back, with no new option change to
    // prompt it.
    rig.tunerA().ctrlParams.agc.enable = 1;
    ASSERT_EQ(rig.device->update(1, kReasonAgc, 0), zovizid_api_Success);
    EXPECT_TRUE(rig.hw().agcHighThreshold());
    ASSERT_TRUE(applyModelOptions(*rig.device, hfOptions(true, false)));
    // An update without a single reason bit is enough to deliver a changed option.
    ASSERT_EQ(rig.device->update(1, 0, 0), zovizid_api_Success);
    EXPECT_FALSE(rig.hw().agcHighThreshold()) << "AGC on: an option change reaches it";
}

TEST_F(AirspyHfDeviceTest, OpeningStatusAndActiveDevice) {
    HfDriverRig rig;
    // The line is written while the rig opens the receiver, before init(), and must not be
    // repeated.
    EXPECT_EQ(rig.log.count("Airspy HF+ 3652C0DE00F1AB42, R3.0.7-CD, 6 rates, 9 attenuator steps, 1 bias-T, "
                            "calibration 0 ppb"),
              1);
    const AirspyHfStatus s = airspyHfStatusOf(*rig.device);
    EXPECT_TRUE(s.open);
    // The text is the two 32-bit serial words in hexadecimal, high word first.
    EXPECT_STREQ(s.serial, "3652C0DE00F1AB42");
    EXPECT_EQ(s.listedSerial, kListedSerial);
    EXPECT_STREQ(s.version, "R3.0.7-CD");
    ASSERT_EQ(s.numRates, 6);
    EXPECT_EQ(s.rates[0], 912'000u) << "highest first";
    EXPECT_EQ(s.rates[5], 192'000u);
    EXPECT_EQ(s.maxFsHz, 912'000.0);
    EXPECT_EQ(s.numGains, 9);
    EXPECT_EQ(s.attDb[8], 48.0f);
    EXPECT_EQ(s.biasTees, 1);
    EXPECT_EQ(s.deviceFsHz, 912'000.0) << "before init: the context's rate";

    ParamBlocks blocks = rig.params.blocks();
    // With an open receiver the default rate is its highest, 912 kHz; one that did not open gets
    // 768 kHz instead.
    rig.device->fillDefaultParams(blocks);
    EXPECT_EQ(rig.params.dev.fsFreq.fsHz, 912'000.0);
}

TEST_F(AirspyHfDeviceTest, AReceiverThatDoesNotOpenIsNeverActive) {
    vs_sim::AirspyHfKnobs knobs;
    knobs.refuseAltSetting = true;
    HfDriverRig rig(knobs);
    EXPECT_EQ(rig.log.count("Airspy HF+ not answering (alternate setting 1)"), 1);
    // The device object exists although opening failed, so init() has to report the failure
    // itself.
    EXPECT_EQ(rig.device->init(), zovizid_api_HwError);
    const AirspyHfStatus a = airspyHfStatusOf(*rig.device);
    const AirspyHfStatus s = rig.device->statusSnapshot();
    // The status can be read through the free function or from the driver, and both must be empty.
    // Nothing of a receiver that failed to open may show, not even the serial it was listed with.
    for (const AirspyHfStatus& r : {a, s}) {
        EXPECT_FALSE(r.open);
        EXPECT_TRUE(r.listedSerial.empty());
        EXPECT_EQ(r.numRates, 0);
        EXPECT_EQ(r.numGains, 0);
        EXPECT_EQ(r.maxFsHz, 0.0);
        EXPECT_EQ(r.deviceFsHz, 0.0);
        EXPECT_STREQ(r.serial, "");
    }
    ParamBlocks blocks = rig.params.blocks();
    rig.device->fillDefaultParams(blocks);
    EXPECT_EQ(rig.params.dev.fsFreq.fsHz, 768'000.0);
}

TEST_F(AirspyHfDeviceTest, AStatusReadDuringASlowInitReturnsTheCache) {
    HfDriverRig rig;
    const AirspyHfStatus before = rig.device->statusSnapshot();
    vs_sim::AirspyHfKnobs held;
    held.holdControl = true;
    // Set once the receiver is open, so the transfer that gets held is one of init()'s and not one
    // of the opening's.
    rig.hw().setKnobs(held);
    auto init = std::async(std::launch::async, [&] { return rig.device->init(); });
    {
        // The guard covers just this wait: should init() send no control transfer, the test ends
        // with this message instead of hanging.
        vs_test::HangGuard guard("init's control transfer did not reach the board");
        rig.hw().waitHeldControls(1);
    }
    const AirspyHfStatus during = airspyHfStatusOf(*rig.device);  // must not wait for init
    // While init() is held the reader still gets the values from before it. The board is released
    // only further down, so a read that waited for init() would block for good.
    EXPECT_EQ(during.fsHz, before.fsHz);
    EXPECT_TRUE(during.open);
    rig.hw().releaseControl();
    EXPECT_EQ(vs_test::getWithin(init, "init did not return once the board answered"), zovizid_api_Success);
    EXPECT_EQ(rig.device->statusSnapshot().fsHz, 768'000.0);
}

TEST_F(AirspyHfDeviceTest, BiasTeeFollowsTheParameterAndCloseTurnsItOff) {
    device::test::checkBiasTeeFollowsTheParameterAndCloseTurnsItOff<HfModel>();
}

// --- The sample path ---------------------------------------------------------

TEST(AirspyHfRing, WholeTransfersOnlyAndNoneThatDoNotFit) {
    // 2 MiB holds exactly 128 transfers of 16'384 bytes. After 127 of them 2'080'768 bytes are
    // taken and one place is left, so the two pushes that follow test the exact fit and the full
    // ring.
    TransferRing ring(2 * 1024 * 1024);
    std::vector<uint8_t> t(TransferRing::kTransferBytes, 7);
    ring.push(t.data(), 8192);
    EXPECT_EQ(ring.fill(), 0u) << "a short transfer is dropped";
    for (int k = 0; k < 127; ++k) ring.push(t.data(), t.size());
    EXPECT_EQ(ring.fill(), 2'080'768u);
    ring.push(t.data(), t.size());
    EXPECT_EQ(ring.fill(), ring.capacity()) << "127 transfers held: one more fits";
    ring.push(t.data(), t.size());
    EXPECT_EQ(ring.fill(), ring.capacity()) << "full: the next is dropped";
    const uint32_t g = ring.generation();
    ring.restart();
    EXPECT_EQ(ring.fill(), 0u);
    // A restart moves the generation on by one as it empties the ring, which lets a reader tell
    // old data from new.
    EXPECT_EQ(ring.generation(), g + 1);
}

// A stream told to stop takes no transfer, even with one waiting (the ring
// once handed it out and the stream delivered it after close).
TEST(AirspyHfRing, AStoppedStreamTakesNoTransfer) {
    TransferRing ring(2 * 1024 * 1024);
    std::vector<uint8_t> t(TransferRing::kTransferBytes, 7), out(TransferRing::kTransferBytes);
    ring.push(t.data(), t.size());
    uint32_t generation = 0;
    // A transfer is waiting, so the stop is the one reason to refuse. The bytes stay in the ring,
    // and the same call without the stop gets them.
    EXPECT_FALSE(ring.take(out.data(), TransferRing::Clock::now(), &generation, [] { return true; }));
    EXPECT_EQ(ring.fill(), TransferRing::kTransferBytes);
    EXPECT_TRUE(ring.take(out.data(), TransferRing::Clock::now(), &generation, [] { return false; }));
}

TEST_F(AirspyHfDeviceTest, ShortTransfersAreDroppedAndResubmitted) {
    HfDriverRig rig;
    vs_sim::SimFaults f;
    // Every second completion carries 8192 bytes, half a transfer, which the ring drops.
    f.shortBulkEvery = 2;
    f.shortBulkBytes = 8192;
    rig.hw().setFaults(f);
    // Streaming is started before init(), so the first blocks of the run already have a stream
    // thread and a sink to go to.
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(8));
    // Eight blocks of 3072 samples take six whole transfers of 4096 samples, with about as many
    // short ones between them. A driver that let short completions lapse would soon have none in
    // flight.
    EXPECT_GT(rig.usb.submits.load(), 16) << "completions are resubmitted, short ones too";
    // Every block is whole and numbered in sequence.
    const auto blocks = rig.sink.blocks();
    for (size_t b = 1; b < blocks.size(); ++b) {
        // The numbers count the samples that reached the stream, so the dropped transfers leave no
        // gap in them.
        EXPECT_EQ(blocks[b].params.firstSampleNum, blocks[b - 1].params.firstSampleNum + 3072) << b;
    }
}

TEST_F(AirspyHfDeviceTest, ResetWaitsForACommittedBlock) {
    HfDriverRig rig;
    // Refusing from the start means that the block carrying the reset is itself turned away. The
    // flag must then stay pending until a block is accepted.
    rig.sink.refuse.store(true);
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitForRefusals(2));
    rig.sink.refuse.store(false);
    ASSERT_TRUE(rig.sink.waitFor(2));
    const auto blocks = rig.sink.blocks();
    EXPECT_EQ(blocks[0].reset, 1) << "the dropped blocks did not take the reset";
    // Two refused blocks of 3072 samples put the first accepted one at 6144 or later.
    EXPECT_GE(blocks[0].params.firstSampleNum, 2u * 3072) << "dropped blocks are counted";
    EXPECT_EQ(blocks[1].reset, 0);
}

using device::test::firstBlockOfSize;

TEST_F(AirspyHfDeviceTest, AnFsChangeIsReportedWithTheFirstBlockAtTheNewRate) {
    HfDriverRig rig;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(1));
    rig.params.dev.fsFreq.fsHz = 384'000;
    // Counted before the update, so the search passes over the blocks of the old rate and misses
    // none of the new. The size tells them apart: 4 ms at 384 kHz are 1536 samples, against 3072
    // at 768 kHz.
    const size_t seen = rig.sink.count();
    ASSERT_EQ(rig.device->update(1, kReasonFs, 0), zovizid_api_Success);
    const Block b = firstBlockOfSize(rig, seen, 1536);
    EXPECT_EQ(b.params.fsChanged, 1);
    EXPECT_EQ(rig.hw().sampleRateHz(), 384'000u);
    ASSERT_TRUE(rig.sink.waitFor(rig.sink.count() + 1));
    EXPECT_EQ(rig.sink.blocks().back().params.fsChanged, 0) << "reported once";
}

TEST_F(AirspyHfDeviceTest, AFailedRfStepStillReportsTheRateThatTookEffect) {
    HfDriverRig rig;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(1));
    rig.params.dev.fsFreq.fsHz = 456'000;
    // 45 MHz lies between the bands. The rate step runs before the RF step, so the call fails with
    // the new rate already in force, and the stream still has to flag it. At 456 kHz a block is
    // 1824 samples.
    rig.tunerA().tunerParams.rfFreq.rfHz = 45e6;
    const size_t seen = rig.sink.count();
    ASSERT_EQ(rig.device->update(1, kReasonFs | kReasonRf, 0), zovizid_api_OutOfRange);
    EXPECT_EQ(rig.hw().sampleRateHz(), 456'000u);
    EXPECT_EQ(firstBlockOfSize(rig, seen, 1824).params.fsChanged, 1);
}

TEST_F(AirspyHfDeviceTest, TheFirstBlockAtANewRateIsFlaggedWhileTheUpdateGoesOn) {
    // Held: the gain step's request, after the rate took effect.
    device::test::checkTheFirstBlockAtANewRateIsFlaggedWhileTheUpdateGoesOn<HfModel>(456'000, kReasonFs | kReasonGain,
                                                                                     kSetAgc, 1824);
}

TEST_F(AirspyHfDeviceTest, UninitAndInitStartANewNumbering) {
    HfDriverRig rig;
    rig.startStreaming();
    for (int round = 0; round < 3; ++round) {
        // A block the last run had already passed its check for may still
        // reach the sink after uninit: the new run starts at its reset.
        const size_t before = rig.sink.count();
        ASSERT_EQ(rig.device->init(), zovizid_api_Success);
        // Three more blocks than before: even if one of them is left from the last run, two of the
        // new run remain to be compared.
        ASSERT_TRUE(rig.sink.waitFor(before + 3));
        const auto blocks = rig.sink.blocks();
        size_t first = before;
        while (first < blocks.size() && blocks[first].reset == 0) ++first;
        // At most one block of the old run may come in ahead of the reset.
        ASSERT_LE(first, before + 1) << round;
        EXPECT_EQ(blocks[first].params.firstSampleNum, 0u) << round;
        ASSERT_LT(first + 1, blocks.size());
        EXPECT_EQ(blocks[first + 1].params.firstSampleNum, blocks[first].params.numSamples) << round;
        EXPECT_EQ(blocks[first + 1].reset, 0) << round;
        ASSERT_EQ(rig.device->uninit(), zovizid_api_Success);
        // The second uninit() finds nothing running and says so; the next round's init() must
        // still work after it.
        EXPECT_EQ(rig.device->uninit(), zovizid_api_NotInitialised);
    }
}

TEST_F(AirspyHfDeviceTest, RefusedTransfersFailInitAndSwitchTheReceiverOff) {
    HfDriverRig rig;
    // Set after the rig has opened the receiver, so only init() meets the refusal. It must undo
    // what it had begun, and the board may not be left receiving.
    rig.usb.refuseSubmits.store(true);
    EXPECT_EQ(rig.device->init(), zovizid_api_HwError);
    EXPECT_EQ(rig.log.count("bulk transfers could not be submitted"), 1);
    EXPECT_FALSE(rig.hw().receiving());
}

TEST_F(AirspyHfDeviceTest, UnplugMidStreamThenUninitWithoutTheLongWait) {
    HfDriverRig rig;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(2));
    rig.board.bus.unplug(rig.board.board);
    EXPECT_EQ(rig.device->uninit(), zovizid_api_Success);
    // Unplugging ends the pending transfers, so uninit() finds none left to wait for and logs no
    // complaint.
    EXPECT_EQ(rig.log.count("transfers still in flight"), 0);
}

TEST_F(AirspyHfDeviceTest, NoBlockOfARunReachesTheSinkAfterItsUninit) {
    HfDriverRig rig;
    device::test::checkNoBlockOfARunReachesTheSinkAfterItsUninit(rig);
}

TEST_F(AirspyHfDeviceTest, ATransferThatNeverCompletesIsAbandonedSafely) {
    device::test::checkATransferThatNeverCompletesIsAbandonedSafely<HfModel>();
}

TEST_F(AirspyHfDeviceTest, StatusReadsDuringControlOperations) {
    HfDriverRig rig;
    rig.startStreaming();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const AirspyHfStatus s = airspyHfStatusOf(*rig.device);
            // Being open belongs to the life of the device, not to init() and uninit(), so it
            // holds in every state the loop passes through.
            EXPECT_TRUE(s.open);
        }
    });
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(rig.device->init(), zovizid_api_Success);
        // A new frequency each round, since one that leaves the LO unchanged would send no tuning
        // request to collide with the reads.
        rig.tunerA().tunerParams.rfFreq.rfHz = 7e6 + k * 1000.0;
        ASSERT_EQ(rig.device->update(1, kReasonRf | kReasonGain, 0), zovizid_api_Success);
        ASSERT_EQ(rig.device->uninit(), zovizid_api_Success);
    }
    done.store(true);
    reader.join();
}

TEST_F(AirspyHfDeviceTest, TwoReceiversOpeningAtOnce) {
    std::unique_ptr<HfDriverRig> a, b;
    std::thread ta([&] { a = std::make_unique<HfDriverRig>(); });
    std::thread tb([&] { b = std::make_unique<HfDriverRig>(); });
    // Both threads are joined before the rigs are read, as the pointers are set inside them.
    ta.join();
    tb.join();
    EXPECT_TRUE(a->device->statusSnapshot().open);
    EXPECT_TRUE(b->device->statusSnapshot().open);
}

// --- Image rejection through the whole path ---------------------------------

constexpr double kTwoPi = 6.283185307179586;

// The level of one frequency in a stretch of delivered samples (a DFT at that
// frequency, Blackman-windowed), in dB.
double levelDb(const std::vector<int16_t>& i, const std::vector<int16_t>& q, double hz, double rateHz) {
    std::complex<double> sum = 0.0;
    // Dividing by the sum of the window makes the result the amplitude of a steady tone, whatever
    // the length: amplitude 1 reads as 0 dB.
    double wsum = 0.0;
    const size_t n = i.size();
    for (size_t k = 0; k < n; ++k) {
        // The window's low side lobes keep a strong carrier from covering a weak image elsewhere
        // in the band. It divides by n - 1, so at least two samples are needed.
        const double w = 0.42 - 0.5 * std::cos(kTwoPi * k / (n - 1)) + 0.08 * std::cos(2 * kTwoPi * k / (n - 1));
        sum += w * std::complex<double>(i[k], q[k]) * std::polar(1.0, -kTwoPi * hz / rateHz * k);
        wsum += w;
    }
    // The small constant keeps the logarithm finite when the sum is zero.
    return 20.0 * std::log10(std::abs(sum) / wsum + 1e-30);
}

// Samples of one unbroken run; i and q have the same length.
struct Stretch {
    std::vector<int16_t> i, q;
};

// Consecutive delivered blocks from the first one at or after sample `from`.
Stretch stretchFrom(const std::vector<Block>& blocks, uint32_t from, size_t samples) {
    Stretch s;
    for (const Block& b : blocks) {
        if (b.params.firstSampleNum < from) continue;
        if (!s.i.empty() && b.params.firstSampleNum != from + s.i.size()) break;  // a gap
        // The start moves to the first block taken, and later blocks are checked against it. Asked
        // for 3'500'000 with blocks of 3072, it begins at 3'502'080 and expects 3'505'152 next.
        if (s.i.empty()) from = b.params.firstSampleNum;
        s.i.insert(s.i.end(), b.i.begin(), b.i.end());
        s.q.insert(s.q.end(), b.q.begin(), b.q.end());
        if (s.i.size() >= samples) break;
    }
    // Cuts the last block to the length asked for. After a gap or at the end of the blocks the
    // result is shorter, which is why callers check its size.
    s.i.resize(std::min(s.i.size(), samples));
    s.q.resize(std::min(s.q.size(), samples));
    return s;
}

TEST_F(AirspyHfDeviceTest, TheCorrectorRejectsTheImagesOfAnImbalancedReceiver) {
    // Carriers on both sides of the tuned frequency, placed so that their images, at -51.3, 153.7
    // and -202.9 kHz, fall on none of the carriers.
    const double offsets[] = {61'300.0, -143'700.0, 212'900.0};
    vs_sim::AirspyHfSignal signal;
    for (double o : offsets) signal.carriers.push_back({10e6 + o, 0.08});
    signal.gainImbalanceDb = 1.0;
    signal.phaseImbalanceDeg = 2.0;
    signal.dcI = 0.003;
    signal.dcQ = -0.002;
    signal.noiseRms = 0.0005;
    // Twice real time: a decision needs some 0.8 s of stream. A transfer the
    // full ring drops leaves a jump in the stretches measured that their
    // numbering does not show, so the stream thread must keep up: a
    // sanitizer's build, several times slower, gets half real time instead
    // (at twice real time under load it lost the carrier's level by 3 dB).
    HfDriverRig rig({}, vs_test::kSanitized ? 0.5 : 2.0, signal);
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    constexpr uint32_t kLater = 3'500'000;  // samples: well past several decisions
    // 1139 + 8 = 1147 blocks. The later stretch needs the four that start with number 1140,
    // counted from 0, so a few are to spare.
    ASSERT_TRUE(rig.sink.waitFor(kLater / 3072 + 8));
    ASSERT_EQ(rig.device->uninit(), zovizid_api_Success);
    const auto blocks = rig.sink.blocks();
    constexpr size_t kSamples = 12'288;
    // Starts at the second block, which leaves the first for settling, and ends after 12'288
    // samples or 16 ms, long before the corrector can have decided.
    const Stretch before = stretchFrom(blocks, 3072, kSamples);
    const Stretch after = stretchFrom(blocks, kLater, kSamples);
    ASSERT_EQ(before.i.size(), kSamples);
    ASSERT_EQ(after.i.size(), kSamples);
    for (double o : offsets) {
        // The image lies mirrored round the LO, 5 kHz above the tuned
        // frequency, so after the shift it sits at 10 kHz - o.
        const double image = 2.0 * kLoOffsetHz - o;
        const double wantedBefore = levelDb(before.i, before.q, o, 768e3);
        // The image is measured against its own carrier, so a change of the overall level cannot
        // pass for rejection.
        const double imageBefore = levelDb(before.i, before.q, image, 768e3) - wantedBefore;
        const double wantedAfter = levelDb(after.i, after.q, o, 768e3);
        const double imageAfter = levelDb(after.i, after.q, image, 768e3) - wantedAfter;
        std::printf("carrier %+.1f kHz: image %.1f dB before, %.1f dB after the corrector decided\n", o / 1000.0,
                    imageBefore, imageAfter);
        // Guards against a corrector that weakens the image by weakening everything: the carrier
        // may lose less than 3 dB while the image must fall by more than 10.
        EXPECT_GT(wantedAfter, wantedBefore - 3.0) << "the carrier itself stays";
        EXPECT_LT(imageAfter, imageBefore - 10.0) << o;
    }
}

}  // namespace
}  // namespace zovizid::device::airspyhf::test
