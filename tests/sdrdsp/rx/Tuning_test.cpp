#include "sdrdsp/rx/ReceiverApi.h"
#include "sdrdsp/rx/Receiver.h"

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using rx_test::Engine;

TEST(Tuning, ArgumentChecks) {
    Engine rx = rx_test::makeEngine();
    struct Case {
        const char* name;
        int result;
        int expected;
    };
    const Case cases[] = {
        {"rate 9999", sdrdsp_rx_set_sample_rate(rx.get(), 9999), -1},
        {"rate 20000001", sdrdsp_rx_set_sample_rate(rx.get(), 20000001), -1},
        {"rate NaN", sdrdsp_rx_set_sample_rate(rx.get(), NAN), -1},
        {"rate 10000", sdrdsp_rx_set_sample_rate(rx.get(), 10000), 0},
        {"rate 20000000", sdrdsp_rx_set_sample_rate(rx.get(), 20000000), 0},
        {"centre -1", sdrdsp_rx_set_frequency(rx.get(), -1, 0), -1},
        {"centre inf", sdrdsp_rx_set_frequency(rx.get(), INFINITY, 0), -1},
        {"offset half rate", sdrdsp_rx_set_frequency(rx.get(), 1e8, 1e7), -1},
        {"offset NaN", sdrdsp_rx_set_frequency(rx.get(), 1e8, NAN), -1},
        {"offset below half", sdrdsp_rx_set_frequency(rx.get(), 1e8, 9999999), 0},
        {"set_offset half", sdrdsp_rx_set_offset(rx.get(), -1e7), -1},
        {"set_offset inf", sdrdsp_rx_set_offset(rx.get(), INFINITY), -1},
        {"retune centre -5", sdrdsp_rx_retune(rx.get(), 1, -5, 0), -1},
        {"retune offset half", sdrdsp_rx_retune(rx.get(), 1, 1e8, 1e7), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.name;
    }
    // The refused calls left the last accepted values.
    sdrdsp_rx::Receiver& r = *reinterpret_cast<sdrdsp_rx::Receiver*>(rx.get());
    EXPECT_EQ(r.offset(), 9999999.0);
    EXPECT_EQ(r.tunerCentre(), 1e8);
}

TEST(Tuning, NewRateDropsAnOffsetItNoLongerHolds) {
    sdrdsp_rx::Receiver r;
    ASSERT_EQ(r.setOffset(600000), 0);
    ASSERT_EQ(r.setSampleRate(1e6), 0);
    EXPECT_EQ(r.offset(), 0.0);
    ASSERT_EQ(r.setOffset(400000), 0);
    ASSERT_EQ(r.setSampleRate(900000), 0);
    EXPECT_EQ(r.offset(), 400000.0);
}

// The fixture: 2 MHz, N = 1024 (bin 1953.125 Hz), alpha 1 so each frame shows
// only its own power, a tone at +100 bins.
struct RetuneFixture {
    Engine rx = rx_test::makeServerEngine(2e6);
    RetuneFixture() {
        sdrdsp_rx_set_spectrum(rx.get(), 1024, 25.0f, 0.5f);
        sdrdsp_rx_set_frequency(rx.get(), 100e6, 0.0);
        feed(160000);
    }
    void feed(std::size_t n) {
        const auto t = rx_test::tone16(n, 100 * 1953.125, 2e6, 0.25, 0, 0, fed);
        sdrdsp_rx_feed_iq16(rx.get(), t.i.data(), t.q.data(), static_cast<int>(n));
        fed += n;
    }
    std::size_t fed = 0;
};

TEST(Tuning, RetuneShiftsTheAverageByWholeBins) {
    struct Case {
        double moveBins;
        long shift;  // 0 with invalid = the average starts again
        bool invalid;
    };
    const Case cases[] = {{1.5, 2, false}, {-1.5, -2, false}, {30.0, 30, false}, {0.4, 0, false},
                          {1024.0, 0, true}, {-2000.0, 0, true}};
    for (const Case& c : cases) {
        RetuneFixture f;
        const std::vector<float> before = rx_test::readSpectrum(f.rx.get());
        const std::size_t peak = rx_test::peakIndex(before);
        ASSERT_EQ(peak, 612u);
        const int tag = sdrdsp_rx_spectrum_sequence(f.rx.get());
        ASSERT_EQ(sdrdsp_rx_retune(f.rx.get(), 1, 100e6 + c.moveBins * 1953.125, 0.0), 0);
        // The frame published before stays readable with its old tag.
        EXPECT_EQ(sdrdsp_rx_spectrum_ready(f.rx.get()), 0);
        EXPECT_EQ(sdrdsp_rx_spectrum_sequence(f.rx.get()), tag);
        // Silence after the retune: the next frame shows the kept (shifted)
        // average, blended with the new, empty frame at alpha 0.5.
        std::vector<std::int16_t> zeros(80000, 0);
        sdrdsp_rx_feed_iq16(f.rx.get(), zeros.data(), zeros.data(), 80000);
        std::vector<float> after(1024);
        ASSERT_EQ(sdrdsp_rx_read_spectrum(f.rx.get(), after.data(), 1024), 1024) << c.moveBins;
        EXPECT_EQ(sdrdsp_rx_spectrum_sequence(f.rx.get()), tag + 1);
        if (c.invalid) {
            // Only the silence (and the DC estimate's decaying residue) shows.
            EXPECT_LT(*std::max_element(after.begin(), after.end()), -100.0f) << c.moveBins;
        } else {
            EXPECT_EQ(static_cast<long>(rx_test::peakIndex(after)), static_cast<long>(peak) - c.shift) << c.moveBins;
            EXPECT_NEAR(after[rx_test::peakIndex(after)], before[peak] - 3.01f, 0.05f) << c.moveBins;
        }
    }
}

TEST(Tuning, FirstFrameAfterRetuneNeedsNNewSamples) {
    RetuneFixture f;  // 160000 fed: two frames, the count back at 0
    f.feed(79000);    // 1000 short of the next frame
    ASSERT_EQ(sdrdsp_rx_retune(f.rx.get(), 1, 100.1e6, 0.0), 0);
    rx_test::readSpectrum(f.rx.get());
    f.feed(1023);
    EXPECT_EQ(sdrdsp_rx_spectrum_ready(f.rx.get()), 0);
    f.feed(1);
    EXPECT_EQ(sdrdsp_rx_spectrum_ready(f.rx.get()), 1);
}

TEST(Tuning, FirstRetuneWithoutCentreRestarts) {
    Engine rx = rx_test::makeServerEngine(2e6);
    sdrdsp_rx_set_spectrum(rx.get(), 1024, 100.0f, 0.5f);  // zoom hop 2500 decimated samples
    sdrdsp_rx_set_zoom(rx.get(), 1000, 0.0, 100000);  // 8:1, settle + 4096 before a frame
    const auto t = rx_test::tone16(360000, 195312.5, 2e6, 0.25);
    sdrdsp_rx_feed_iq16(rx.get(), t.i.data(), t.q.data(), 360000);
    std::vector<float> z(1638);
    ASSERT_EQ(sdrdsp_rx_read_zoom(rx.get(), z.data(), 1638, nullptr), 1638);
    ASSERT_EQ(sdrdsp_rx_retune(rx.get(), 1, 100e6, 0.0), 0);  // no centre known before
    // Without the restart the next zoom frame would be due about 1630
    // decimated samples on; restarted, it comes once the ring has filled again.
    std::vector<std::int16_t> zeros(80000, 0);
    sdrdsp_rx_feed_iq16(rx.get(), zeros.data(), zeros.data(), 16000);
    EXPECT_EQ(sdrdsp_rx_zoom_ready(rx.get()), 0);
    sdrdsp_rx_feed_iq16(rx.get(), zeros.data(), zeros.data(), 24000);
    EXPECT_EQ(sdrdsp_rx_zoom_ready(rx.get()), 1);
    // The spectrum average was invalidated: the next frame is the silence
    // alone (only the DC estimate's decaying residue), not half the tone.
    sdrdsp_rx_feed_iq16(rx.get(), zeros.data(), zeros.data(), 80000);
    const std::vector<float> frame = rx_test::readSpectrum(rx.get());
    EXPECT_LT(*std::max_element(frame.begin(), frame.end()), -100.0f);
}

TEST(Tuning, RetuneKeepsTheZoomOnTheSameRadioFrequency) {
    Engine rx = rx_test::makeServerEngine(2e6);
    sdrdsp_rx_set_frequency(rx.get(), 100e6, 0.0);
    sdrdsp_rx_set_zoom(rx.get(), 1000, 200000, 100000);
    ASSERT_EQ(sdrdsp_rx_retune(rx.get(), 1, 100.05e6, 0.0), 0);
    // The same station, now 50 kHz lower in the band, sits mid-zoom.
    const auto t = rx_test::tone16(400000, 150000.0, 2e6, 0.25);
    sdrdsp_rx_feed_iq16(rx.get(), t.i.data(), t.q.data(), 400000);
    sdrdsp_rx_zoom_info info{};
    std::vector<float> z(1638);
    ASSERT_EQ(sdrdsp_rx_read_zoom(rx.get(), z.data(), 1638, &info), 1638);
    EXPECT_EQ(info.centre_offset_hz, 150000.0);
    EXPECT_EQ(info.tuner_centre_hz, 100.05e6);
    EXPECT_EQ(info.tag, 1);
    EXPECT_NEAR(static_cast<double>(rx_test::peakIndex(z)), 819.0, 1.0);
}

// Large moves of the listening frequency cut the audio; small ones keep it.
TEST(Tuning, LargeMovesCutTheAudio) {
    struct Case {
        double centre;
        bool cut;
    };
    const Case cases[] = {{100.02e6, false}, {100.03e6, true}, {99.975e6, true}};
    for (const Case& c : cases) {
        sdrdsp_rx::Receiver r;
        ASSERT_EQ(r.setFrequency(100e6, 0.0), 0);
        r.withAudio(
            [](sdrdsp_rx::AudioRings& a, void*) {
                std::vector<float> frames(2 * 2000, 0.5f);
                a.append(frames.data(), frames.data(), 2000);
            },
            nullptr);
        ASSERT_EQ(r.setFrequency(c.centre, 0.0), 0);
        EXPECT_EQ(r.audioUnread(), c.cut ? 480u : 2000u) << c.centre;
    }
}

}  // namespace

