// The RSPdx and VIDodE2 through the receiver API end to end, in one process:
// the service over the emulated bus, the client through the zovizid_api_
// calls only. Each streams at the rates of its stream formats and in HDR
// reception, without a lost sample, at the rate the emulator decodes from
// the driver's clock words, with the emulator's tone where it belongs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "support/StrongestTone.h"
#include "service/ServiceCore.h"
#include "client/RunningService.h"
#include "service/ServiceDevice.h"
#include "sim/SimUsb.h"
#include "zovizid_api.h"

namespace {

using namespace zovizid;

// Counts the stream and keeps a window of it for the tone.
class Stream {
public:
    static constexpr size_t kSkip = 20000;    // samples left to settle
    static constexpr size_t kWindow = 4096;   // samples kept

    static void onStream(short* i, short* q, zovizid_api_StreamCbParamsT* params, unsigned n, unsigned reset,
                         void* context) {
        static_cast<Stream*>(context)->take(i, q, params->firstSampleNum, n, reset != 0);
    }
    static void onEvent(zovizid_api_EventT, zovizid_api_TunerSelectT, zovizid_api_EventParamsT*, void*) {}

    // Waits until the window is full and at least `samples` were delivered.
    bool waitFor(uint64_t samples) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return window_.size() == kWindow && delivered_ >= samples; });
    }
    uint64_t delivered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return delivered_;
    }
    // Jumps of the first sample number that were not whole blocks: samples
    // lost or repeated inside the driver.
    uint64_t misaligned() {
        std::lock_guard<std::mutex> lock(mutex_);
        return misaligned_;
    }
    uint64_t missingBlocks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return missingBlocks_;
    }
    std::vector<std::complex<double>> window() {
        std::lock_guard<std::mutex> lock(mutex_);
        return window_;
    }

private:
    void take(const short* i, const short* q, uint32_t first, unsigned n, bool reset) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const uint32_t delta = first - lastFirst_;
            if (reset) {
                seen_ = 0;
            } else if (seen_ == 1) {
                step_ = delta;
            } else if (seen_ > 1 && delta != step_) {
                if (step_ == 0 || delta % step_ != 0) {
                    ++misaligned_;
                } else {
                    missingBlocks_ += delta / step_ - 1;
                }
            }
            ++seen_;
            lastFirst_ = first;
            for (unsigned k = 0; k < n && window_.size() < kWindow; ++k) {
                if (delivered_ + k >= kSkip) window_.emplace_back(i[k], q[k]);
            }
            delivered_ += n;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    uint64_t delivered_ = 0;
    uint64_t misaligned_ = 0;
    uint64_t missingBlocks_ = 0;
    uint32_t lastFirst_ = 0;
    uint32_t step_ = 0;
    int seen_ = 0;
    std::vector<std::complex<double>> window_;
};

class RspdxApiTest : public ::testing::Test {
protected:
    // Stream time runs at a quarter of real time, so a loaded machine loses
    // no block to the test's own pace.
    RspdxApiTest() : bus(0.25), usb(bus) {}

    void start(const char* model) {
        rx = bus.plug(model, "6000AB0001", false);
        ASSERT_TRUE(core.run(usb));
    }
    void TearDown() override {
        if (core) {
            core.stop();
        }
    }
    // Blocks the service dropped because the client's ring was full.
    uint64_t ringDropped() {
        std::lock_guard<std::recursive_mutex> lock(core->tableMutex());
        const auto& device = core->enumerator().slot(0).device;
        return device ? device->master().dataRing()->dropped() : 0;
    }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    std::shared_ptr<vs_sim::ZudReceiver> rx;
    test::RunningService core;
};

struct StreamCase {
    double fsHz;
    bool hdr;
    double outRateHz;  // of the delivered stream
};

// Normal reception at the three stream formats' rates, and HDR at 1 MHz with
// the emulator's real tone 10 kHz above: the filter bank at 6 MHz, the NCO
// path at 8 and 10 MHz.
TEST_F(RspdxApiTest, StreamsAtEachRateAndInHdr) {
    const StreamCase cases[] = {
        {2e6, false, 2e6}, {8e6, false, 8e6}, {10e6, false, 10e6},
        {6e6, true, 2e6},  {8e6, true, 2e6},  {10e6, true, 2.5e6},
    };
    for (const char* model : {"RSPdx", "VIDodE2"}) {
        SCOPED_TRACE(model);
        ASSERT_NO_FATAL_FAILURE(start(model));
        vs_sim::SimSignal signal;
        signal.hdrToneHz = 1010e3;
        signal.noiseDbfs = -80.0;
        rx->setSignal(signal);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.fsHz << (c.hdr ? " HDR" : ""));
            ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
            zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
            unsigned n = 0;
            ASSERT_EQ(zovizid_api_GetDevices(devices, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
            ASSERT_EQ(n, 1u);
            zovizid_api_DeviceT device = devices[0];
            EXPECT_EQ(device.hwVer, std::string(model) == "RSPdx" ? ZOVIZID_API_RSPDX_ID : ZOVIZID_API_VIDODE2_ID);
            ASSERT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Success);
            zovizid_api_DeviceParamsT* params = nullptr;
            ASSERT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
            params->devParams->fsFreq.fsHz = c.fsHz;
            params->devParams->rspDxParams.hdrEnable = c.hdr ? 1 : 0;
            params->rxChannelA->tunerParams.rfFreq.rfHz = c.hdr ? 1e6 : 100e6;
            params->rxChannelA->rspDxTunerParams.hdrBw = 0;
            params->rxChannelA->ctrlParams.agc.enable = 0;
            Stream stream;
            const uint64_t droppedBefore = ringDropped();
            const uint64_t packetsBefore = rx->packetsSent();
            zovizid_api_CallbackFnsT fns{&Stream::onStream, nullptr, &Stream::onEvent};
            ASSERT_EQ(zovizid_api_Init(device.dev, &fns, &stream), zovizid_api_Success);
            EXPECT_NEAR(rx->programmedSampleRateHz(), c.fsHz, 1.0);
            EXPECT_EQ(rx->registerValue(0x08) & 0x400, c.hdr ? 0x400u : 0u);
            // An eighth of a second of the delivered stream.
            ASSERT_TRUE(stream.waitFor(static_cast<uint64_t>(c.outRateHz / 8)));
            EXPECT_EQ(zovizid_api_Uninit(device.dev), zovizid_api_Success);
            // Converter samples in, samples out: never more than the path's
            // decimation gives (packets still on their way when the stream
            // stopped were sent but not delivered, so fewer is no fault). The
            // tone's place below checks the output rate itself.
            const double in = static_cast<double>(rx->packetsSent() - packetsBefore) *
                              vs_sim::simSamplesPerPacket(rx->payloadFormat());
            EXPECT_LE(static_cast<double>(stream.delivered()) / in, c.outRateHz / c.fsHz * 1.0001);
            EXPECT_EQ(stream.misaligned(), 0u);
            EXPECT_LE(stream.missingBlocks(), ringDropped() - droppedBefore);
            // HDR: the real tone 10 kHz above the HDR frequency; else the
            // emulator's tone 100 kHz above the tuned frequency.
            EXPECT_EQ(vs_test::strongestHz(stream.window(), c.outRateHz, 400, 2), c.hdr ? 10e3 : signal.toneOffsetHz);
            EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Success);
            EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
        }
        TearDown();
        bus.unplug(rx);
    }
}

}  // namespace
