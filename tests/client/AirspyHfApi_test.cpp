// The Airspy HF+ through the receiver API only: the service over the
// emulated bus with an emulated receiver, the client through the
// zovizid_api_ calls, and the status the server reads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "client/BoardApiStack.h"
#include "core/device/ModelControls.h"
#include "core/device/common/ModelCatalogue.h"
#include "support/CaptureSink.h"
#include "service/ServiceCore.h"
#include "sim/AirspyHfBoard.h"
#include "sim/SimUsb.h"
#include "zovizid_api.h"

namespace {

using namespace zovizid;

// Takes an emulated receiver through one session: listing, a refused rate, a resampled run, a rate
// change while streaming, two refused changes and the stop. The recorder keeps block parameters
// but no samples, so the stream is judged by block sizes, sample numbers and the fsChanged flag.
// The steps build on one another, and block indexes run on from the first successful init.
constexpr const char* kSerial = "3652C0DE00F1AB42";

struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<zovizid_api_StreamCbParamsT> blocks;
    std::vector<unsigned> resets;

    static void onStream(short*, short*, zovizid_api_StreamCbParamsT* p, unsigned, unsigned reset, void* ctx) {
        auto* self = static_cast<Recorder*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->blocks.push_back(*p);
        self->resets.push_back(reset);
        self->cv.notify_all();
    }
    static void onEvent(zovizid_api_EventT, zovizid_api_TunerSelectT, zovizid_api_EventParamsT*, void*) {}
    bool waitCount(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return blocks.size() >= n; });
    }
    // Returns a copy because the callback may grow the vector at any moment. Nothing is removed,
    // so an index means the same block in a later copy.
    std::vector<zovizid_api_StreamCbParamsT> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks;
    }
};

struct HfApiStack : test::BoardApiStack<vs_sim::AirspyHfBoard, Recorder> {
    HfApiStack() : BoardApiStack(kSerial, vs_sim::AirspyHfKnobs{}, vs_sim::AirspyHfSignal{}, 1.0, 10e6) {}
};

TEST(AirspyHfApi, ListedRunAtTheNextListedRateAndResampled) {
    EXPECT_STREQ(device::usbDeviceName(vs_sim::AirspyHfBoard::kVendorId, vs_sim::AirspyHfBoard::kProductId),
                 "Airspy HF+");
    HfApiStack api;
    const auto devices = api.list();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].hwVer, ZOVIZID_API_AIRSPYHF_ID);
    EXPECT_STREQ(devices[0].SerNo, kSerial);

    // The client answers any refused Init with a failure; the driver's
    // out-of-range is in the log.
    api.select(1e6);
    EXPECT_EQ(api.init(), zovizid_api_Fail);
    EXPECT_EQ(api.log.count("sample rate 1000000 Hz not supported (above 0, up to the device's highest)"), 1);

    api.params->devParams->fsFreq.fsHz = 500e3;
    ASSERT_EQ(api.init(), zovizid_api_Success);
    // 500 kHz is not a device rate here, so the receiver runs at 768 kHz and the service
    // resamples. The status below reports both figures.
    EXPECT_EQ(api.board->sampleRateHz(), 768'000u);
    EXPECT_EQ(api.board->loKhz(), 10'005u);
    ASSERT_TRUE(api.recorder.waitCount(3));
    auto blocks = api.recorder.take();
    EXPECT_EQ(blocks[0].numSamples, 2016u);
    EXPECT_EQ(blocks[0].firstSampleNum, 0u);
    EXPECT_EQ(blocks[1].firstSampleNum, 2016u);
    const device::AirspyHfStatus status = api.core.statusOf(api.device, &device::airspyHfStatusOf);
    EXPECT_TRUE(status.open);
    EXPECT_EQ(status.listedSerial, kSerial);
    EXPECT_STREQ(status.serial, kSerial);
    EXPECT_EQ(status.fsHz, 500e3);
    EXPECT_EQ(status.deviceFsHz, 768e3);

    const size_t seen = blocks.size();
    // Only 0.3 Hz above a listed rate: it has to count as that rate, not as a request for
    // something higher.
    api.params->devParams->fsFreq.fsHz = 768'000.3;
    ASSERT_EQ(api.update(zovizid_api_Update_Dev_Fs), zovizid_api_Success);
    // The first block at the new rate carries fsChanged; it and every later
    // one are 3,072 samples: 768 kHz exactly, no resampling.
    size_t changed = 0;
    // Looks at one new block per pass, starting at index seen, and gives up after 39. Blocks still
    // at the old rate are passed over. Zero can mean "not found" because seen is at least 3.
    for (size_t want = seen + 1; changed == 0 && want < seen + 40; ++want) {
        ASSERT_TRUE(api.recorder.waitCount(want));
        blocks = api.recorder.take();
        if (blocks[want - 1].fsChanged != 0) changed = want - 1;
    }
    ASSERT_NE(changed, 0u) << "fsChanged was reported";
    // Index changed is block number changed + 1, so this count guarantees three blocks at the new
    // rate: with changed at 5, indexes 5, 6 and 7.
    ASSERT_TRUE(api.recorder.waitCount(changed + 3));
    blocks = api.recorder.take();
    for (size_t b = changed; b < blocks.size(); ++b) EXPECT_EQ(blocks[b].numSamples, 3072u) << b;

    // The range excludes zero itself, and 912,001 Hz lies beyond its upper end. Both are refused
    // while streaming, and the stop must still succeed afterwards.
    api.params->devParams->fsFreq.fsHz = 0.0;
    EXPECT_EQ(api.update(zovizid_api_Update_Dev_Fs), zovizid_api_OutOfRange);
    api.params->devParams->fsFreq.fsHz = 912'001.0;
    EXPECT_EQ(api.update(zovizid_api_Update_Dev_Fs), zovizid_api_OutOfRange);
    EXPECT_EQ(zovizid_api_Uninit(api.device.dev), zovizid_api_Success);
}

}  // namespace