namespace {

TEST(Tuning, ResetRebuildsSpectrumAndZoomAndCutsAudio) {
    sdrdsp_rx::Receiver r;
    ASSERT_EQ(r.setDemodEnabled(0), 0);
    ASSERT_EQ(r.setDcRemoval(1), 0);
    ASSERT_EQ(r.setZoom(1024, 0.0, 2e6), 0);
    std::vector<float> iq(2 * 100000, 0.02f);
    ASSERT_EQ(r.feedCf32(iq.data(), 100000), 0);
    ASSERT_EQ(r.spectrumReady(), 1);
    ASSERT_EQ(r.zoomReady(), 1);
    r.withAudio(
        [](sdrdsp_rx::AudioRings& a, void*) {
            std::vector<float> frames(2 * 3000, 0.5f);
            a.append(frames.data(), frames.data(), 3000);
        },
        nullptr);
    r.reset();
    EXPECT_EQ(r.spectrumReady(), 0);
    EXPECT_EQ(r.zoomReady(), 0);
    std::vector<float> frame(1024);
    EXPECT_EQ(r.readSpectrum(frame.data(), 1024), 0);
    EXPECT_EQ(frame[512], -200.0f);
    EXPECT_EQ(r.audioUnread(), 480u);
    // DC removal is seeded again: a new constant level is gone at once.
    std::vector<float> level(2 * 100000, -0.3f);
    ASSERT_EQ(r.feedCf32(level.data(), 100000), 0);
    ASSERT_EQ(r.readSpectrum(frame.data(), 1024), 1024);
    EXPECT_LT(frame[512], -100.0f);
    EXPECT_EQ(r.frameTag(), 0);  // kept
}

TEST(Tuning, DemodulationOffDropsUnreadAudio) {
    sdrdsp_rx::Receiver r;
    r.withAudio(
        [](sdrdsp_rx::AudioRings& a, void*) {
            std::vector<float> frames(2 * 100, 0.5f);
            a.append(frames.data(), frames.data(), 100);
        },
        nullptr);
    ASSERT_EQ(r.setDemodEnabled(1), 0);  // the current value: nothing
    EXPECT_EQ(r.audioUnread(), 100u);
    ASSERT_EQ(r.setDemodEnabled(0), 0);
    EXPECT_EQ(r.audioUnread(), 0u);
}

}  // namespace
