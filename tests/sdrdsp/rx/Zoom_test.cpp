#include "sdrdsp/rx/ReceiverApi.h"
#include "sdrdsp/rx/Receiver.h"
#include "sdrdsp/rx/ZoomEngine.h"

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using rx_test::Engine;

TEST(Zoom, DesignOfTheWorkedExamples) {
    struct Case {
        double rate, span;
        int bins;
        int stages;
        double decimated;
        int fft;
        int halfWidth;
    };
    const Case cases[] = {
        {2e6, 100000, 1000, 3, 250000, 4096, 819},
        {2e6, 2e6, 1024, 0, 2e6, 1024, 512},
        {2e6, 625000, 256, 1, 1e6, 512, 160},          // exactly rate/3.2: one stage
        {2e6, 700000, 256, 0, 2e6, 1024, 179},         // above rate/3.2: none
        {20e6, 100, 64, 16, 20e6 / 65536, 256, 41},    // the deepest cascade
        {10e6, 200e3, 2048, 4, 625000, 8192, 1310},
        {48000, 48000, 32768, 0, 48000, 32768, 16384},
    };
    for (const Case& c : cases) {
        sdrdsp_rx::ZoomEngine z;
        z.configure(c.bins, c.rate, 0.0, c.span);
        EXPECT_EQ(z.stageCount(), c.stages) << c.rate << " " << c.span;
        EXPECT_DOUBLE_EQ(z.decimatedRate(), c.decimated) << c.span;
        EXPECT_EQ(z.fftSize(), c.fft) << c.span;
        EXPECT_EQ(z.halfWidth(), c.halfWidth) << c.span;
        // Every stage keeps the band that folds onto the span below −80 dB.
        for (int s = 0; s < z.stageCount(); ++s) {
            EXPECT_LE(z.stages()[static_cast<std::size_t>(s)].tapCount(), 32);
        }
    }
    sdrdsp_rx::ZoomEngine z;
    z.configure(1000, 2e6, 0.0, 100000);
    EXPECT_DOUBLE_EQ(z.binWidth(), 61.03515625);
    EXPECT_DOUBLE_EQ(2 * z.halfWidth() * z.binWidth(), 99975.5859375);
}

TEST(Zoom, SetZoomArguments) {
    Engine rx = rx_test::makeServerEngine(2e6);
    struct Case {
        unsigned bins;
        double centre, span;
        int result;
    };
    const Case cases[] = {
        {1024, 0, 99, -1},      {1024, 0, 100, 0},     {1024, 0, 2e6 + 1, -1}, {1024, 1e6, 1000, -1},
        {1024, -1e6, 1000, -1}, {63, 0, 1000, -1},     {32769, 0, 1000, -1},   {1024, NAN, 1000, -1},
        {1024, 0, INFINITY, -1}, {64, 999999, 1000, 0}, {32768, 0, 2e6, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sdrdsp_rx_set_zoom(rx.get(), c.bins, c.centre, c.span), c.result)
            << c.bins << " " << c.centre << " " << c.span;
    }
    EXPECT_EQ(sdrdsp_rx_zoom_bins(rx.get()), 32768);
    // Off: span 0, and again on a zoom that is already off.
    EXPECT_EQ(sdrdsp_rx_set_zoom(rx.get(), 0, 0, 0), 0);
    EXPECT_EQ(sdrdsp_rx_zoom_bins(rx.get()), 0);
    EXPECT_EQ(sdrdsp_rx_set_zoom(rx.get(), 0, 0, 0), 0);
}

