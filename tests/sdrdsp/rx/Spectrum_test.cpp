#include "sdrdsp/rx/ReceiverApi.h"

#include "EngineHarness.h"
#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace {

using rx_test::Engine;

TEST(Spectrum, SetUpArguments) {
    Engine rx = rx_test::makeEngine();
    struct Case {
        unsigned fft;
        float fps;
        float alpha;
        int result;
    };
    const Case cases[] = {
        {255, 25, 0.4f, -1}, {257, 25, 0.4f, -1}, {65536, 25, 0.4f, -1}, {0, 25, 0.4f, -1},
        {256, 25, 0.4f, 0},  {32768, 25, 0.4f, 0}, {1024, 0.5f, 0.4f, -1}, {1024, 201, 0.4f, -1},
        {1024, NAN, 0.4f, -1}, {1024, 0, 0.4f, 0}, {1024, 1, 0.4f, 0},    {1024, 200, 0.4f, 0},
        {1024, 25, 0.0f, -1}, {1024, 25, 1.0f, 0}, {1024, 25, 1.01f, -1}, {1024, 25, NAN, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sdrdsp_rx_set_spectrum(rx.get(), c.fft, c.fps, c.alpha), c.result)
            << c.fft << " " << c.fps << " " << c.alpha;
    }
    EXPECT_EQ(sdrdsp_rx_spectrum_size(rx.get()), 1024);
}

// Tones land in their bins (and between bins as the Hann window puts them)
// at several sizes and rates, through both the direct path and the general
// one.
TEST(Spectrum, TonesLandInTheirBins) {
    struct Case {
        double rate;
        unsigned n;
        double binOffset;  // tone frequency in bins from 0 Hz
        bool direct;
    };
    const Case cases[] = {
        {2e6, 1024, 256.0, true},      // +fs/4 lands in frame bin 3N/4
        {2e6, 1024, -100.0, false},
        {10e6, 32768, 1234.0, true},
        {250000, 256, -128.0 + 3.0, true},
        {48000, 4096, 700.5, false},   // half-way between two bins
        {2.4e6, 2048, -0.25, true},
    };
    for (const Case& c : cases) {
        Engine rx = rx_test::makeEngine();
        sdrdsp_rx_set_demod_enabled(rx.get(), 0);
        sdrdsp_rx_set_dc_block_parallel(rx.get(), c.direct ? 1 : 0);
        ASSERT_EQ(sdrdsp_rx_set_sample_rate(rx.get(), c.rate), 0);
        ASSERT_EQ(sdrdsp_rx_set_spectrum(rx.get(), c.n, 10.0f, 1.0f), 0);
        const double hz = c.binOffset * c.rate / c.n;
        const auto tone = rx_test::tone16(static_cast<std::size_t>(c.rate / 10.0) + 10, hz, c.rate, 0.5);
        ASSERT_EQ(sdrdsp_rx_feed_iq16(rx.get(), tone.i.data(), tone.q.data(), static_cast<int>(tone.i.size())), 0);
        ASSERT_EQ(sdrdsp_rx_spectrum_ready(rx.get()), 1);
        const std::vector<float> frame = rx_test::readSpectrum(rx.get());
        const double position = c.n / 2.0 + c.binOffset;
        const double fraction = position - std::floor(position);
        const std::size_t lower = static_cast<std::size_t>(std::floor(position));
        // Hann window: the power gain is 1 at a bin centre, and a tone half-way
        // between bins shows (0.5 · sinc-ish) ≈ −6 dB in both neighbours.
        const double amplitudeDb = 20.0 * std::log10(0.5 * 32767.0 / 32768.0);
        if (fraction == 0.0) {
            EXPECT_EQ(rx_test::peakIndex(frame), lower) << c.rate << " " << c.n;
            EXPECT_NEAR(frame[lower], amplitudeDb, 0.05) << c.rate;
            EXPECT_NEAR(frame[lower - 1], amplitudeDb - 6.02, 0.1) << c.rate;
            EXPECT_NEAR(frame[lower + 1], amplitudeDb - 6.02, 0.1) << c.rate;
        } else {
            const std::size_t peak = rx_test::peakIndex(frame);
            EXPECT_TRUE(peak == lower || peak == lower + 1) << c.rate;
            // The Hann window's response d bins off a tone: sinc(d) / (1 - d²).
            const double d = std::min(fraction, 1.0 - fraction);
            const double scallopDb = 20.0 * std::log10(std::sin(M_PI * d) / (M_PI * d) / (1.0 - d * d));
            EXPECT_NEAR(std::max(frame[lower], frame[lower + 1]), amplitudeDb + scallopDb, 0.05) << c.rate;
        }
        // Far from the tone the Hann sidelobes are far down.
        EXPECT_LT(frame[(lower + c.n / 2) % c.n], amplitudeDb - 80.0) << c.rate;
    }
}

