// The RTL-SDR driver on the emulated dongle, with the threads the service
// would run: the sample path, updates, its status, and the faults of the
// USB side.
#include "core/device/rtlsdr/RtlSdrDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/api/TunerRecord.h"
#include "core/device/ModelControls.h"
#include "core/device/VendorDriverChecks.h"
#include "core/device/common/BulkTransfers.h"
#include "core/device/rtlsdr/DriverRig.h"
#include "support/HangGuard.h"

namespace zovizid::device::rtlsdr::test {
namespace {

constexpr uint32_t kReasonFs = zovizid_api_Update_Dev_Fs;
constexpr uint32_t kReasonGain = zovizid_api_Update_Tuner_Gr;
constexpr uint32_t kReasonDecimation = zovizid_api_Update_Ctrl_Decimation;
constexpr uint32_t kReasonBiasT = zovizid_api_Update_Rsp1a_BiasTControl;

// The emulator's counter pattern: stream byte k is k mod 250.
int16_t expectedSample(uint64_t byteIndex) { return static_cast<int16_t>(((byteIndex % 250) << 8) - 32640); }

// Every block follows the one before it in sample numbers; only the first has reset.
void expectContinuous(const std::vector<Block>& blocks) {
    for (size_t b = 0; b < blocks.size(); ++b) {
        EXPECT_EQ(blocks[b].reset, b == 0 ? 1 : 0) << "block " << b;
        if (b == 0) continue;
        EXPECT_EQ(blocks[b].params.firstSampleNum,
                  blocks[b - 1].params.firstSampleNum + blocks[b - 1].params.numSamples)
            << "block " << b;
    }
}

TEST(RtlSdrStream, BlocksAreTheDongleBytesAsInt16NumberedFromZero) {
    DriverRig rig;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(12));
    EXPECT_EQ(rig.usb.lastLength.load(), 98'304) << "about 20 ms per transfer at 2.4 MHz";
    EXPECT_EQ(rig.sink.starts.load(), 1);
    const auto blocks = rig.sink.blocks();
    EXPECT_EQ(blocks[0].params.firstSampleNum, 0u);
    expectContinuous(blocks);
    for (const Block& block : blocks) {
        ASSERT_EQ(block.params.numSamples, 8064u);
        for (uint32_t k = 0; k < block.params.numSamples; ++k) {
            const uint64_t n = block.params.firstSampleNum + k;
            ASSERT_EQ(block.i[k], expectedSample(2 * n)) << "sample " << n;
            ASSERT_EQ(block.q[k], expectedSample(2 * n + 1)) << "sample " << n;
        }
    }
}

TEST(RtlSdrStream, UpdatesAreReportedOnceAndTheNumberingGoesOn) {
    DriverRig rig;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(3));

    rig.params.dev.fsFreq.fsHz = 1e6;
    ASSERT_EQ(rig.device->update(1, kReasonFs, 0), zovizid_api_Success);
    size_t seen = rig.sink.count();
    ASSERT_TRUE(rig.sink.waitFor(seen + 3));

    rig.tunerA().ctrlParams.decimation = {1, 4, 0};
    ASSERT_EQ(rig.device->update(1, kReasonDecimation, 0), zovizid_api_Success);
    seen = rig.sink.count();
    ASSERT_TRUE(rig.sink.waitFor(seen + 4));

    rig.params.dev.fsFreq.fsHz = 250e3;
    rig.tunerA().ctrlParams.decimation = {0, 1, 0};
    ASSERT_EQ(rig.device->update(1, kReasonFs | kReasonDecimation, 0), zovizid_api_Success);
    seen = rig.sink.count();
    ASSERT_TRUE(rig.sink.waitFor(seen + 2));