// A tone lands in the zoom bin of its offset from the zoom centre; the record
// tells where the frame lies. Run with and without stages.
TEST(Zoom, ToneLandsInItsZoomBin) {
    struct Case {
        double rate, centre, span;
        unsigned bins;
        double toneHz;
    };
    const Case cases[] = {
        {2e6, 250000, 100000, 1000, 260000},
        {2e6, 0, 2e6, 1024, -312500},
        {10e6, -1.2e6, 200e3, 2048, -1.23e6},
    };
    for (const Case& c : cases) {
        Engine rx = rx_test::makeServerEngine(c.rate);
        sdrdsp_rx_set_frequency(rx.get(), 100e6, 0.0);
        sdrdsp_rx_set_spectrum(rx.get(), 1024, 25.0f, 1.0f);
        ASSERT_EQ(sdrdsp_rx_set_zoom(rx.get(), c.bins, c.centre, c.span), 0);
        const int bins = sdrdsp_rx_zoom_bins(rx.get());
        const std::size_t count = static_cast<std::size_t>(c.rate / 5);
        const auto tone = rx_test::tone16(count, c.toneHz, c.rate, 0.25);
        ASSERT_EQ(sdrdsp_rx_feed_iq16(rx.get(), tone.i.data(), tone.q.data(), static_cast<int>(count)), 0);
        ASSERT_EQ(sdrdsp_rx_zoom_ready(rx.get()), 1) << c.span;
        std::vector<float> frame(static_cast<std::size_t>(bins));
        sdrdsp_rx_zoom_info info{};
        EXPECT_EQ(sdrdsp_rx_read_zoom(rx.get(), frame.data(), bins, &info), bins);
        EXPECT_EQ(info.bins, bins);
        EXPECT_EQ(info.centre_offset_hz, c.centre);
        EXPECT_EQ(info.tuner_centre_hz, 100e6);
        EXPECT_DOUBLE_EQ(info.span_hz, bins * info.bin_width_hz);
        EXPECT_DOUBLE_EQ(info.bin_width_hz, info.decimated_rate_hz / info.fft_size);
        const double expectedBin = bins / 2.0 + (c.toneHz - c.centre) / info.bin_width_hz;
        EXPECT_NEAR(static_cast<double>(rx_test::peakIndex(frame)), expectedBin, 1.0) << c.span;
        EXPECT_NEAR(frame[rx_test::peakIndex(frame)], 20.0 * std::log10(0.25), 1.0) << c.span;
        // Far from the tone the stages and the window keep the floor low.
        EXPECT_LT(frame[(rx_test::peakIndex(frame) + static_cast<std::size_t>(bins) / 2) % bins], -80.0f);
        EXPECT_EQ(sdrdsp_rx_read_zoom(rx.get(), frame.data(), bins, nullptr), 0);  // read before
    }
}

TEST(Zoom, FirstFrameWaitsForRingSettleAndHop) {
    // 2 MHz, span 100 kHz: decimated rate 250 kHz, F = 4096.
    sdrdsp_rx::ZoomEngine z;
    z.configure(1000, 2e6, 0.0, 100000);
    const std::uint64_t settle = z.settleCount();
    EXPECT_GT(settle, 1u);
    const float fps = 100.0f;  // hop 2500 decimated samples < F
    // Decimated samples arrive one per 8 inputs; feed inputs one block at a time.
    std::vector<float> zeros(8, 0.0f);
    std::uint64_t decimated = 0;
    std::uint64_t firstFrame = 0;
    for (int step = 0; step < 8 * 20000 && firstFrame == 0; ++step) {
        if (z.process(zeros.data(), zeros.data(), 8, fps, 0.5f)) {
            firstFrame = decimated + 1;
        }
        ++decimated;
    }
    // F samples after the settle count, then the hop that was held.
    EXPECT_EQ(firstFrame, settle + 4096);
}

TEST(Zoom, CentreMovesByWholeBins) {
    Engine rx = rx_test::makeServerEngine(2e6);
    sdrdsp_rx_set_spectrum(rx.get(), 1024, 25.0f, 0.5f);
    ASSERT_EQ(sdrdsp_rx_set_zoom(rx.get(), 1000, 0.0, 100000), 0);
    const auto tone = rx_test::tone16(400000, 10000.0, 2e6, 0.25);
    sdrdsp_rx_feed_iq16(rx.get(), tone.i.data(), tone.q.data(), 400000);
    const int bins = sdrdsp_rx_zoom_bins(rx.get());
    std::vector<float> before(static_cast<std::size_t>(bins));
    sdrdsp_rx_zoom_info info{};
    ASSERT_GT(sdrdsp_rx_read_zoom(rx.get(), before.data(), bins, &info), 0);
    const double b = info.bin_width_hz;
    // Less than half a bin: nothing changes, not even the centre.
    ASSERT_EQ(sdrdsp_rx_set_zoom(rx.get(), 1000, 0.4 * b, 100000), 0);
    const auto more = rx_test::tone16(100000, 10000.0, 2e6, 0.25, 0.0, 0.0, 400000);
    sdrdsp_rx_feed_iq16(rx.get(), more.i.data(), more.q.data(), 100000);
    std::vector<float> same(static_cast<std::size_t>(bins));
    ASSERT_GT(sdrdsp_rx_read_zoom(rx.get(), same.data(), bins, &info), 0);
    EXPECT_EQ(info.centre_offset_hz, 0.0);
    // 30 bins: the centre moves onto the grid, the frame stays published, the
    // average is kept (shifted), so the next frame already shows the tone 30
    // bins lower with 30 empty bins refilled at the top edge.
    ASSERT_EQ(sdrdsp_rx_set_zoom(rx.get(), 1000, 30.2 * b, 100000), 0);
    EXPECT_EQ(sdrdsp_rx_read_zoom(rx.get(), same.data(), bins, &info), 0);  // still readable, not new
    EXPECT_EQ(info.bins, bins);
    const auto later = rx_test::tone16(80008, 10000.0, 2e6, 0.25, 0.0, 0.0, 500000);
    sdrdsp_rx_feed_iq16(rx.get(), later.i.data(), later.q.data(), 80008);
    std::vector<float> after(static_cast<std::size_t>(bins));
    ASSERT_GT(sdrdsp_rx_read_zoom(rx.get(), after.data(), bins, &info), 0);
    EXPECT_DOUBLE_EQ(info.centre_offset_hz, 30.0 * b);
    EXPECT_EQ(static_cast<long>(rx_test::peakIndex(after)), static_cast<long>(rx_test::peakIndex(same)) - 30);
    // A move beyond half the span reconfigures and withdraws the frame.
    ASSERT_EQ(sdrdsp_rx_set_zoom(rx.get(), 1000, 80000, 100000), 0);
    EXPECT_EQ(sdrdsp_rx_zoom_ready(rx.get()), 0);
    EXPECT_EQ(sdrdsp_rx_read_zoom(rx.get(), nullptr, 0, &info), 0);
    EXPECT_EQ(info.bins, 0);
}