// One frame against numpy: the newest N samples before it, periodic Hann
// window, FFT, power over the squared window sum, 10·log10 in display order;
// fed at once, in blocks shorter than N (the samples too early for the frame
// are skipped), and with the frame rate raised after such samples were
// skipped (the frame then waits for N new samples instead of taking skipped
// ones).
// The unaveraged frame of the interleaved samples iq (N of them) by numpy,
// against the engine's frame.
void expectNumpyFrame(const std::vector<float>& frame, const std::vector<float>& iq, const std::string& name) {
    const vs_test::PythonRun run = vs_test::runReferencePython(
        "import sys, numpy as np\n"
        "x = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.float32).astype(np.float64)\n"
        "z = x[0::2] + 1j * x[1::2]\n"
        "n = len(z)\n"
        "w = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)).astype(np.float32).astype(np.float64)\n"
        "p = np.abs(np.fft.fft(z * w)) ** 2 / w.sum() ** 2\n"
        "db = 10 * np.log10(np.maximum(np.fft.fftshift(p), 1e-20))\n"
        "open(sys.argv[2], 'wb').write(db.astype(np.float64).tobytes())\n",
        vs_test::toBytes(iq));
    ASSERT_TRUE(run.ok) << run.error;
    const std::vector<double> ref = vs_test::fromBytes<double>(run.output);
    ASSERT_EQ(ref.size(), frame.size());
    for (std::size_t k = 0; k < ref.size(); ++k) {
        EXPECT_NEAR(frame[k], ref[k], ref[k] > -100.0 ? 0.01 : 0.5) << name << " bin " << k;
    }
}

TEST(Spectrum, FrameMatchesNumpy) {
    const double rate = 100000.0;
    const unsigned n = 512;
    const std::size_t total = 10000;
    struct Case {
        const char* name;
        std::size_t block;
        std::size_t raiseAt;  // samples fed before fps goes from 10 to 20; 0: never
    };
    const Case cases[] = {{"one feed", total, 0}, {"blocks shorter than N", 100, 0}, {"fps raised", 1, 5000}};
    std::vector<float> iq(2 * total);
    unsigned state = 1;
    for (std::size_t k = 0; k < total; ++k) {
        state = state * 1103515245u + 12345u;
        const float noise = static_cast<float>((state >> 16) & 0x7fff) / 32768.0f - 0.5f;
        iq[2 * k] = 0.2f * std::cos(0.3f * k) + 0.01f * noise;
        iq[2 * k + 1] = 0.2f * std::sin(0.3f * k) - 0.02f * noise;
    }
    for (const Case& c : cases) {
        Engine rx = rx_test::makeEngine();
        sdrdsp_rx_set_demod_enabled(rx.get(), 0);
        sdrdsp_rx_set_sample_rate(rx.get(), rate);
        sdrdsp_rx_set_spectrum(rx.get(), n, 10.0f, 1.0f);
        std::vector<float> frame(n);
        std::size_t end = 0;  // the samples fed when the first frame was read
        for (std::size_t at = 0; at < total && end == 0; at += c.block) {
            if (c.raiseAt > 0 && at == c.raiseAt) {
                ASSERT_EQ(sdrdsp_rx_set_spectrum(rx.get(), n, 20.0f, 1.0f), 0);
            }
            const std::size_t m = std::min(c.block, total - at);
            ASSERT_EQ(sdrdsp_rx_feed_cf32(rx.get(), iq.data() + 2 * at, static_cast<int>(m)), 0);
            if (sdrdsp_rx_read_spectrum(rx.get(), frame.data(), static_cast<int>(n)) > 0) end = at + m;
        }
        // Fed at once the frame falls due at the last sample; at 20 fps it
        // would be due at once, and comes N samples later.
        ASSERT_EQ(end, c.raiseAt > 0 ? c.raiseAt + n : total) << c.name;
        const std::vector<float> last(iq.begin() + static_cast<long>(2 * (end - n)),
                                      iq.begin() + static_cast<long>(2 * end));
        expectNumpyFrame(frame, last, c.name);
    }
}

