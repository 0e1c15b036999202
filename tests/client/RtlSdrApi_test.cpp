// RTL-SDR dongles through the receiver API only: the service over the
// emulated bus with emulated dongles, the client through the zovizid_api_
// calls, and the status the server reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "client/RtlApiStack.h"

namespace {

using namespace zovizid;
using vs_rtl_api::ApiStack;
using vs_rtl_api::Delivered;

// Checks RTL-SDR dongles by comparing what the receiver API delivers (device list, sample blocks,
// gain and removal events) with the emulated dongle's known signal and with the service's status
// and log. Every test follows one order: plug the dongles, start the service and open the API,
// select a device, Init, then change parameters and call Update. Callbacks fill the shared
// recorder from another thread, so tests wait on it or hold its mutex while reading. The ApiStack
// destructor ends the stream and closes the API, even after a failed assertion.
class RtlSdrApiTest : public ::testing::Test, public ApiStack {};

TEST_F(RtlSdrApiTest, ListsDonglesAndTellsTwoSharingASerialApart) {
    plug("RTL-SDR", "00000001", 1);
    plug("RTL-SDR", "00000001", 2);
    plug("BLOG-V4", "00000002", 3);
    start();
    const auto devices = list();
    ASSERT_EQ(devices.size(), 3u);
    std::vector<std::string> serials;
    for (const auto& d : devices) {
        EXPECT_EQ(d.hwVer, ZOVIZID_API_RTLSDR_ID);
        serials.push_back(d.SerNo);
    }
    EXPECT_EQ(serials[0], "00000001");
    EXPECT_NE(serials[1], serials[0]);
    // rfind from position 0 is a prefix test: the second dongle's serial is made distinct by
    // extending the shared one, so it stays recognisable.
    EXPECT_EQ(serials[1].rfind("00000001", 0), 0u) << serials[1];
    EXPECT_EQ(serials[2], "00000002");
}

TEST_F(RtlSdrApiTest, StreamsTheDongleBytesAndReportsUpdatesOnTheBlocks) {
    plug("RTL-SDR", "00000001");
    start();
    ASSERT_NE(select(), nullptr);
    init();
    waitBlocks(4);
    {
        // New blocks can move the vector's storage, so references into it need the lock; the scope
        // ends before the next wait, which takes the same mutex.
        std::lock_guard<std::mutex> lock(recorder.mutex);
        const Delivered& first = recorder.blocks[0];
        EXPECT_EQ(first.params.firstSampleNum, 0u);
        EXPECT_EQ(first.reset, 1u);
        // Four blocks stay below kKeep, so their samples were recorded and not just their
        // parameters.
        for (size_t b = 0; b < 4; ++b) {
            const Delivered& d = recorder.blocks[b];
            ASSERT_EQ(d.params.numSamples, 8064u);
            for (uint32_t k = 0; k < d.params.numSamples; ++k) {
                const uint64_t n = d.params.firstSampleNum + k;
                ASSERT_EQ(d.i[k], static_cast<int16_t>((((2 * n) % 250) << 8) - 32640)) << n;
                ASSERT_EQ(d.q[k], static_cast<int16_t>((((2 * n + 1) % 250) << 8) - 32640)) << n;
            }
        }
    }

    // Blocks already on their way still come first: wait for the ones that show the change.
    auto any = [&](const std::function<bool(const Delivered&)>& match) {
        // The search covers every block recorded so far, so a change that arrived before the wait
        // began still counts. waitFor holds the mutex while the predicate runs.
        return recorder.waitFor([&] { return std::any_of(recorder.blocks.begin(), recorder.blocks.end(), match); });
    };
    params->devParams->fsFreq.fsHz = 1e6;
    ASSERT_EQ(update(zovizid_api_Update_Dev_Fs), zovizid_api_Success);
    ASSERT_TRUE(any([](const Delivered& d) { return d.params.fsChanged != 0; }));
    params->rxChannelA->ctrlParams.decimation = {1, 4, 0};
    ASSERT_EQ(update(zovizid_api_Update_Ctrl_Decimation), zovizid_api_Success);
    ASSERT_TRUE(any([](const Delivered& d) { return d.params.numSamples == 2016; }));
    // Two more blocks after the first decimated one (8064 / 4 = 2016 samples) make the last two
    // both decimated for the checks at the end.
    waitBlocks(2);

    std::lock_guard<std::mutex> lock(recorder.mutex);
    const auto& blocks = recorder.blocks;
    int fsChanged = 0;
    // Starts at 1 because block 0 carries the reset. Numbering counts delivered samples, so after
    // decimation it advances by 2016 per block, with no gap at either change.
    for (size_t b = 1; b < blocks.size(); ++b) {
        EXPECT_EQ(blocks[b].reset, 0u) << b;
        EXPECT_EQ(blocks[b].params.firstSampleNum, blocks[b - 1].params.firstSampleNum + blocks[b - 1].params.numSamples)
            << b;
        // Summing the flags proves that the rate change is marked on a single block.
        fsChanged += blocks[b].params.fsChanged;
    }
    EXPECT_EQ(fsChanged, 1);
    EXPECT_EQ(blocks.back().params.numSamples, 2016u) << "decimated by 4";
    EXPECT_EQ(blocks[blocks.size() - 2].params.numSamples, 2016u);
}

TEST(RtlSdrApi, DirectSamplingFollowsTheTunerTheBoardAndTheOption) {
    struct Case {
        const char* row;
        int option;
        double rfHz;
        int mode;
    };
    const Case cases[] = {
        {"RTL-SDR", -1, 10e6, 2},       // below the R820T's range: Q input
        {"RTL-SDR", -1, 100e6, 0},
        {"RTL-SDR", 1, 100e6, 1},       // the option wins over the frequency
        {"BLOG-V4", -1, 10e6, 0},       // its up-converter takes HF
        {"RTL-NOTUNER", 0, 100e6, 1},   // without a tuner always direct
        {"RTL-NOTUNER", 2, 100e6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        SCOPED_TRACE(c.rfHz);
        // A new bus, service and client for each case, so no mode or option carries over from the
        // previous one.
        ApiStack s;
        s.plug(c.row, "00000009");
        s.start();
        ASSERT_NE(s.select(2.4e6, c.rfHz), nullptr);
        // The option needs a selected device, and it is set before Init so that the stream already
        // starts in the expected mode.
        s.setDirectSampling(c.option);
        s.init();
        s.waitBlocks(1);
        EXPECT_EQ(s.status().directSamplingActive, c.mode);
        zovizid_api_Uninit(s.device.dev);
        zovizid_api_ReleaseDevice(&s.device);
    }
}

TEST_F(RtlSdrApiTest, DirectSamplingSwitchesAtAnyUpdate) {
    plug("RTL-SDR", "00000001");
    start();
    ASSERT_NE(select(2.4e6, 10e6), nullptr);
    init();
    EXPECT_EQ(status().directSamplingActive, 2);
    EXPECT_EQ(log.count("direct sampling on, Q input"), 1);
    params->rxChannelA->tunerParams.rfFreq.rfHz = 100e6;
    ASSERT_EQ(update(zovizid_api_Update_Tuner_Frf), zovizid_api_Success);
    // Read without waiting: the switch must be complete when Update returns.
    EXPECT_EQ(status().directSamplingActive, 0);
    EXPECT_EQ(log.count("direct sampling off"), 1);
    // The server changes the option: a gain-only update switches the mode.
    setDirectSampling(1);
    ASSERT_EQ(update(zovizid_api_Update_Tuner_Gr), zovizid_api_Success);
    EXPECT_EQ(status().directSamplingActive, 1);
    EXPECT_EQ(log.count("direct sampling on, I input"), 1);
    waitBlocks(1);
    zovizid_api_Uninit(device.dev);
    zovizid_api_ReleaseDevice(&device);
}

TEST_F(RtlSdrApiTest, GainsComeFromTheTopOfTheTunersList) {
    plug("RTL-SDR", "00000001");
    start();
    zovizid_api_RxChannelParamsT* rx = select();
    ASSERT_NE(rx, nullptr);
    init();
    struct Case {
        int lnaState;
        int agc;
        double gainDb;
        bool event;
    };
    // The rows run in order on one stream, so each event depends on the gain left by the row
    // before. LNAstate counts down from the top of the 29 gains: state 3 is index 28 - 3 = 25, or
    // 43.9 dB.
    const Case cases[] = {
        {0, 0, 49.6, false},  // the Init value, so no event
        {3, 0, 43.9, true},
        {3, 0, 43.9, false},  // unchanged: no event
        {40, 0, 0.0, true},   // clamped to the lowest
        {3, 1, 43.9, true},   // AGC on from manual step 3: index 25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lnaState);
        {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            // Cleared before the update, so that the first event found afterwards belongs to this
            // row.
            recorder.gainEvents.clear();
        }
        rx->tunerParams.gain.LNAstate = static_cast<unsigned char>(c.lnaState);
        rx->ctrlParams.agc.enable = c.agc;
        ASSERT_EQ(update(zovizid_api_Update_Tuner_Gr | zovizid_api_Update_Ctrl_Agc), zovizid_api_Success);
        const auto now = status();
        EXPECT_NEAR(now.gainDb, c.gainDb, 1e-9);
        EXPECT_EQ(now.tunerAgc, c.agc != 0);
        // Update also writes the resulting gain and its limits back into the caller's parameters.
        EXPECT_NEAR(rx->tunerParams.gain.gainVals.curr, c.gainDb, 1e-5);
        EXPECT_NEAR(rx->tunerParams.gain.gainVals.max, 49.6, 1e-5);
        EXPECT_NEAR(rx->tunerParams.gain.gainVals.min, 0.0, 1e-5);
        if (c.event) {
            ASSERT_TRUE(recorder.waitFor([&] { return !recorder.gainEvents.empty(); }));
            std::lock_guard<std::mutex> lock(recorder.mutex);
            EXPECT_NEAR(recorder.gainEvents[0], c.gainDb, 1e-9);
        }
    }
    zovizid_api_Uninit(device.dev);
    zovizid_api_ReleaseDevice(&device);
}

TEST_F(RtlSdrApiTest, UnplugWhileStreamingIsReportedOnceAndNothingIsResubmitted) {
    auto dongle = plug("RTL-SDR", "00000001");
    start();
    ASSERT_NE(select(), nullptr);
    init();
    waitBlocks(2);
    bus.unplug(dongle);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.removed > 0; }));
    // Every transfer comes back once with "no device" (the bus tells when the
    // last completion has run), and none goes out again.
    EXPECT_TRUE(bus.waitSettled(std::chrono::seconds(20)));
    // Extra watchdog passes give the service the chance to resubmit a transfer or report the
    // removal again; the checks below show that it did neither.
    for (int round = 0; round < 3; ++round) core->watchdogOnce();
    EXPECT_EQ(bus.pendingCount(), 0u);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.removed, 1);
}

}  // namespace
