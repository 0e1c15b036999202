// The audio stage through the engine: AGC, notches, noise reduction on
// stereo audio, and a bandwidth change while audio plays.
#include "sdrdsp/rx/ReceiverApi.h"

#include "AudioAnalysis.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {

using cd = std::complex<double>;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kRate = 96000.0;

rx_test::Engine engine(unsigned mode) {
    rx_test::Engine rx = rx_test::makeEngine();
    sdrdsp_rx_set_sample_rate(rx.get(), kRate);
    sdrdsp_rx_set_spectrum(rx.get(), 1024, 0.0f, 0.4f);
    sdrdsp_rx_set_mode(rx.get(), mode);
    return rx;
}

// A USB tone of amplitude a at 1 kHz gives audio of amplitude a before the
// AGC.
auto usbTone(double a) {
    return [a](std::size_t k) { return std::polar(a, kTwoPi * 1000.0 * static_cast<double>(k) / kRate); };
}

float agcGainDb(sdrdsp_rx_engine* rx) { return rx_test::stats(rx).agc_gain_db; }

TEST(AudioStage, AgcHoldsTheEnvelopeAtPointThree) {
    struct Case {
        double amplitude;
        double gainDb;
    };
    const Case cases[] = {{0.03, 20.0}, {0.3, 0.0}, {1e-4, 60.0}};
    for (const Case& c : cases) {
        rx_test::Engine rx = engine(3);
        rx_test::feedSignal(rx.get(), static_cast<std::size_t>(1.0 * kRate), usbTone(c.amplitude));
        EXPECT_NEAR(agcGainDb(rx.get()), c.gainDb, 0.3) << c.amplitude;
        const rx_test::Stereo audio = rx_test::readStereo(rx.get());
        const rx_test::ToneFit fit = rx_test::fitTone(rx_test::slice(audio.left, 36000, 9600), 1000.0);
        EXPECT_NEAR(fit.amplitude, std::min(0.3, c.amplitude * 1000.0), 0.01) << c.amplitude;
    }
}

TEST(AudioStage, AgcHangDelaysTheDecay) {
    rx_test::Engine rx = engine(3);
    ASSERT_EQ(sdrdsp_rx_set_agc_timing(rx.get(), 0.5f, 1.0f), 0);
    rx_test::feedSignal(rx.get(), static_cast<std::size_t>(0.5 * kRate), usbTone(0.03));
    const float held = agcGainDb(rx.get());
    EXPECT_NEAR(held, 20.0f, 0.3f);
    // Silence: the gain stays for the hang time (48,000 audio samples) ...
    rx_test::feedSignal(rx.get(), static_cast<std::size_t>(0.9 * kRate), [](std::size_t) { return cd(0.0, 0.0); });
    EXPECT_NEAR(agcGainDb(rx.get()), held, 0.1f);
    // ... and then decays with its time constant, raising the gain.
    rx_test::feedSignal(rx.get(), static_cast<std::size_t>(0.5 * kRate), [](std::size_t) { return cd(0.0, 0.0); });
    EXPECT_GT(agcGainDb(rx.get()), held + 3.0f);
}

// A notch at 1 kHz removes the tone in AM; narrow FM bypasses every notch.
TEST(AudioStage, NotchActsByMode) {
    struct Case {
        unsigned mode;
        bool removed;
    };
    for (const Case c : {Case{0, true}, Case{1, false}}) {
        double level[2] = {};
        for (int notch = 0; notch < 2; ++notch) {
            rx_test::Engine rx = engine(c.mode);
            sdrdsp_rx_set_agc(rx.get(), 0);
            sdrdsp_rx_set_tone_detect(rx.get(), 0);
            ASSERT_EQ(sdrdsp_rx_set_notch(rx.get(), 0, notch, 1000.0, 50.0), 0);
            double phase = 0.0;
            rx_test::feedSignal(rx.get(), static_cast<std::size_t>(0.6 * kRate), [&](std::size_t k) {
                const double m = std::cos(kTwoPi * 1000.0 * static_cast<double>(k) / kRate);
                phase += kTwoPi * 2000.0 * m / kRate;
                return c.mode == 0 ? cd(0.3 * (1.0 + 0.5 * m), 0.0) : std::polar(0.3, phase);
            });
            const rx_test::Stereo audio = rx_test::readStereo(rx.get());
            level[notch] = rx_test::fitTone(rx_test::slice(audio.left, 19200, 9600), 1000.0).amplitude;
        }
        if (c.removed) {
            EXPECT_LT(20.0 * std::log10(level[1] / level[0]), -30.0);
        } else {
            EXPECT_NEAR(level[1], level[0], 1e-6);
        }
    }
}