// A frame whose period is at least N transforms the ring where it lies; when
// the period then drops below N (frames overlapping), the next frame waits
// for N new samples rather than take the transform's output for samples,
// and is the spectrum of those N samples, in blocks of every length.
TEST(Spectrum, AFrameAfterARingTransformedInPlaceHasNNewSamples) {
    const double rate = 100000.0;
    const unsigned n = 512;
    const std::size_t total = 12000;
    std::vector<float> iq(2 * total);
    for (std::size_t k = 0; k < total; ++k) {
        iq[2 * k] = 0.2f * std::cos(0.3f * k) + 0.05f * std::sin(0.011f * k * k);
        iq[2 * k + 1] = 0.2f * std::sin(0.3f * k) - 0.03f * std::cos(0.007f * k * k);
    }
    for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{500}}) {
        Engine rx = rx_test::makeEngine();
        sdrdsp_rx_set_demod_enabled(rx.get(), 0);
        sdrdsp_rx_set_sample_rate(rx.get(), rate);
        ASSERT_EQ(sdrdsp_rx_set_spectrum(rx.get(), n, 10.0f, 1.0f), 0);  // a frame every 10000 samples
        ASSERT_EQ(sdrdsp_rx_feed_cf32(rx.get(), iq.data(), 10000), 0);
        std::vector<float> frame(n);
        ASSERT_EQ(sdrdsp_rx_read_spectrum(rx.get(), frame.data(), static_cast<int>(n)), static_cast<int>(n));
        ASSERT_EQ(sdrdsp_rx_set_spectrum(rx.get(), n, 200.0f, 1.0f), 0);  // every 500 samples
        std::size_t end = 0;
        for (std::size_t at = 10000; at < total && end == 0; at += block) {
            const std::size_t m = std::min(block, total - at);
            ASSERT_EQ(sdrdsp_rx_feed_cf32(rx.get(), iq.data() + 2 * at, static_cast<int>(m)), 0);
            if (sdrdsp_rx_read_spectrum(rx.get(), frame.data(), static_cast<int>(n)) > 0) end = at + m;
        }
        ASSERT_GE(end, 10000 + static_cast<std::size_t>(n)) << block;
        ASSERT_LT(end, 10000 + static_cast<std::size_t>(n) + block) << block;
        const std::size_t due = 10000 + n;
        const std::vector<float> last(iq.begin() + static_cast<long>(2 * (due - n)),
                                      iq.begin() + static_cast<long>(2 * due));
        expectNumpyFrame(frame, last, "block " + std::to_string(block));
    }
}

// Frame period: P = rate / fps samples, the fraction carried.
TEST(Spectrum, FrameSchedule) {
    struct Case {
        double rate;
        unsigned n;
        float fps;
        std::size_t block;
        std::size_t samples;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {2e6, 1024, 25, 16384, 80000 * 3 - 1, 2},
        {2e6, 1024, 25, 16384, 80000 * 3, 3},
        {10000, 1024, 200, 7, 50 * 40, 40},     // frames overlap: P < N
        {10000, 256, 3, 1000, 10001, 3},  // P = 3333.33...: the fraction is carried
        {10000, 256, 3, 1000, 9999, 2},
    };
    for (const Case& c : cases) {
        Engine rx = rx_test::makeEngine();
        sdrdsp_rx_set_demod_enabled(rx.get(), 0);
        sdrdsp_rx_set_sample_rate(rx.get(), c.rate);
        sdrdsp_rx_set_spectrum(rx.get(), c.n, c.fps, 0.4f);
        std::vector<float> zeros(2 * c.block, 0.0f);
        int got = 0;
        std::vector<float> frame(c.n);
        for (std::size_t done = 0; done < c.samples;) {
            const std::size_t take = std::min(c.block, c.samples - done);
            sdrdsp_rx_feed_cf32(rx.get(), zeros.data(), static_cast<int>(take));
            if (sdrdsp_rx_read_spectrum(rx.get(), frame.data(), static_cast<int>(c.n)) > 0) {
                ++got;
            }
            done += take;
        }
        EXPECT_EQ(static_cast<std::uint64_t>(got), c.frames) << c.rate << " " << c.fps << " " << c.samples;
    }
}

