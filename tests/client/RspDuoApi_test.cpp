// The RSPduo through the receiver API end to end: the listed record as it
// is and with a tuner or mode chosen, what a selection refuses, one tuner
// chosen at selection, and both tuners of dual-tuner mode through the two
// stream callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "service/ServiceCore.h"
#include "client/RunningService.h"
#include "sim/SimUsb.h"
#include "zovizid_api.h"

namespace {

using namespace zovizid;

// Runs a simulated receiver behind a real service and drives it through the public API calls,
// comparing what the API reports with what the emulator holds. Each test opens the API, takes the
// one listed record, edits tuner and mode, and selects it; streaming tests then fetch the
// parameters, start with the three callbacks and wait for blocks. The callbacks get a counter
// object as their context and share it with the waiting test thread through atomics and a
// condition variable. Stop, release and close follow in that order, so the counters outlive the
// stream and the device can be listed again.
struct TunerCounters {
    std::atomic<uint64_t> samplesA{0}, samplesB{0}, blocksA{0}, blocksB{0};
    std::atomic<int> grChangedA{0};
    std::mutex mutex;
    std::condition_variable changed;

    // The counters change outside the mutex, so the empty lock closes a gap: a waiter that has
    // just found its condition false holds the mutex until it sleeps. Without this step the
    // notification could fall between its check and its sleep and be lost.
    void note() {
        { std::lock_guard<std::mutex> lock(mutex); }
        changed.notify_all();
    }
    // Returns the condition's last value, so false means that ten seconds passed without it coming
    // true. The condition runs with the mutex held and must not call note(), which takes the same
    // mutex.
    template <typename F>
    bool waitFor(F done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), done);
    }
    // Counts before calling note(), so that a woken waiter sees the new totals. The sample
    // pointers are not read.
    static void onA(short*, short*, zovizid_api_StreamCbParamsT* p, unsigned n, unsigned, void* c) {
        auto* self = static_cast<TunerCounters*>(c);
        self->samplesA += n;
        ++self->blocksA;
        if (p->grChanged != 0) ++self->grChangedA;
        self->note();
    }
    static void onB(short*, short*, zovizid_api_StreamCbParamsT*, unsigned n, unsigned, void* c) {
        auto* self = static_cast<TunerCounters*>(c);
        self->samplesB += n;
        ++self->blocksB;
        self->note();
    }
    static void onEvent(zovizid_api_EventT, zovizid_api_TunerSelectT, zovizid_api_EventParamsT*, void*) {}
};

