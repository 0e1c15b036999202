// The Airspy through the receiver API only: the service over the emulated
// bus with an emulated board, the client through the zovizid_api_ calls,
// and the status the server reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "client/BoardApiStack.h"
#include "core/device/ModelControls.h"
#include "core/device/common/ModelCatalogue.h"
#include "support/CaptureSink.h"
#include "service/ServiceCore.h"
#include "sim/AirspyBoard.h"
#include "sim/SimUsb.h"
#include "support/ReferencePython.h"
#include "support/TextFile.h"
#include "zovizid_api.h"

namespace {

using namespace zovizid;

// Drives an emulated board through the client calls and checks which device rate serves a
// requested one and what samples reach the caller. The stream callback copies blocks into the
// recorder under its mutex, while the test waits for a count and then works on a copy. The tone
// test runs one signal with packed and with plain transfers, compares the two results exactly,
// then gives a Python model the board's raw samples and the received I/Q to judge frequency and
// image level.
struct Delivered {
    zovizid_api_StreamCbParamsT params;
    unsigned reset;
    std::vector<int16_t> i, q;
};

struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Delivered> blocks;

    static void onStream(short* i, short* q, zovizid_api_StreamCbParamsT* p, unsigned n, unsigned reset, void* ctx) {
        auto* self = static_cast<Recorder*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->blocks.push_back({*p, reset, std::vector<int16_t>(i, i + n), std::vector<int16_t>(q, q + n)});
        self->cv.notify_all();
    }
    static void onEvent(zovizid_api_EventT, zovizid_api_TunerSelectT, zovizid_api_EventParamsT*, void*) {}
    // Counts blocks since the recorder was made, not since the last call, because take() copies
    // without removing. Returns false after 30 seconds, so a dead stream fails the test instead of
    // hanging it.
    bool waitCount(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return blocks.size() >= n; });
    }
    std::vector<Delivered> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks;
    }
};

// The service over its own emulated bus with one board, and the API opened on it.
struct ApiStack : test::BoardApiStack<vs_sim::AirspyBoard, Recorder> {
    explicit ApiStack(const vs_sim::AirspyKnobs& knobs, const vs_sim::AirspySignal& signal = {}, double speed = 1.0)
        : BoardApiStack("AIRSPY SN:9ABCDEF0", knobs, signal, speed, 100e6) {}
};

// A single rate leaves the driver no choice, so a 2 MHz request has to be brought down from 10 MHz
// by a factor of 5. Without packing, 26 joins the refused set, and the run then expects packing()
// to be false.
vs_sim::AirspyKnobs onlyTenMegahertz(bool packing) {
    vs_sim::AirspyKnobs k;
    k.rates = {10'000'000};
    if (!packing) k.refused.insert(26);
    return k;
}

TEST(AirspyApi, ListedAndRunAtTheSmallestRateNotBelowTheAskedOne) {
    EXPECT_STREQ(device::usbDeviceName(vs_sim::AirspyBoard::kVendorId, vs_sim::AirspyBoard::kProductId),
                 "Airspy R2 / Mini");
    ApiStack api({});
    const auto devices = api.list();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].hwVer, ZOVIZID_API_AIRSPY_ID);
    EXPECT_STREQ(devices[0].SerNo, "AIRSPY SN:9ABCDEF0");

    // The client answers any refused Init with a failure; the driver's
    // out-of-range is in the log, and an update returns it as it is.
    api.select(10'000'001);
    EXPECT_EQ(api.init(), zovizid_api_Fail);
    EXPECT_EQ(api.log.count("sample rate 10000001 Hz not supported (10000 - 10000000)"), 1);

    // The refused init leaves the selection usable, so only the rate changes before the retry. 2
    // MHz is served by 2.5 MHz; the 3 MHz asked for later is above that and goes to 10 MHz.
    api.params->devParams->fsFreq.fsHz = 2e6;
    ASSERT_EQ(api.init(), zovizid_api_Success);
    EXPECT_EQ(api.board->sampleRateHz(), 2'500'000u);
    ASSERT_TRUE(api.recorder.waitCount(2));
    const device::AirspyStatus status = api.core.statusOf(api.device, &device::airspyStatusOf);
    EXPECT_TRUE(status.open);
    EXPECT_EQ(status.listedSerial, "AIRSPY SN:9ABCDEF0");
    EXPECT_EQ(status.deviceFsHz, 2.5e6);

    api.params->devParams->fsFreq.fsHz = 3e6;
    ASSERT_EQ(api.update(zovizid_api_Update_Dev_Fs), zovizid_api_Success);
    EXPECT_EQ(api.board->sampleRateHz(), 10'000'000u);
    EXPECT_TRUE(api.board->packing());
    api.params->devParams->fsFreq.fsHz = 10'000'001;
    EXPECT_EQ(api.update(zovizid_api_Update_Dev_Fs), zovizid_api_OutOfRange);
    // The shorter text matches both refusals, the one from init and the one from this update.
    EXPECT_EQ(api.log.count("sample rate 10000001 Hz not supported"), 2);
    EXPECT_EQ(zovizid_api_Uninit(api.device.dev), zovizid_api_Success);
}