TEST(Spectrum, ReadSemanticsAndAveraging) {
    Engine rx = rx_test::makeEngine();
    sdrdsp_rx_set_demod_enabled(rx.get(), 0);
    sdrdsp_rx_set_sample_rate(rx.get(), 10000.0);
    const float alpha = 0.25f;
    sdrdsp_rx_set_spectrum(rx.get(), 256, 10.0f, alpha);  // a frame every 1000 samples
    // Power p0 of a DC level of 0.5 for the first frame, then p1 of 0.1.
    std::vector<float> a(2000, 0.5f), b(2000, 0.1f);
    for (std::size_t k = 1; k < a.size(); k += 2) {
        a[k] = 0.0f;
        b[k] = 0.0f;
    }
    sdrdsp_rx_feed_cf32(rx.get(), a.data(), 1000);
    std::vector<float> small(255), frame(256);
    EXPECT_EQ(sdrdsp_rx_spectrum_ready(rx.get()), 1);
    EXPECT_EQ(sdrdsp_rx_read_spectrum(rx.get(), small.data(), 255), -1);
    EXPECT_EQ(sdrdsp_rx_spectrum_ready(rx.get()), 1);  // still new
    EXPECT_EQ(sdrdsp_rx_read_spectrum(rx.get(), nullptr, 256), -1);
    EXPECT_EQ(sdrdsp_rx_read_spectrum(rx.get(), frame.data(), 256), 256);
    const double p0 = std::pow(10.0, frame[128] / 10.0);
    EXPECT_NEAR(p0, 0.25, 1e-5);  // unaveraged first frame, DC at bin N/2
    std::vector<float> again(256);
    EXPECT_EQ(sdrdsp_rx_read_spectrum(rx.get(), again.data(), 256), 0);
    EXPECT_EQ(again, frame);
    const double p1 = 0.01;
    for (int k = 1; k <= 4; ++k) {
        sdrdsp_rx_feed_cf32(rx.get(), b.data(), 1000);
        ASSERT_EQ(sdrdsp_rx_read_spectrum(rx.get(), frame.data(), 256), 256);
        const double expected = p1 + (p0 - p1) * std::pow(1.0 - alpha, k);
        EXPECT_NEAR(std::pow(10.0, frame[128] / 10.0), expected, 1e-5 * expected) << k;
    }
    // Bin powers are floored at 1e-20: an all-zero input shows −200 dB.
    Engine quiet = rx_test::makeEngine();
    sdrdsp_rx_set_demod_enabled(quiet.get(), 0);
    sdrdsp_rx_set_sample_rate(quiet.get(), 10000.0);
    sdrdsp_rx_set_spectrum(quiet.get(), 256, 10.0f, alpha);
    std::vector<float> zeros(2000, 0.0f);
    sdrdsp_rx_feed_cf32(quiet.get(), zeros.data(), 1000);
    ASSERT_EQ(sdrdsp_rx_read_spectrum(quiet.get(), frame.data(), 256), 256);
    for (float v : frame) {
        ASSERT_EQ(v, -200.0f);
    }
}