// The fixture keeps the emulated receiver at hand, so a test can check the hardware state behind
// an API result.
class RspDuoApiTest : public ::testing::Test {
protected:
    RspDuoApiTest() : bus(0.25), usb(bus) {}
    void SetUp() override {
        rx = bus.plug("RSPduo", "7000AB0001", false);
        ASSERT_TRUE(core.run(usb));
    }
    // Runs before the members are destroyed, so the service stops while the bus and the enumerator
    // it was started with still exist.
    void TearDown() override {
        core.stop();
    }
    // Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
    // returns a value.
    zovizid_api_DeviceT listOne() {
        zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
        unsigned n = 0;
        EXPECT_EQ(zovizid_api_GetDevices(devices, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
        EXPECT_EQ(n, 1u);
        return devices[0];
    }

    // The enumerator is built from the bus, so the bus must be declared first; it is then also
    // destroyed last.
    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    std::shared_ptr<vs_sim::ZudReceiver> rx;
    test::RunningService core;
};

// The mode and tuner a selection runs, from the listed record with the
// fields a caller may change; each one started and streaming.
TEST_F(RspDuoApiTest, TheListedRecordAndEveryModeItOffersSelectAndStream) {
    // With only the tuner chosen, the mode follows from it: tuner 1 with the listed mode 7 becomes
    // single-tuner mode. With nothing chosen, tuner 3 and mode 7 become dual-tuner mode.
    const struct {
        int tuner, mode;  // -1: as listed
        int selectedMode;
        bool tunerB;      // a second stream
        int selectedTuners;  // the emulator's tuner select field
    } cases[] = {
        {-1, -1, zovizid_api_RspDuoMode_Dual_Tuner, true, 3},
        {1, -1, zovizid_api_RspDuoMode_Single_Tuner, false, 1},
        {2, -1, zovizid_api_RspDuoMode_Single_Tuner, false, 2},
        {1, zovizid_api_RspDuoMode_Single_Tuner, zovizid_api_RspDuoMode_Single_Tuner, false, 1},
        {2, zovizid_api_RspDuoMode_Single_Tuner, zovizid_api_RspDuoMode_Single_Tuner, false, 2},
        {3, zovizid_api_RspDuoMode_Dual_Tuner, zovizid_api_RspDuoMode_Dual_Tuner, true, 3},
        {1, zovizid_api_RspDuoMode_Master, zovizid_api_RspDuoMode_Master, false, 1},
        {2, zovizid_api_RspDuoMode_Master, zovizid_api_RspDuoMode_Master, false, 2},
    };
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tuner " << c.tuner << " mode " << c.mode);
        zovizid_api_DeviceT device = listOne();
        EXPECT_EQ(device.tuner, zovizid_api_Tuner_Both);
        // The listed mode is the sum of the modes on offer: single tuner 1, dual tuner 2 and
        // master 4.
        EXPECT_EQ(static_cast<int>(device.rspDuoMode), 7);
        if (c.tuner >= 0) device.tuner = static_cast<zovizid_api_TunerSelectT>(c.tuner);
        if (c.mode >= 0) device.rspDuoMode = static_cast<zovizid_api_RspDuoModeT>(c.mode);
        ASSERT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Success);
        // Selection writes the mode it settled on back into the caller's record, so the first case
        // goes from 7 to 2.
        EXPECT_EQ(static_cast<int>(device.rspDuoMode), c.selectedMode);
        zovizid_api_DeviceParamsT* params = nullptr;
        ASSERT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
        // A channel pointer may be null, so only the channels present are changed. This rx hides
        // the fixture's receiver inside the loop alone.
        for (zovizid_api_RxChannelParamsT* rx : {params->rxChannelA, params->rxChannelB}) {
            if (rx != nullptr) rx->ctrlParams.agc.enable = 0;
        }
        TunerCounters counters;
        zovizid_api_CallbackFnsT fns{&TunerCounters::onA, &TunerCounters::onB, &TunerCounters::onEvent};
        ASSERT_EQ(zovizid_api_Init(device.dev, &fns, &counters), zovizid_api_Success);
        // Stream A carries the only tuner even when that is tuner 2, so blocksA must pass 10 in
        // every case, and blocksB only when both tuners run.
        EXPECT_TRUE(counters.waitFor([&] {
            return counters.blocksA.load() > 10 && (!c.tunerB || counters.blocksB.load() > 10);
        }));
        EXPECT_EQ(rx->selectedTuners(), c.selectedTuners);
        EXPECT_EQ(zovizid_api_Uninit(device.dev), zovizid_api_Success);
        // Checked after the stop, so a block on stream B at any time during the run would show up.
        if (!c.tunerB) {
            EXPECT_EQ(counters.blocksB.load(), 0u);
        }
        // The next round's listing expects exactly one free record, so the device has to be given
        // back here.
        EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
    }
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

// A mode that is neither one of the API's nor the listing's, and a tuner that
// does not fit its mode, are refused before the service hears of them.
TEST_F(RspDuoApiTest, SelectionRefusesModesAndTunersThatDoNotFit) {
    // Modes 3, 5 and 6 each add up two of the offered modes; only the full listed sum 7 or a
    // single mode can be selected. The last three cases have a valid mode but the wrong number of
    // tuners for it.
    const struct {
        int tuner, mode;
        const char* error;
    } cases[] = {
        {3, 3, "device->rspDuoMode 3 is not a zovizid_api_RspDuoModeT"},
        {3, 5, "device->rspDuoMode 5 is not a zovizid_api_RspDuoModeT"},
        {1, 6, "device->rspDuoMode 6 is not a zovizid_api_RspDuoModeT"},
        {3, 15, "device->rspDuoMode 15 is not a zovizid_api_RspDuoModeT"},
        {1, zovizid_api_RspDuoMode_Dual_Tuner, "device->tuner 1 does not fit rspDuoMode 2"},
        {3, zovizid_api_RspDuoMode_Single_Tuner, "device->tuner 3 does not fit rspDuoMode 1"},
        {3, zovizid_api_RspDuoMode_Master, "device->tuner 3 does not fit rspDuoMode 4"},
    };
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        zovizid_api_DeviceT device = listOne();
        device.tuner = static_cast<zovizid_api_TunerSelectT>(c.tuner);
        const int32_t mode = c.mode;
        // Copying the bytes puts a number without an enumerator into the field and avoids a
        // conversion to the enum, which C++ leaves undefined for values outside its range.
        std::memcpy(&device.rspDuoMode, &mode, sizeof mode);
        EXPECT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_InvalidParam);
        EXPECT_EQ(device.dev, nullptr);
        // The refused selection gave no device handle, so the error is asked for with null.
        const zovizid_api_ErrorInfoT* last = zovizid_api_GetLastError(nullptr);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(std::string(last->message), c.error);
        // Nothing was selected: the listed record selects at once.
        zovizid_api_DeviceT listed = listOne();
        ASSERT_EQ(zovizid_api_SelectDevice(&listed), zovizid_api_Success);
        EXPECT_EQ(zovizid_api_ReleaseDevice(&listed), zovizid_api_Success);
    }
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