struct TapLog {
    long samples = 0;
    double sum = 0.0;
};

void logTap(void* user, const float* samples, int count) {
    auto* log = static_cast<TapLog*>(user);
    log->samples += count;
    for (int k = 0; k < count; ++k) {
        log->sum += samples[k];
    }
}

// The taps see every mono frame before the gain, and nothing in IQ output.
TEST(AudioStage, TapsSeeTheDemodulatedAudio) {
    for (unsigned mode : {3u, 6u}) {
        rx_test::Engine rx = engine(mode);
        TapLog audio;
        TapLog mono;
        sdrdsp_rx_set_audio_tap(rx.get(), logTap, &audio);
        sdrdsp_rx_set_mono_tap(rx.get(), logTap, &mono);
        rx_test::feedSignal(rx.get(), static_cast<std::size_t>(0.2 * kRate), usbTone(0.1));
        const long made = static_cast<long>(rx_test::stats(rx.get()).audio_frames_made);
        ASSERT_GT(made, 0);
        EXPECT_EQ(audio.samples, mode == 6 ? 0 : made) << mode;
        EXPECT_EQ(mono.samples, mode == 6 ? 0 : made) << mode;
        EXPECT_DOUBLE_EQ(audio.sum, mono.sum) << mode;
    }
}

// Noise reduction on stereo audio (IQ output) leaves it alone.
TEST(AudioStage, NoiseReductionSkipsStereo) {
    std::vector<float> outputs[2];
    for (int nr = 0; nr < 2; ++nr) {
        rx_test::Engine rx = engine(6);
        ASSERT_EQ(sdrdsp_rx_set_noise_reduction(rx.get(), nr, 1.0f), 0);
        rx_test::feedSignal(rx.get(), static_cast<std::size_t>(0.3 * kRate),
                            [](std::size_t k) { return std::polar(0.2, kTwoPi * 2500.0 * static_cast<double>(k) / kRate); });
        const rx_test::Stereo audio = rx_test::readStereo(rx.get());
        outputs[nr] = audio.left;
        outputs[nr].insert(outputs[nr].end(), audio.right.begin(), audio.right.end());
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// A bandwidth change while audio plays: the stream only grows by the longer
// filters' delay, and the tone runs on across the change with its phase
// intact (a dropped or repeated piece would break the fit).
TEST(AudioStage, BandwidthChangeLeavesNoGap) {
    auto signal = [](std::size_t k) {
        return cd(0.3 * (1.0 + 0.5 * std::cos(kTwoPi * 1000.0 * static_cast<double>(k) / kRate)), 0.0);
    };
    const std::size_t half = static_cast<std::size_t>(0.3 * kRate) + 77;
    std::vector<float> audio[2];
    std::uint64_t made[2] = {};
    for (int change = 0; change < 2; ++change) {
        rx_test::Engine rx = engine(0);
        sdrdsp_rx_set_agc(rx.get(), 0);
        rx_test::feedSignal(rx.get(), half, signal);
        if (change != 0) {
            ASSERT_EQ(sdrdsp_rx_set_bandwidth(rx.get(), 5000.0), 0);
        }
        rx_test::feedSignal(rx.get(), half, signal, half);
        const sdrdsp_rx_stats s = rx_test::stats(rx.get());
        made[change] = s.audio_frames_made;
        audio[change] = rx_test::readStereo(rx.get()).left;
        if (change != 0) {
            EXPECT_NEAR(s.channel_bandwidth_hz, 5000.0, 1e-9);
        }
    }
    // The narrower channel filter and resampler add about 104 samples of delay.
    EXPECT_LE(made[1], made[0]);
    EXPECT_GE(made[1] + 120, made[0]);
    const std::size_t at = 14400;  // the change, 0.3 s in
    const rx_test::ToneFit across = rx_test::fitTone(rx_test::slice(audio[1], at - 4800, 9600), 1000.0);
    EXPECT_GE(across.snrDb, 30.0);
    EXPECT_NEAR(across.amplitude, 0.15, 0.005);
    for (std::size_t from = at - 2400; from < at + 4800; from += 240) {
        float peak = 0.0f;
        for (std::size_t k = from; k < from + 240; ++k) {
            peak = std::max(peak, std::fabs(audio[1][k]));
        }
        EXPECT_GT(peak, 0.12f) << from;
    }
}

}  // namespace