// The frame fitted to a width by the engine is the frame read whole and
// fitted by sdrdsp_rx_resample_peaks, to the bit, narrower (peaks) and wider
// (interpolation) than the transform, and it counts as the frame's read.
TEST(Spectrum, FittedReadIsTheReadFrameFitted) {
    const double rate = 2e6;
    Engine rx = rx_test::makeServerEngine(rate);
    ASSERT_EQ(sdrdsp_rx_set_spectrum(rx.get(), 1024, 200.0f, 0.4f), 0);
    std::vector<float> small(4);
    EXPECT_EQ(sdrdsp_rx_read_spectrum_fitted(nullptr, small.data(), 4), -1);
    EXPECT_EQ(sdrdsp_rx_read_spectrum_fitted(rx.get(), nullptr, 4), -1);
    EXPECT_EQ(sdrdsp_rx_read_spectrum_fitted(rx.get(), small.data(), 0), -1);
    std::size_t at = 0;
    for (int w : {1, 3, 100, 1000, 1023, 1024, 1025, 3000}) {
        // A frame's worth of tones over noise and a DC offset.
        const rx_test::Iq16 block = rx_test::tone16(10000, 230e3 + 1000.0 * w, rate, 0.3, 40.0, -25.0, at);
        at += block.i.size();
        sdrdsp_rx_feed_iq16(rx.get(), block.i.data(), block.q.data(), static_cast<int>(block.i.size()));
        ASSERT_EQ(sdrdsp_rx_spectrum_ready(rx.get()), 1) << w;
        std::vector<float> fitted(static_cast<std::size_t>(w)), whole(1024), expected(fitted.size());
        ASSERT_EQ(sdrdsp_rx_read_spectrum_fitted(rx.get(), fitted.data(), w), 1024) << w;
        EXPECT_EQ(sdrdsp_rx_spectrum_ready(rx.get()), 0) << w;
        ASSERT_EQ(sdrdsp_rx_read_spectrum(rx.get(), whole.data(), 1024), 0) << w;
        sdrdsp_rx_resample_peaks(whole.data(), 1024, expected.data(), w);
        EXPECT_EQ(fitted, expected) << w;
        std::vector<float> again(fitted.size());
        EXPECT_EQ(sdrdsp_rx_read_spectrum_fitted(rx.get(), again.data(), w), 0) << w;
        EXPECT_EQ(again, fitted) << w;
    }
}

TEST(Spectrum, SwitchingOnRebuildsAndOffStops) {
    Engine rx = rx_test::makeEngine();
    sdrdsp_rx_set_demod_enabled(rx.get(), 0);
    sdrdsp_rx_set_sample_rate(rx.get(), 10000.0);
    sdrdsp_rx_set_spectrum(rx.get(), 256, 10.0f, 0.5f);
    std::vector<float> ones(2 * 1000, 0.3f);
    sdrdsp_rx_feed_cf32(rx.get(), ones.data(), 1000);
    std::vector<float> frame = rx_test::readSpectrum(rx.get());
    EXPECT_GT(frame[128], -20.0f);
    // Same N, new fps and alpha: the state continues.
    sdrdsp_rx_set_spectrum(rx.get(), 256, 20.0f, 0.5f);
    frame = rx_test::readSpectrum(rx.get());
    EXPECT_GT(frame[128], -20.0f);
    // fps 0 stops frames.
    sdrdsp_rx_set_spectrum(rx.get(), 256, 0.0f, 0.5f);
    sdrdsp_rx_feed_cf32(rx.get(), ones.data(), 1000);
    EXPECT_EQ(sdrdsp_rx_spectrum_ready(rx.get()), 0);
    // Switching on from 0 with the same N rebuilds: frame of −200, not new.
    sdrdsp_rx_set_spectrum(rx.get(), 256, 10.0f, 0.5f);
    EXPECT_EQ(sdrdsp_rx_spectrum_ready(rx.get()), 0);
    frame = rx_test::readSpectrum(rx.get());
    EXPECT_EQ(frame[128], -200.0f);
    // A new N rebuilds too and changes the published length.
    sdrdsp_rx_set_spectrum(rx.get(), 512, 10.0f, 0.5f);
    EXPECT_EQ(sdrdsp_rx_spectrum_size(rx.get()), 512);
}