    const auto blocks = rig.sink.blocks();
    expectContinuous(blocks);
    int fsChanged = 0;
    for (const Block& b : blocks) {
        fsChanged += b.params.fsChanged;
        EXPECT_EQ(b.params.grChanged, 0);
        EXPECT_EQ(b.params.rfChanged, 0);
        // 8064 or 2016 samples, by 4 or not; a block made while an update
        // runs may meet the new rate with the old decimation.
        EXPECT_TRUE(b.params.numSamples == 8064 || b.params.numSamples == 2016 || b.params.numSamples == 504)
            << b.params.numSamples;
    }
    EXPECT_EQ(fsChanged, 2) << "one block per Fs update";
    EXPECT_EQ(blocks.back().params.numSamples, 2016u) << "250 kHz: the short blocks";
    bool decimated = false;
    for (const Block& b : blocks) decimated |= b.params.numSamples == 2016 && b.params.fsChanged == 0;
    EXPECT_TRUE(decimated) << "8064 samples decimated by 4";
}

// A block dropped for want of a sink buffer must not take the reset (or
// the change flags) with it.
// Below 900 kHz the blocks are of 2016 samples. Held: tuner writes from the
// R820T's LNA register, the gain step's, after the rate took effect.
TEST(RtlSdrStream, TheFirstBlockAtANewRateIsFlaggedWhileTheUpdateGoesOn) {
    DriverRig rig;
    rig.tunerA().tunerParams.gain.LNAstate = 5;
    vs_sim::RtlDongle& dongle = *rig.dongle.dongle;
    device::test::checkTheFirstBlockAtANewRateIsFlagged(
        rig, 250e3, kReasonFs | kReasonGain, 2016,
        [&] {
            vs_sim::DongleFaults held;
            held.holdControl = true;
            held.heldTunerRegister = 0x05;
            dongle.setDongleFaults(held);
        },
        [&] { dongle.waitHeldControls(1); }, [&] { dongle.releaseControl(); });
}

TEST(RtlSdrStream, TheResetWaitsForTheFirstDeliveredBlock) {
    DriverRig rig;
    rig.sink.refuse = true;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    rig.tunerA().tunerParams.gain.LNAstate = 5;
    ASSERT_EQ(rig.device->update(1, kReasonGain, 0), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitForRefusals(3));  // blocks are being dropped
    rig.sink.refuse = false;
    ASSERT_TRUE(rig.sink.waitFor(2));
    const auto blocks = rig.sink.blocks();
    EXPECT_EQ(blocks[0].reset, 1);
    EXPECT_EQ(blocks[0].params.grChanged, 1);
    EXPECT_GT(blocks[0].params.firstSampleNum, 0u) << "the dropped blocks are counted";
    EXPECT_EQ(blocks[1].reset, 0);
    EXPECT_EQ(blocks[1].params.grChanged, 0);
}

// A block made from the old run's bytes while the device is stopped, started
// again and updated is given back; the new run's reset, its update's change
// flag and its numbering from 0 go to the first block it delivers.
TEST(RtlSdrStream, ABlockFromBeforeARestartLeavesTheNewRunItsFlags) {
    DriverRig rig;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(2));
    rig.sink.holdNext();
    ASSERT_TRUE(rig.sink.waitHeld());  // the stream thread is inside a block of the first run
    ASSERT_EQ(rig.device->uninit(), zovizid_api_Success);
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    rig.params.dev.fsFreq.fsHz = 2e6;
    ASSERT_EQ(rig.device->update(1, kReasonFs, 0), zovizid_api_Success);
    const size_t before = rig.sink.count();
    const int abandonedBefore = rig.sink.abandoned.load();
    rig.sink.release();
    ASSERT_TRUE(rig.sink.waitFor(before + 2));

    EXPECT_EQ(rig.sink.abandoned.load(), abandonedBefore + 1) << "the stale block is given back";
    const auto blocks = rig.sink.blocks();
    const Block& first = blocks[before];
    EXPECT_EQ(first.reset, 1);
    EXPECT_EQ(first.params.fsChanged, 1);
    EXPECT_EQ(first.params.firstSampleNum, 0u);
    EXPECT_EQ(blocks[before + 1].reset, 0);
    EXPECT_EQ(blocks[before + 1].params.fsChanged, 0);
    EXPECT_EQ(blocks[before + 1].params.firstSampleNum, first.params.numSamples);
}