// Tuner 2 alone is set through channel B's parameters, yet its samples and gain marks arrive at
// the stream A callback.
TEST_F(RspDuoApiTest, SingleTunerOnTunerTwo) {
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    zovizid_api_DeviceT device = listOne();
    EXPECT_EQ(device.hwVer, ZOVIZID_API_RSPDUO_ID);
    device.tuner = zovizid_api_Tuner_B;
    device.rspDuoMode = zovizid_api_RspDuoMode_Single_Tuner;
    ASSERT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Success);
    zovizid_api_DeviceParamsT* params = nullptr;
    ASSERT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
    ASSERT_NE(params->rxChannelB, nullptr);
    // Set before the start, so the tuner must already hold 33 once blocks flow.
    params->rxChannelB->tunerParams.gain.gRdB = 33;
    // Automatic gain control could move the reduction away from the exact values compared below.
    params->rxChannelB->ctrlParams.agc.enable = 0;
    TunerCounters counters;
    zovizid_api_CallbackFnsT fns{&TunerCounters::onA, &TunerCounters::onB, &TunerCounters::onEvent};
    ASSERT_EQ(zovizid_api_Init(device.dev, &fns, &counters), zovizid_api_Success);
    EXPECT_TRUE(counters.waitFor([&] { return counters.blocksA.load() > 10; }));
    EXPECT_EQ(rx->tunerGainReductionDb(2), 33);
    EXPECT_EQ(rx->selectedTuners(), 2);
    params->rxChannelB->tunerParams.gain.gRdB = 44;
    // Changing the field is not enough while streaming; the update names the tuner and the gain
    // reason, and 33 then becomes 44.
    EXPECT_EQ(zovizid_api_Update(device.dev, zovizid_api_Tuner_B, 0x8000, 0), zovizid_api_Success);
    EXPECT_TRUE(counters.waitFor([&] { return counters.grChangedA.load() > 0; }));
    EXPECT_EQ(rx->tunerGainReductionDb(2), 44);
    EXPECT_EQ(zovizid_api_Uninit(device.dev), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

TEST_F(RspDuoApiTest, DualTunerDeliversBothTuners) {
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    zovizid_api_DeviceT device = listOne();
    device.tuner = zovizid_api_Tuner_Both;
    device.rspDuoMode = zovizid_api_RspDuoMode_Dual_Tuner;
    // The rate goes in with the selection and must come back as the device's sampling rate in the
    // parameters.
    device.rspDuoSampleFreq = 6e6;
    ASSERT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Success);
    zovizid_api_DeviceParamsT* params = nullptr;
    ASSERT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
    EXPECT_EQ(params->devParams->fsFreq.fsHz, 6e6);
    TunerCounters counters;
    zovizid_api_CallbackFnsT fns{&TunerCounters::onA, &TunerCounters::onB, &TunerCounters::onEvent};
    ASSERT_EQ(zovizid_api_Init(device.dev, &fns, &counters), zovizid_api_Success);
    // One condition covers both streams, so a single running tuner cannot end the wait
    // successfully.
    EXPECT_TRUE(counters.waitFor([&] { return counters.blocksA.load() > 10 && counters.blocksB.load() > 10; }));
    EXPECT_TRUE(rx->dualStream());
    EXPECT_EQ(zovizid_api_Uninit(device.dev), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

}  // namespace