// The direct path of the int16 feed gives the frames of the general path (up
// to rounding), with DC removal seeded on the first chunk; a feed of 40000
// equals feeds of 16384, 16384 and 7232.
TEST(Spectrum, DirectPathEqualsGeneralPath) {
    const double rate = 2e6;
    const auto signal = rx_test::tone16(400000, 123456.0, rate, 0.3, 900.0, -400.0);
    // A track made at another rate than the engine's is not used: that
    // variant must still give the engine's own frames.
    struct Variant {
        const char* name;
        bool interleaved;
        bool chunked;
        double trackRate;  // 0: no track
    };
    const Variant variants[] = {{"direct", false, false, 0.0},
                                {"direct chunked", false, true, 0.0},
                                {"general", true, false, 0.0},
                                {"tracked", false, false, rate},
                                {"track of another rate", false, false, rate / 2}};
    sdrdsp_rx_dc_track* track = sdrdsp_rx_dc_track_create();
    ASSERT_NE(track, nullptr);
    std::vector<std::vector<float>> frames;
    for (const Variant& v : variants) {
        Engine rx = rx_test::makeServerEngine(rate);
        sdrdsp_rx_set_spectrum(rx.get(), 2048, 100.0f, 0.4f);  // P = 20000 > N
        std::vector<float> last;
        std::size_t read = 0;
        const std::vector<std::int16_t> iq = rx_test::interleave(signal);
        for (std::size_t at = 0; at < signal.i.size(); at += 40000) {
            if (v.interleaved) {
                sdrdsp_rx_feed_iq16_interleaved(rx.get(), iq.data() + 2 * at, 40000);
            } else if (v.trackRate > 0.0) {
                ASSERT_EQ(sdrdsp_rx_dc_track_process(track, signal.i.data() + at, signal.q.data() + at, 40000,
                                                     v.trackRate),
                          0);
                sdrdsp_rx_feed_iq16_tracked(rx.get(), signal.i.data() + at, signal.q.data() + at, 40000, track);
            } else if (v.chunked) {
                for (std::size_t c : {0u, 16384u, 32768u}) {
                    const int n = c == 32768u ? 7232 : 16384;
                    sdrdsp_rx_feed_iq16(rx.get(), signal.i.data() + at + c, signal.q.data() + at + c, n);
                }
            } else {
                sdrdsp_rx_feed_iq16(rx.get(), signal.i.data() + at, signal.q.data() + at, 40000);
            }
            std::vector<float> f(2048);
            if (sdrdsp_rx_read_spectrum(rx.get(), f.data(), 2048) > 0) {
                ++read;
                last = f;
            }
        }
        EXPECT_EQ(read, 10u) << v.name;
        frames.push_back(last);
    }
    sdrdsp_rx_dc_track_destroy(track);
    for (std::size_t v = 1; v < frames.size(); ++v) {
        for (std::size_t k = 0; k < 2048; ++k) {
            const float ref = frames[0][k];
            EXPECT_NEAR(frames[v][k], ref, ref > -90.0f ? 0.01f : 1.0f) << variants[v].name << " bin " << k;
        }
    }
    // DC removal: the offset (900, −400) is gone from bin N/2.
    EXPECT_LT(frames[0][1024], -80.0f);
}

TEST(Spectrum, DcWithoutRemovalSitsAtTheMiddleBin) {
    Engine rx = rx_test::makeEngine();
    sdrdsp_rx_set_demod_enabled(rx.get(), 0);
    sdrdsp_rx_set_sample_rate(rx.get(), 1e6);
    sdrdsp_rx_set_spectrum(rx.get(), 1024, 25.0f, 1.0f);
    const auto dc = rx_test::tone16(40000, 0.0, 1e6, 0.0, 3000.0, 0.0);
    sdrdsp_rx_feed_iq16(rx.get(), dc.i.data(), dc.q.data(), 40000);
    const std::vector<float> frame = rx_test::readSpectrum(rx.get());
    EXPECT_EQ(rx_test::peakIndex(frame), 512u);
    EXPECT_NEAR(frame[512], 20.0 * std::log10(3000.0 / 32768.0), 0.01);
}

}  // namespace