TEST(RtlSdrStream, NoBlockOfARunReachesTheSinkAfterItsUninit) {
    DriverRig rig;
    device::test::checkNoBlockOfARunReachesTheSinkAfterItsUninit(rig);
}

// Odd and short completions and failed transfers: an I never becomes a Q.
TEST(RtlSdrStream, OddShortAndFailedCompletionsKeepThePairs) {
    struct Case {
        const char* what;
        vs_sim::SimFaults faults;
        bool continuous;  // no stream byte lost: the blocks are the stream itself
    };
    vs_sim::SimFaults oddShort;
    oddShort.shortBulkEvery = 2;
    oddShort.shortBulkBytes = 1001;
    vs_sim::SimFaults errors = oddShort;
    errors.errorEvery = 5;  // fails before any byte moved
    vs_sim::SimFaults timeouts = oddShort;
    timeouts.timeoutEvery = 3;  // 1001 bytes moved, then the transfer failed
    const Case cases[] = {
        {"odd short completions", oddShort, true},
        {"and error statuses", errors, true},
        {"and failed transfers that moved an odd count", timeouts, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverRig rig;
        rig.dongle.dongle->setFaults(c.faults);
        rig.startStreaming();
        ASSERT_EQ(rig.device->init(), zovizid_api_Success);
        ASSERT_TRUE(rig.sink.waitFor(40));  // a dozen transfers or more
        for (const Block& block : rig.sink.blocks()) {
            for (uint32_t k = 0; k < block.params.numSamples; ++k) {
                const int i = (block.i[k] + 32640) >> 8;
                const int q = (block.q[k] + 32640) >> 8;
                ASSERT_EQ(i % 2, 0) << "an I from a Q byte";
                ASSERT_EQ(q, i + 1) << "a pair split";
                if (c.continuous) {
                    ASSERT_EQ(block.i[k], expectedSample(2 * (block.params.firstSampleNum + k)));
                }
            }
        }
    }
}

TEST(RtlSdrDevice, SampleRatesOutsideTheRangesAreRefusedAndLogged) {
    struct Case {
        double fsHz;
        zovizid_api_ErrT result;
    };
    const Case cases[] = {{225'000, zovizid_api_OutOfRange},   {3'200'001, zovizid_api_OutOfRange},
                          {300'001, zovizid_api_OutOfRange},   {225'001, zovizid_api_Success},
                          {300'000, zovizid_api_Success},      {900'001, zovizid_api_Success},
                          {3'200'000, zovizid_api_Success}};
    for (const Case& c : cases) {
        DriverRig rig;
        rig.params.dev.fsFreq.fsHz = c.fsHz;
        EXPECT_EQ(rig.device->init(), c.result) << c.fsHz;
        char line[128];
        std::snprintf(line, sizeof line, "sample rate %.0f Hz not supported (225001 - 300000, 900001 - 3200000)",
                      c.fsHz);
        EXPECT_EQ(rig.log.count(line), c.result == zovizid_api_Success ? 0 : 1) << c.fsHz;
    }
}

TEST(RtlSdrDevice, OperationsOutOfOrderAndFailedBringUp) {
    DriverRig rig;
    EXPECT_EQ(rig.device->update(1, kReasonGain, 0), zovizid_api_NotInitialised);
    EXPECT_EQ(rig.device->uninit(), zovizid_api_NotInitialised);
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    EXPECT_EQ(rig.device->init(), zovizid_api_AlreadyInitialised);
    rig.tunerA().tunerParams.rfFreq.rfHz = -1.0;
    EXPECT_EQ(rig.device->update(1, zovizid_api_Update_Tuner_Frf, 0), zovizid_api_OutOfRange);
    EXPECT_EQ(rig.device->uninit(), zovizid_api_Success);

    DriverRig dead;
    vs_sim::SimFaults f;
    f.failRequest = 0;
    dead.dongle.dongle->setFaults(f);
    EXPECT_EQ(dead.device->init(), zovizid_api_HwError);
    EXPECT_EQ(dead.log.count("RTL2832U not answering"), 1);
    f.failRequest = -1;
    dead.dongle.dongle->setFaults(f);
    EXPECT_EQ(dead.device->init(), zovizid_api_HwError) << "a failed bring-up is not tried again";
    EXPECT_EQ(dead.log.count("RTL2832U not answering"), 1);
}

TEST(RtlSdrDevice, NoTransferSubmittedFailsInit) {
    DriverRig rig;
    rig.usb.refuseSubmits = true;
    EXPECT_EQ(rig.device->init(), zovizid_api_HwError);
    EXPECT_EQ(rig.log.count("bulk transfers could not be submitted"), 1);
}

// A failed RF step leaves the earlier steps applied, and their changes are
// still reported with the next block.
TEST(RtlSdrDevice, AFailedUpdateStillReportsWhatTookEffect) {
    DriverRig rig;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(2));
    rig.params.dev.fsFreq.fsHz = 2e6;
    rig.tunerA().tunerParams.rfFreq.rfHz = 5e9;
    EXPECT_EQ(rig.device->update(1, kReasonFs | zovizid_api_Update_Tuner_Frf, 0), zovizid_api_OutOfRange);
    const size_t seen = rig.sink.count();
    ASSERT_TRUE(rig.sink.waitFor(seen + 3));
    int fsChanged = 0;
    for (const Block& b : rig.sink.blocks()) fsChanged += b.params.fsChanged;
    EXPECT_EQ(fsChanged, 1);
    EXPECT_NEAR(rig.device->statusSnapshot().fsHz, 2e6, 0.1);
}

TEST(RtlSdrStatusTest, DescribesTheOpenDongleAndItsSerial) {
    const vs_sim::SimTuner r828d = vs_sim::SimTuner::R828D;
    DriverRig rig("BLOG-V4", &r828d, "00000001-1-5");
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    const RtlSdrStatus s = rtlSdrStatusOf(*rig.device);
    EXPECT_TRUE(s.open);
    EXPECT_EQ(s.serial, "00000001-1-5");
    EXPECT_EQ(s.tuner, static_cast<int>(TunerType::R828D));
    EXPECT_EQ(s.tunerName, "Rafael Micro R828D");
    EXPECT_EQ(s.deviceName, "Generic RTL2832U OEM");
    EXPECT_STREQ(s.manufacturer, "RTLSDRBlog");
    EXPECT_STREQ(s.product, "Blog V4");
    EXPECT_TRUE(s.blogV4);
    EXPECT_FALSE(s.blogV4L);
    EXPECT_TRUE(s.upconverter);
    EXPECT_EQ(s.numGains, 29);
    EXPECT_EQ(s.gainsTenthDb[28], 496);
    EXPECT_EQ(s.tunerMinHz, 24e6);
    EXPECT_EQ(s.tunerMaxHz, 1766e6);
    EXPECT_EQ(s.minHz, 500e3);
    EXPECT_EQ(s.fsHz, 2.4e6);
    EXPECT_EQ(rig.log.count("RTLSDRBlog Blog V4, Rafael Micro R828D, 29 gain steps"), 1);
    rig.device.reset();
    const RtlSdrStatus none{};  // what stands for no dongle
    EXPECT_FALSE(none.open);
    EXPECT_EQ(none.tunerName, "");
    EXPECT_EQ(none.maxFsHz, 3.2e6);
    EXPECT_EQ(none.maxStableFsHz, 2.4e6);
}

// The status never waits for a control operation: while one holds the
// device, the last record comes back.
TEST(RtlSdrStatusTest, ASlowInitAnswersFromTheCache) {
    DriverRig rig;
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_EQ(rtlSdrStatusOf(*rig.device).fsHz, 2.4e6);
    ASSERT_EQ(rig.device->uninit(), zovizid_api_Success);

    rig.params.dev.fsFreq.fsHz = 1e6;
    rig.dongle.dongle->setDongleFaults({true});
    auto init = std::async(std::launch::async, [&] { return rig.device->init(); });
    {
        vs_test::HangGuard guard("init's control transfer did not reach the dongle");
        rig.dongle.dongle->waitHeldControls(1);
    }
    auto status = std::async(std::launch::async, [&] { return rtlSdrStatusOf(*rig.device); });
    const bool answered = status.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    rig.dongle.dongle->releaseControl();
    ASSERT_TRUE(answered) << "the status waited for init";
    EXPECT_EQ(status.get().fsHz, 2.4e6) << "the cached record";
    EXPECT_EQ(vs_test::getWithin(init, "init did not return once the dongle answered"), zovizid_api_Success);
    EXPECT_NEAR(rtlSdrStatusOf(*rig.device).fsHz, 1e6, 0.1);
}

TEST(RtlSdrAgc, ClippingStepsTheGainDownButNotInDirectSamplingNorWhileBusy) {
    vs_sim::DongleSignal clipped{vs_sim::DongleSignal::Tone};
    clipped.clipFraction = 0.5;
    {
        DriverRig rig;
        rig.dongle.dongle->setSignal(clipped);
        rig.tunerA().ctrlParams.agc.enable = 1;
        rig.startStreaming();
        ASSERT_EQ(rig.device->init(), zovizid_api_Success);
        // The first clipped block steps down at once by 18 dB: index 28 to 16.
        std::vector<RecordingEvents::Event> events;
        for (int k = 0; k < 2000 && events.empty(); ++k) {
            ASSERT_TRUE(rig.sink.waitFor(rig.sink.count() + 1));
            events = rig.events.take();
        }
        ASSERT_FALSE(events.empty());
        EXPECT_NEAR(events[0].gainDb, 29.7, 1e-9);
        EXPECT_EQ(events[0].tuner, zovizid_api_Tuner_A);
    }
    {
        DriverRig rig;
        rig.dongle.dongle->setSignal(clipped);
        rig.tunerA().ctrlParams.agc.enable = 1;
        rig.tunerA().tunerParams.rfFreq.rfHz = 10e6;  // below the R820T's range: Q-input direct sampling
        rig.startStreaming();
        ASSERT_EQ(rig.device->init(), zovizid_api_Success);
        ASSERT_TRUE(rig.sink.waitFor(60));
        EXPECT_TRUE(rig.events.take().empty());
        EXPECT_EQ(rig.device->statusSnapshot().directSamplingActive, 2);
    }
    {
        DriverRig rig;
        rig.tunerA().ctrlParams.agc.enable = 1;
        rig.startStreaming();
        ASSERT_EQ(rig.device->init(), zovizid_api_Success);
        ASSERT_TRUE(rig.sink.waitFor(2));
        // A control operation holds the device while the clipping starts.
        rig.dongle.dongle->setDongleFaults({true});
        auto update = std::async(std::launch::async, [&] { return rig.device->update(1, kReasonBiasT, 0); });
        {
            vs_test::HangGuard guard("the update's control transfer did not reach the dongle");
            rig.dongle.dongle->waitHeldControls(1);
        }
        rig.dongle.dongle->setSignal(clipped);
        const size_t seen = rig.sink.count();
        ASSERT_TRUE(rig.sink.waitFor(seen + 60));
        const auto events = rig.events.take();
        rig.dongle.dongle->releaseControl();
        EXPECT_EQ(vs_test::getWithin(update, "the update did not return once the dongle answered"),
                  zovizid_api_Success);
        EXPECT_TRUE(events.empty()) << "no step while the device is busy";
    }
}

// Found as a fault (a data race under ThreadSanitizer): the AGC wrote the
// record's gain on the stream thread, and its gain event read it, as plain
// fields, while the caller read and wrote them as the ZUD drivers share
// them, as single atomics.
TEST(RtlSdrAgc, TheGainStepsShareTheRecordAsTheCallerDoes) {
    vs_sim::DongleSignal clipped{vs_sim::DongleSignal::Tone};
    clipped.clipFraction = 0.5;
    DriverRig rig;
    rig.tunerA().ctrlParams.agc.enable = 1;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(2));
    std::atomic<bool> done{false};
    std::atomic<float> lastSeen{0.0f};
    // The caller, as a page's receiver does while the stream runs.
    std::thread caller([&] {
        while (!done.load()) {
            const zovizid_api_RxChannelParamsT record = loadTunerRecord(rig.tunerA());
            lastSeen.store(record.tunerParams.gain.gainVals.curr);
            storeShared(rig.tunerA().tunerParams.gain.gRdB, record.tunerParams.gain.gRdB);
        }
    });
    rig.dongle.dongle->setSignal(clipped);
    std::vector<RecordingEvents::Event> events;
    for (int k = 0; k < 2000 && events.empty(); ++k) {
        ASSERT_TRUE(rig.sink.waitFor(rig.sink.count() + 1));
        events = rig.events.take();
    }
    done.store(true);
    caller.join();
    rig.stopStreaming();
    for (const RecordingEvents::Event& e : rig.events.take()) events.push_back(e);
    ASSERT_FALSE(events.empty());
    EXPECT_NEAR(events[0].gainDb, 29.7, 1e-9);
    // The record holds the gain of the last step.
    EXPECT_FLOAT_EQ(loadShared(rig.tunerA().tunerParams.gain.gainVals.curr),
                    static_cast<float>(events.back().gainDb));
}

