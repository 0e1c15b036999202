// The Airspy driver on the emulated board, with the threads the service
// would run: rate choice, RF, gain, updates, the sample path, the status and
// the faults of the USB side.
#include "core/device/airspy/AirspyDevice.h"

#include <gtest/gtest.h>

#include <future>

#include "core/device/ModelControls.h"
#include "core/device/VendorDriverChecks.h"
#include "core/device/airspy/AirspyRig.h"
#include "support/HangGuard.h"

namespace zovizid::device::airspy::test {
namespace {

constexpr uint32_t kReasonFs = zovizid_api_Update_Dev_Fs;
constexpr uint32_t kReasonGain = zovizid_api_Update_Tuner_Gr;
constexpr uint32_t kReasonRf = zovizid_api_Update_Tuner_Frf;

// With a single rate on offer, output rates such as 2 MHz and 2.5 MHz both run on a 10 MHz board,
// so a change between them needs no request to the board.
vs_sim::AirspyKnobs onlyTenMegahertz() {
    vs_sim::AirspyKnobs k;
    k.rates = {10'000'000};
    return k;
}

// Every block follows the one before it in sample numbers (a block abandoned
// because the settings changed while it was made still counts); only the
// first has reset.
void expectContinuous(const std::vector<Block>& blocks) {
    for (size_t b = 0; b < blocks.size(); ++b) {
        EXPECT_EQ(blocks[b].reset, b == 0 ? 1 : 0) << "block " << b;
        if (b == 0) continue;
        // The lower bound forbids overlapping blocks and the upper one allows a gap of one
        // abandoned block. After a block of 8064 samples numbered from 0, the next may start
        // anywhere from 8064 to 16128. The previous block's own size is used because an update can
        // change the size between two blocks.
        EXPECT_GE(blocks[b].params.firstSampleNum,
                  blocks[b - 1].params.firstSampleNum + blocks[b - 1].params.numSamples)
            << "block " << b;
        EXPECT_LE(blocks[b].params.firstSampleNum,
                  blocks[b - 1].params.firstSampleNum + 2 * blocks[b - 1].params.numSamples)
            << "block " << b;
    }
}

TEST(AirspyDevice, RateChoice) {
    struct Case {
        double fsHz;
        zovizid_api_ErrT result;
        uint32_t deviceHz;
        bool packed;
        uint32_t block;
    };
    // The board runs at a listed rate no lower than the one asked for: 2.5 MHz is matched exactly,
    // while 3 MHz is above it and moves the board to 10 MHz, where samples come packed. The last
    // two rows lie 1 Hz outside the accepted range at either end.
    const Case cases[] = {
        {2e6, zovizid_api_Success, 2'500'000, false, 8064},
        {2.5e6, zovizid_api_Success, 2'500'000, false, 8064},
        {3e6, zovizid_api_Success, 10'000'000, true, 8064},
        {6e6, zovizid_api_Success, 10'000'000, true, 16128},
        {600e3, zovizid_api_Success, 2'500'000, false, 2016},
        {10'000'001, zovizid_api_OutOfRange, 0, false, 0},
        {9'999, zovizid_api_OutOfRange, 0, false, 0},
    };
    for (const Case& c : cases) {
        AirspyRig rig;
        // False means that the rate was refused, as expected, or that a check has already failed.
        // In both cases there is no running stream whose packing could be compared.
        if (!device::test::checkRateChoice(rig, c.fsHz, c.result, c.deviceHz, c.block,
                                           "sample rate %.0f Hz not supported (10000 - 10000000)")) {
            continue;
        }
        EXPECT_EQ(rig.hw().packing(), c.packed) << c.fsHz;
        EXPECT_EQ(rig.device->statusSnapshot().packing, c.packed) << c.fsHz;
    }
}

TEST(AirspyDevice, RfRangeAndCrystalCorrection) {
    struct Case {
        double rfHz;
        double ppm;
        zovizid_api_ErrT result;
        uint32_t sentHz;
    };
    // Both limits are inclusive, and 1 Hz beyond either is refused. The correction scales the
    // frequency sent: 100 MHz at 10 ppm gives 100000000 * 1.00001 = 100001000 Hz. A sentHz of 0
    // means that the refused frequency never reached the board.
    const Case cases[] = {
        {24e6, 0.0, zovizid_api_Success, 24'000'000},
        {1.8e9, 0.0, zovizid_api_Success, 1'800'000'000},
        {100e6, 10.0, zovizid_api_Success, 100'001'000},
        {23'999'999, 0.0, zovizid_api_OutOfRange, 0},
        {1'800'000'001, 0.0, zovizid_api_OutOfRange, 0},
    };
    for (const Case& c : cases) {
        AirspyRig rig;
        rig.tunerA().tunerParams.rfFreq.rfHz = c.rfHz;
        rig.params.dev.ppm = c.ppm;
        EXPECT_EQ(rig.device->init(), c.result) << c.rfHz;
        EXPECT_EQ(rig.hw().frequencyHz(), c.sentHz) << c.rfHz;
        if (c.result != zovizid_api_Success) {
            EXPECT_EQ(rig.log.count("outside 24000000 - 1800000000 Hz"), 1) << c.rfHz;
        }
    }
    // The tuner frequency stays at the rig's own 100 MHz here. The board is sent 100001000 Hz, as
    // in the table, but the log line has to carry the value the user set.
    AirspyRig rig;
    rig.params.dev.ppm = 10.0;
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    EXPECT_EQ(rig.log.count("rf 100000000 Hz"), 1) << "the log shows the uncorrected frequency";
}

TEST(AirspyDevice, BoardKindSerialAndRatesFromTheOpening) {
    struct Case {
        const char* version;
        int board;
        const char* name;
    };
    // The kind is found in the version text whatever its case: "mini" gives 2, "nos" gives 1, and
    // a text with neither gives 0. The mixed-case rows would fail with an exact comparison.
    const Case cases[] = {
        {"AirSpy MINI v1.0.0", 2, "Airspy Mini"},
        {"airspy mInI nos", 2, "Airspy Mini"},
        {"AirSpy NOS v1.0.0-rc10", 1, "Airspy R2"},
        {"airspy nOs", 1, "Airspy R2"},
        {"AirSpy v1.0.0", 0, "Airspy"},
    };
    for (const Case& c : cases) {
        vs_sim::AirspyKnobs knobs;
        knobs.version = c.version;
        // The board lists its rates out of order on purpose, so that the status shows them sorted:
        // 10 MHz, 3 MHz, 2.5 MHz.
        knobs.rates = {2'500'000, 10'000'000, 3'000'000};
        AirspyRig rig(knobs);
        // init() has not been called, so all these values must have been read while the driver was
        // being made.
        const AirspyStatus s = rig.device->statusSnapshot();
        EXPECT_TRUE(s.open);
        EXPECT_EQ(s.board, c.board) << c.version;
        EXPECT_EQ(s.boardName, c.name) << c.version;
        EXPECT_STREQ(s.version, c.version);
        EXPECT_STREQ(s.serial, "123456789ABCDEF0");
        // The listed serial keeps the last eight of the sixteen digits: 123456789ABCDEF0 is shown
        // as 9ABCDEF0.
        EXPECT_EQ(s.listedSerial, "AIRSPY SN:9ABCDEF0");
        ASSERT_EQ(s.numRates, 3);
        EXPECT_EQ(s.rates[0], 10'000'000u) << "highest first";
        EXPECT_EQ(s.rates[2], 2'500'000u);
        EXPECT_EQ(s.maxFsHz, 10e6);
        EXPECT_EQ(s.numGains, 22);
    }
}

TEST(AirspyDevice, ABoardThatDoesNotAnswerIsNeitherOpenedNorActive) {
    vs_sim::AirspyKnobs knobs;
    knobs.refused = {9};
    AirspyRig rig(knobs);
    EXPECT_EQ(rig.log.count("Airspy not answering"), 1);
    EXPECT_EQ(rig.device->init(), zovizid_api_HwError);
    EXPECT_FALSE(airspyStatusOf(*rig.device).open);
    // The gain count and the tuner's upper limit do not depend on an answer from the board, so a
    // status reader gets usable ranges even when open is false.
    EXPECT_EQ(airspyStatusOf(*rig.device).numGains, 22);
    EXPECT_EQ(airspyStatusOf(*rig.device).tunerMaxHz, 1.8e9);
}

TEST(AirspyDevice, GainStepsTablesAndEvents) {
    AirspyRig rig;
    // There are 22 steps, 0 to 21, and a larger LNAstate is held at 21. The reported gain index
    // runs the other way, as 21 minus the step: step 21 gives 0 and step 9 gives 12, the gainDb
    // expected in the event below.
    rig.tunerA().tunerParams.gain.LNAstate = 30;
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    EXPECT_EQ(rig.tunerA().tunerParams.gain.gainVals.curr, 0.0f) << "LNAstate 30 is step 21, index 0";
    EXPECT_EQ(rig.hw().gains(), (std::array<int, 5>{0, 0, 4, 0, 0})) << "linearity row 21, the lowest gain";
    EXPECT_TRUE(rig.events.take().empty()) << "init reports nothing";

    rig.tunerA().tunerParams.gain.LNAstate = 9;
    ASSERT_EQ(rig.device->update(1, kReasonGain, 0), zovizid_api_Success);
    EXPECT_EQ(rig.hw().gains(), (std::array<int, 5>{9, 0, 10, 0, 0})) << "linearity row 9";
    auto events = rig.events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, zovizid_api_GainChange);
    EXPECT_EQ(events[0].tuner, zovizid_api_Tuner_A);
    EXPECT_EQ(events[0].gainDb, 12.0);

    // The same index again: the requests go out, no event.
    rig.hw().clearControlLog();
    ASSERT_EQ(rig.device->update(1, kReasonGain, 0), zovizid_api_Success);
    // The log was cleared just before, so the five requests belong to this update. Repeating them
    // does no harm, while an event would announce a change that did not happen.
    EXPECT_EQ(rig.hw().controlLog().size(), 5u);
    EXPECT_TRUE(rig.events.take().empty());

    // Another table set is picked up by any update.
    ModelOptions sensitivity;
    sensitivity.airspySensitivityGains = 1;
    ASSERT_TRUE(applyModelOptions(*rig.device, sensitivity));
    // Reason 0 asks for no particular change, yet the update must notice the new table set and
    // program the gains from it.
    ASSERT_EQ(rig.device->update(1, 0, 0), zovizid_api_Success);
    // The linearity tables again from the next update on.
    ASSERT_TRUE(applyModelOptions(*rig.device, ModelOptions{}));
    // The options are already back to linearity at this point, but the board keeps the sensitivity
    // row because no update has run since. Step 9 itself has not changed.
    EXPECT_EQ(rig.hw().gains(), (std::array<int, 5>{13, 8, 5, 0, 0})) << "sensitivity row 9";
    EXPECT_EQ(rig.device->statusSnapshot().gainMode, 1);

    rig.tunerA().ctrlParams.agc.enable = 1;
    ASSERT_EQ(rig.device->update(1, zovizid_api_Update_Ctrl_Agc, 0), zovizid_api_Success);
    EXPECT_EQ(rig.hw().gains()[3], 1) << "LNA AGC on";
    EXPECT_EQ(rig.hw().gains()[4], 1) << "mixer AGC on";
    EXPECT_EQ(rig.hw().gains()[2], 10) << "linearity VGA at row 9";
    EXPECT_EQ(rig.tunerA().tunerParams.gain.gainVals.curr, 0.0f);
    // Two updates have run since the events were last taken. The change of tables kept index 12
    // and so adds no event; the one counted here goes with the drop from 12 to 0 when AGC came on.
    EXPECT_EQ(rig.events.take().size(), 1u);
    EXPECT_TRUE(rig.device->statusSnapshot().agc);
}

TEST(AirspyDevice, BiasTeeFollowsTheParameterAndCloseTurnsItOff) {
    device::test::checkBiasTeeFollowsTheParameterAndCloseTurnsItOff<AirspyModel>();
}

TEST(AirspyStream, AnFsUpdateOnTheSameDeviceRateRebuildsOnlyTheChain) {
    AirspyRig rig(onlyTenMegahertz(), 0.5);
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(3));
    // Clearing the log leaves out the requests made by init, so an empty log after the update
    // proves that the move from 2 MHz to 2.5 MHz stayed inside the driver.
    rig.hw().clearControlLog();
    rig.params.dev.fsFreq.fsHz = 2.5e6;
    ASSERT_EQ(rig.device->update(1, kReasonFs, 0), zovizid_api_Success);
    EXPECT_TRUE(rig.hw().controlLog().empty()) << "nothing sent to the board";
    size_t seen = rig.sink.count();
    // Waiting for blocks here lets the one carrying fsChanged arrive before the next update alters
    // the chain again.
    ASSERT_TRUE(rig.sink.waitFor(seen + 3));
    rig.tunerA().ctrlParams.decimation = {1, 4, 0};
    ASSERT_EQ(rig.device->update(1, zovizid_api_Update_Ctrl_Decimation, 0), zovizid_api_Success);
    seen = rig.sink.count();
    ASSERT_TRUE(rig.sink.waitFor(seen + 3));

    const auto blocks = rig.sink.blocks();
    expectContinuous(blocks);
    int fsChanged = 0;
    for (const Block& b : blocks) fsChanged += b.params.fsChanged;
    // The sum also covers the decimation update, which makes the blocks smaller but must not raise
    // the flag a second time.
    EXPECT_EQ(fsChanged, 1);
    EXPECT_EQ(blocks.back().params.numSamples, 2016u) << "8064 decimated by 4";
}

TEST(AirspyStream, AGainOnlyUpdateReportsGrChangedWithoutAnEvent) {
    AirspyRig rig;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(2));
    ASSERT_EQ(rig.device->update(1, kReasonGain, 0), zovizid_api_Success);
    // The count is read after the update has returned, so two more blocks leave room for one that
    // was still being made with the old settings.
    const size_t seen = rig.sink.count();
    ASSERT_TRUE(rig.sink.waitFor(seen + 2));
    int grChanged = 0;
    for (const Block& b : rig.sink.blocks()) grChanged += b.params.grChanged;
    // The gain index did not change, so there is no event, but the stream still marks one block to
    // show where the requested gain update took effect.
    EXPECT_EQ(grChanged, 1);
    EXPECT_TRUE(rig.events.take().empty());
}

// Found while building: an update that fails after the board's rate changed
// still reports the rate change with the next block.
TEST(AirspyStream, AFailedUpdateStillReportsTheRateThatTookEffect) {
    AirspyRig rig;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(2));
    vs_sim::AirspyKnobs knobs;
    knobs.refused = {13};
    rig.hw().setKnobs(knobs);
    // Going from 2 MHz to 3 MHz moves the board from 2.5 MHz to 10 MHz. That step succeeds before
    // the refused tuning request ends the update with an error, so the stream really is running at
    // another rate.
    rig.params.dev.fsFreq.fsHz = 3e6;
    EXPECT_EQ(rig.device->update(1, kReasonFs | kReasonRf, 0), zovizid_api_RfUpdateError);
    EXPECT_EQ(rig.hw().sampleRateHz(), 10'000'000u);
    const size_t seen = rig.sink.count();
    ASSERT_TRUE(rig.sink.waitFor(seen + 2));
    const auto blocks = rig.sink.blocks();
    int fsChanged = 0;
    for (const Block& b : blocks) fsChanged += b.params.fsChanged;
    EXPECT_EQ(fsChanged, 1);
    expectContinuous(blocks);
}

TEST(AirspyStream, TheFirstBlockAtANewRateIsFlaggedWhileTheUpdateGoesOn) {
    // Held: the tuning after the receiver restarted at the new rate.
    device::test::checkTheFirstBlockAtANewRateIsFlaggedWhileTheUpdateGoesOn<AirspyModel>(6e6, kReasonFs | kReasonRf,
                                                                                         kSetFreq, 16'128);
}

TEST(AirspyStream, OperationsOutOfOrderAndRefusedTransfers) {
    AirspyRig rig;
    EXPECT_EQ(rig.device->update(1, kReasonGain, 0), zovizid_api_NotInitialised);
    EXPECT_EQ(rig.device->uninit(), zovizid_api_NotInitialised);
    // A failed init must leave the driver uninitialised: once submits are accepted again, the next
    // init has to succeed and not return AlreadyInitialised.
    rig.usb.refuseSubmits.store(true);
    EXPECT_EQ(rig.device->init(), zovizid_api_HwError);
    EXPECT_EQ(rig.log.count("bulk transfers could not be submitted"), 1);
    rig.usb.refuseSubmits.store(false);
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    EXPECT_EQ(rig.device->init(), zovizid_api_AlreadyInitialised);
    EXPECT_EQ(rig.usb.lastLength.load(), 262'144);
    EXPECT_EQ(rig.device->uninit(), zovizid_api_Success);
    // The rate is changed between two runs, so init has to pick it up without an update. 8 MHz
    // needs the 10 MHz board rate, whose packed samples use a shorter transfer than the 262144
    // bytes of the run before.
    rig.params.dev.fsFreq.fsHz = 8e6;
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    EXPECT_EQ(rig.usb.lastLength.load(), 147'456) << "packed transfers";
}

TEST(AirspyStatusTest, ASlowUpdateAnswersFromTheCache) {
    AirspyRig rig;
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    const AirspyStatus before = airspyStatusOf(*rig.device);
    EXPECT_TRUE(before.open);
    EXPECT_EQ(before.fsHz, 2e6);
    vs_sim::AirspyKnobs knobs;
    knobs.holdControl = true;
    rig.hw().setKnobs(knobs);
    rig.tunerA().tunerParams.gain.LNAstate = 3;
    // The update blocks while its request is held, so it runs on another thread and leaves this
    // one free to read the status and then release the board.
    auto update = std::async(std::launch::async, [&] { return rig.device->update(1, kReasonGain, 0); });
    {
        vs_test::HangGuard guard("the update's control transfer did not reach the board");
        rig.hw().waitHeldControls(1);
    }
    // The update is known to be stuck at this point. If the status waited for it, this thread
    // would never reach releaseControl() and both would hang; it has to answer with the last
    // finished record instead.
    const AirspyStatus during = airspyStatusOf(*rig.device);
    EXPECT_EQ(during.gainStep, before.gainStep) << "the cached record";
    EXPECT_EQ(during.fsHz, 2e6);
    rig.hw().releaseControl();
    EXPECT_EQ(vs_test::getWithin(update, "the update did not return once the board answered"), zovizid_api_Success);
    EXPECT_EQ(airspyStatusOf(*rig.device).gainStep, 3);
}

TEST(AirspyFaults, UnplugStopsTheResubmissions) {
    AirspyRig rig;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(2));
    rig.board.bus.unplug(rig.board.board);
    // A transfer completed by the unplugging could be submitted again from its completion. The
    // count is read only after nothing is pending, so it is settled, and uninit must not raise it.
    ASSERT_TRUE(eventually([&] { return rig.board.bus.pendingCount() == 0; }));
    const int submits = rig.usb.submits.load();
    EXPECT_EQ(rig.device->uninit(), zovizid_api_Success);
    EXPECT_EQ(rig.usb.submits.load(), submits);
}

TEST(AirspyStream, NoBlockOfARunReachesTheSinkAfterItsUninit) {
    AirspyRig rig;
    device::test::checkNoBlockOfARunReachesTheSinkAfterItsUninit(rig);
}

TEST(AirspyFaults, ATransferThatNeverCompletesIsAbandonedSafely) {
    device::test::checkATransferThatNeverCompletesIsAbandonedSafely<AirspyModel>();
}

TEST(AirspyThreads, CyclesWithStatusReadsFromAnotherThread) {
    AirspyRig rig;
    rig.startStreaming();
    std::atomic<bool> done{false};
    // The reader polls without pause, so status reads fall into init, updates and uninit alike,
    // including moments when the driver is between runs.
    std::thread reader([&] {
        while (!done.load()) (void)airspyStatusOf(*rig.device);
    });
    for (int cycle = 0; cycle < 3; ++cycle) {
        rig.params.dev.fsFreq.fsHz = 2e6;
        ASSERT_EQ(rig.device->init(), zovizid_api_Success);
        ASSERT_TRUE(rig.sink.waitFor(rig.sink.count() + 1));
        ASSERT_EQ(rig.device->update(1, kReasonGain, 0), zovizid_api_Success);
        // 2 MHz and 3 MHz need different board rates, so each cycle restarts the receiver at 10
        // MHz while the reader is active, and the next init brings it back to 2.5 MHz.
        rig.params.dev.fsFreq.fsHz = 3e6;
        ASSERT_EQ(rig.device->update(1, kReasonFs, 0), zovizid_api_Success);
        ASSERT_TRUE(rig.sink.waitFor(rig.sink.count() + 1));
        ASSERT_EQ(rig.device->uninit(), zovizid_api_Success);
    }
    // The reader uses rig and done by reference, so it has to be stopped and joined before either
    // goes out of scope.
    done.store(true);
    reader.join();
}

}  // namespace
}  // namespace zovizid::device::airspy::test