// The first blocks of a run at 2 MHz from the only rate, 10 MHz.
std::vector<Delivered> runAtTwoMegahertz(bool packing, const vs_sim::AirspySignal& signal, size_t blocks) {
    // A quarter of real time leaves the stream thread room on a busy machine.
    ApiStack api(onlyTenMegahertz(packing), signal, 0.25);
    api.select(2e6);
    // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and this function
    // returns a vector.
    EXPECT_EQ(api.init(), zovizid_api_Success);
    EXPECT_EQ(api.board->packing(), packing);
    EXPECT_TRUE(api.recorder.waitCount(blocks));
    EXPECT_EQ(zovizid_api_Uninit(api.device.dev), zovizid_api_Success);
    auto got = api.recorder.take();
    // Extra blocks may have arrived before the stream ended. The min only ever shortens: if the
    // wait timed out, the short size stays and fails the caller's size check instead of being
    // padded with empty blocks.
    got.resize(std::min(got.size(), blocks));
    return got;
}

TEST(AirspyApi, ARealToneComesOutWhereTheModelPutsItPlainOrPacked) {
    vs_sim::AirspySignal signal;
    // The offsets differ in sign and in magnitude, so a mirrored spectrum, with peaks at -300 and
    // 700 kHz, cannot pass. Both fit within the 1 MHz either side of zero that a 2 MHz output
    // holds.
    signal.tones = {{300'000.0, 0.25}, {-700'000.0, 0.1}};
    signal.noiseRms = 0.001;
    constexpr size_t kBlocks = 10;
    const auto packed = runAtTwoMegahertz(true, signal, kBlocks);
    const auto plain = runAtTwoMegahertz(false, signal, kBlocks);
    ASSERT_EQ(packed.size(), kBlocks);
    ASSERT_EQ(plain.size(), kBlocks);
    for (size_t b = 0; b < kBlocks; ++b) {
        EXPECT_EQ(packed[b].params.numSamples, 8064u);
        EXPECT_EQ(packed[b].params.firstSampleNum, 8064u * b) << "no block lost";
        EXPECT_TRUE(packed[b].i == plain[b].i && packed[b].q == plain[b].q) << "block " << b;
    }

    // What the model is given: the board's first real samples, as unpacked.
    constexpr size_t kReal = 32'768;
    std::vector<uint16_t> raw(kReal);
    vs_sim::AirspyBoard::generate(signal, 20e6, 0, kReal, raw.data());
    std::vector<int16_t> real(kReal);
    // Centres the 12-bit sample and scales it to 16 bits: 0 becomes -32768, 2048 becomes 0 and
    // 4095 becomes 32752.
    for (size_t k = 0; k < kReal; ++k) real[k] = static_cast<int16_t>((raw[k] - 2048) * 16);
    std::vector<int16_t> iq;
    for (size_t b = 2; b < kBlocks; ++b) {  // past the chain's start
        for (size_t k = 0; k < packed[b].i.size(); ++k) iq.push_back(packed[b].i[k]), iq.push_back(packed[b].q[k]);
    }
    std::ostringstream header;
    // The text line ends at the newline and binary data follows; kReal tells where the real
    // samples stop and the I/Q pairs begin.
    header << "20000000 2000000 " << kReal << " 300000 -700000\n";
    const std::string script = "import sys\nsys.path.insert(0, '" + std::string(VS_SOURCE_DIR) +
                               "/tests/core/device/airspy')\n" +
                               vs_test::readText(std::string(VS_SOURCE_DIR) + "/tests/client/airspy_tone.py");
    const auto run = vs_test::runReferencePython(script, header.str() + vs_test::toBytes(real) + vs_test::toBytes(iq));
    ASSERT_TRUE(run.ok) << run.error;
    std::istringstream lines(run.output);
    for (int tone = 0; tone < 2; ++tone) {
        double predicted = 0, peak = 0, imageDb = 0;
        ASSERT_TRUE(lines >> predicted >> peak >> imageDb) << run.output;
        std::printf("tone %d: model %.0f Hz, output peak %.0f Hz, image %.1f dB\n", tone, predicted, peak, imageDb);
        EXPECT_NEAR(peak, predicted, 100.0) << "sign and place";
        EXPECT_LE(imageDb, -55.0);
    }
}

}  // namespace