TEST(RtlSdrFaults, UnplugStopsTheResubmissions) {
    DriverRig rig;
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(3));
    rig.dongle.bus.unplug(rig.dongle.dongle);
    // Every transfer completes once with "no device" and none goes out again.
    ASSERT_TRUE(eventually([&] { return rig.dongle.bus.pendingCount() == 0; }));
    const int submits = rig.usb.submits.load();
    EXPECT_EQ(rig.device->uninit(), zovizid_api_Success);
    EXPECT_EQ(rig.usb.submits.load(), submits);
    EXPECT_EQ(rig.log.count("transfers still in flight"), 0);
}

// Transfers whose cancellation never completes are left to complete later,
// after the driver is gone, into memory that is still theirs.
TEST(RtlSdrFaults, ATransferThatNeverCompletesIsAbandonedSafely) {
    DriverRig rig;
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    vs_sim::SimFaults f;
    f.holdCancelled = true;
    rig.dongle.dongle->setFaults(f);
    EXPECT_EQ(rig.device->uninit(), zovizid_api_Success);
    EXPECT_EQ(rig.log.count("transfers still in flight"), 1);
    EXPECT_GT(common::releaseFinishedTransferRuns(), 0);
    rig.device.reset();
    rig.dongle.bus.releaseHeld();
    ASSERT_TRUE(eventually([&] { return rig.dongle.bus.pendingCount() == 0; }));
    EXPECT_EQ(common::releaseFinishedTransferRuns(), 0);
}

TEST(RtlSdrThreads, CyclesWithStatusReadsFromAnotherThread) {
    DriverRig rig;
    rig.startStreaming();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) (void)rtlSdrStatusOf(*rig.device);
    });
    for (int cycle = 0; cycle < 4; ++cycle) {
        ASSERT_EQ(rig.device->init(), zovizid_api_Success);
        rig.tunerA().tunerParams.gain.LNAstate = static_cast<unsigned char>(cycle);
        ASSERT_EQ(rig.device->update(1, kReasonGain, 0), zovizid_api_Success);
        rig.params.dev.fsFreq.fsHz = cycle % 2 ? 2.4e6 : 1.2e6;
        ASSERT_EQ(rig.device->update(1, kReasonFs, 0), zovizid_api_Success);
        ASSERT_TRUE(rig.sink.waitFor(rig.sink.count() + 1));
        ASSERT_EQ(rig.device->uninit(), zovizid_api_Success);
    }
    done = true;
    reader.join();
}

}  // namespace
}  // namespace zovizid::device::rtlsdr::test