TEST(Zoom, ReadArgumentsAndSmallCapacity) {
    Engine rx = rx_test::makeServerEngine(2e6);
    sdrdsp_rx_set_zoom(rx.get(), 1024, 0.0, 2e6);
    std::vector<float> iq(2 * 100000, 0.01f);
    sdrdsp_rx_feed_cf32(rx.get(), iq.data(), 100000);
    ASSERT_EQ(sdrdsp_rx_zoom_ready(rx.get()), 1);
    sdrdsp_rx_zoom_info info{};
    std::vector<float> frame(1024);
    EXPECT_EQ(sdrdsp_rx_read_zoom(rx.get(), frame.data(), -1, &info), -1);
    EXPECT_EQ(sdrdsp_rx_read_zoom(rx.get(), nullptr, 5, &info), -1);
    EXPECT_EQ(sdrdsp_rx_read_zoom(rx.get(), frame.data(), 1023, &info), -1);
    EXPECT_EQ(info.bins, 1024);  // the record comes even when the frame does not fit
    EXPECT_EQ(sdrdsp_rx_zoom_ready(rx.get()), 1);
    EXPECT_EQ(sdrdsp_rx_read_zoom(rx.get(), frame.data(), 1024, &info), 1024);
    EXPECT_EQ(sdrdsp_rx_zoom_ready(rx.get()), 0);
    // Spectrum off stops the zoom; switching it on again restarts it.
    sdrdsp_rx_set_spectrum(rx.get(), 1024, 0.0f, 0.4f);
    sdrdsp_rx_feed_cf32(rx.get(), iq.data(), 100000);
    EXPECT_EQ(sdrdsp_rx_zoom_ready(rx.get()), 0);
}

// A new sample rate rebuilds a running zoom for that rate: same bins, the
// centre kept while it lies inside the band, the span cut to the rate, and
// the published frame withdrawn.
TEST(Zoom, NewSampleRateRebuildsTheZoom) {
    struct Case {
        double centre, span;
        double newRate;
        double centreAfter, spanAfter;
    };
    const Case cases[] = {
        {300000, 100000, 1e6, 300000, 100000},
        {700000, 100000, 1e6, 0, 100000},      // 700 kHz is outside ±500 kHz
        {0, 2e6, 1e6, 0, 1e6},                 // span cut to the rate
    };
    for (const Case& c : cases) {
        sdrdsp_rx::Receiver r;
        ASSERT_EQ(r.setDemodEnabled(0), 0);
        ASSERT_EQ(r.setZoom(2048, c.centre, c.span), 0);
        std::vector<float> iq(2 * 200000, 0.01f);
        ASSERT_EQ(r.feedCf32(iq.data(), 200000), 0);
        ASSERT_EQ(r.zoomReady(), 1);
        ASSERT_EQ(r.setSampleRate(c.newRate), 0);
        EXPECT_EQ(r.zoomReady(), 0);
        sdrdsp_rx::ZoomInfo info{};
        EXPECT_EQ(r.readZoom(nullptr, 0, &info), 0);
        EXPECT_EQ(info.bins, 0);
        sdrdsp_rx::ZoomEngine expected;
        expected.configure(2048, c.newRate, c.centreAfter, c.spanAfter);
        EXPECT_EQ(r.zoomBins(), 2 * expected.halfWidth()) << c.centre;
        ASSERT_EQ(r.feedCf32(iq.data(), 200000), 0);
        ASSERT_EQ(r.readZoom(nullptr, 0, &info), -1);  // a frame is there again
        EXPECT_EQ(info.centre_offset_hz, c.centreAfter);
        EXPECT_DOUBLE_EQ(info.decimated_rate_hz, expected.decimatedRate());
    }
}

}  // namespace
