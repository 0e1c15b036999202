// Each mode from synthetic RF at 2 MS/s with a tuning offset: the expected
// tone at 48 kHz, its frequency within 1 Hz and a clean SNR.
#include "sdrdsp/rx/ReceiverApi.h"

#include "AudioAnalysis.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <numbers>
#include <string>

namespace {

using cd = std::complex<double>;
// Synthesises a complex signal sample by sample, moves it up by the tuning offset, feeds it to a
// newly made engine and measures the audio that comes out. The engine is told the same offset, so
// a signal built around 0 Hz lands in the middle of the channel. AGC stays off, which lets output
// amplitudes be predicted from the input. Measurements skip the start of the audio, where filters
// and carrier loops are still settling, and use a later stretch of 24000 frames.
constexpr double kRate = 2000000.0;
constexpr double kOffset = 123456.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Time is worked out from the index and not accumulated, so rounding errors do not build up over
// the millions of samples.
double t(std::size_t k) { return static_cast<double>(k) / kRate; }

// The signal at the tuned frequency, moved up by the tuning offset.
cd atOffset(std::size_t k, cd baseband) { return baseband * std::polar(1.0, kTwoPi * kOffset * t(k)); }

// `signal` gives the complete RF sample for index k, offset included. `amDetector` is applied in
// every row, but it matters only to the AM ones.
struct ModeCase {
    std::string name;
    unsigned mode;
    unsigned amDetector;
    std::function<cd(std::size_t)> signal;
    double toneHz;
    double amplitude;  // expected at 48 kHz with AGC off; 0 to skip
};

// Only the offset has to match the generators; the 100 MHz centre does not appear in the samples.
// With AGC on, the gain would hide the amplitudes the tests check.
rx_test::Engine tunedEngine(unsigned mode) {
    rx_test::Engine rx = rx_test::makeEngine();
    sdrdsp_rx_set_sample_rate(rx.get(), kRate);
    sdrdsp_rx_set_frequency(rx.get(), 100e6, kOffset);
    sdrdsp_rx_set_mode(rx.get(), mode);
    sdrdsp_rx_set_agc(rx.get(), 0);
    return rx;
}

TEST(Demodulators, EachModeGivesItsToneCleanly) {
    // Expected amplitudes follow from the signals: AM gives carrier times depth, 0.3 · 0.5 = 0.15,
    // and the sidebands keep their 0.1. LSB is fed at -1500 Hz and comes out at +1500 Hz. CW is a
    // bare carrier at the tuned frequency, so its 700 Hz tone comes entirely from the engine's
    // default pitch.
    const ModeCase cases[] = {
        {"AM envelope", 0, 0,
         [](std::size_t k) { return atOffset(k, cd(0.3 * (1.0 + 0.5 * std::cos(kTwoPi * 1000.0 * t(k))), 0.0)); },
         1000.0, 0.15},
        // The synchronous detectors lock to a carrier 20 Hz off.
        {"AM sync angle", 0, 1,
         [](std::size_t k) {
             // The 20 Hz error and the starting phase of 0.7 rad make the loop pull in both
             // frequency and phase before the measured stretch begins.
             return atOffset(k, std::polar(0.3 * (1.0 + 0.5 * std::cos(kTwoPi * 1000.0 * t(k))), kTwoPi * 20.0 * t(k) + 0.7));
         },
         1000.0, 0.15},
        {"AM sync product", 0, 2,
         [](std::size_t k) {
             // Same carrier error, but the phase starts on the other side, at -1.2 rad.
             return atOffset(k, std::polar(0.3 * (1.0 + 0.5 * std::cos(kTwoPi * 1000.0 * t(k))), kTwoPi * 20.0 * t(k) - 1.2));
         },
         1000.0, 0.15},
        // 4 kHz deviation of the 12.5 kHz default: 4000 / 5000.
        {"NFM", 1, 0, [](std::size_t k) { return atOffset(k, std::polar(0.2, 4.0 * std::sin(kTwoPi * 1000.0 * t(k)))); },
         1000.0, 0.8},
        {"USB", 3, 0, [](std::size_t k) { return atOffset(k, std::polar(0.1, kTwoPi * 1000.0 * t(k))); }, 1000.0, 0.1},
        {"LSB", 4, 0, [](std::size_t k) { return atOffset(k, std::polar(0.1, -kTwoPi * 1500.0 * t(k))); }, 1500.0, 0.1},
        {"CW", 5, 0, [](std::size_t k) { return atOffset(k, cd(0.1, 0.0)); }, 700.0, 0.1},
    };
    for (const ModeCase& c : cases) {
        rx_test::Engine rx = tunedEngine(c.mode);
        sdrdsp_rx_set_am_detector(rx.get(), c.amDetector);
        // 1.2 s of input is 2.4 million samples and at most about 57600 frames at 48 kHz.
        rx_test::feedSignal(rx.get(), static_cast<std::size_t>(1.2 * kRate), c.signal);
        const rx_test::Stereo audio = rx_test::readStereo(rx.get());
        // The slice below needs frames 24000 to 47999, so a short output must stop the test here.
        ASSERT_GT(audio.left.size(), 54000u) << c.name;
        // Skips the first 0.5 s and fits the next 0.5 s. The fit gets the expected frequency and
        // returns the measured one, which is then held to 1 Hz.
        const rx_test::ToneFit fit = rx_test::fitTone(rx_test::slice(audio.left, 24000, 24000), c.toneHz);
        EXPECT_NEAR(fit.hz, c.toneHz, 1.0) << c.name;
        EXPECT_GE(fit.snrDb, 40.0) << c.name;
        EXPECT_NEAR(fit.amplitude, c.amplitude, 0.02 * c.amplitude) << c.name;
        EXPECT_EQ(audio.left, audio.right) << c.name;  // mono on both sides
    }
}

// The discriminator scales full deviation (bandwidth / 2.5) to 1.
TEST(Demodulators, NfmFiveKilohertzDeviationGivesOne) {
    // The default bandwidth of 12.5 kHz makes full deviation 12500 / 2.5 = 5000 Hz.
    rx_test::Engine rx = tunedEngine(1);
    sdrdsp_rx_set_volume(rx.get(), 0.5f);  // keep the peaks off the clipper
    rx_test::feedSignal(rx.get(), static_cast<std::size_t>(1.2 * kRate),
                        [](std::size_t k) { return atOffset(k, std::polar(0.2, 5.0 * std::sin(kTwoPi * 1000.0 * t(k)))); });
    const rx_test::Stereo audio = rx_test::readStereo(rx.get());
    const rx_test::ToneFit fit = rx_test::fitTone(rx_test::slice(audio.left, 24000, 24000), 1000.0);
    // Dividing by the volume gives the discriminator's own scale back.
    EXPECT_NEAR(fit.amplitude / 0.5, 1.0, 0.01);
}

// The sideband filters keep the wanted side only.
TEST(Demodulators, OppositeSidebandIsFiftyDecibelsDown) {
    // Mode 3 wants the positive side and mode 4 the negative, so the sign of the test tone turns
    // with the mode.
    for (unsigned mode : {3u, 4u}) {
        const double wanted = mode == 3 ? 1000.0 : -1000.0;
        double level[2] = {};
        for (int side = 0; side < 2; ++side) {
            // Each side gets its own engine, so the ringing of the wanted tone cannot raise the
            // level of the rejected one.
            rx_test::Engine rx = tunedEngine(mode);
            const double hz = side == 0 ? wanted : -wanted;
            rx_test::feedSignal(rx.get(), static_cast<std::size_t>(0.8 * kRate),
                                [hz](std::size_t k) { return atOffset(k, std::polar(0.1, kTwoPi * hz * t(k))); });
            const rx_test::Stereo audio = rx_test::readStereo(rx.get());
            double sum = 0.0;
            // 0.8 s gives about 38400 frames, enough for the 24000 taken after the first 12000.
            const std::vector<float> tail = rx_test::slice(audio.left, 12000, 24000);
            for (float v : tail) {
                sum += static_cast<double>(v) * v;
            }
            // This is the total power and not a tone fit, so leakage at other frequencies counts
            // as well. A 0.1 tone has mean square 0.005, about -23 dB, so the rejected side must
            // stay below about -73 dB. The 1e-30 keeps the logarithm finite on pure silence.
            level[side] = 10.0 * std::log10(sum / static_cast<double>(tail.size()) + 1e-30);
        }
        EXPECT_GE(level[0] - level[1], 50.0) << "mode " << mode;
    }
}

// IQ output: the channel as a stereo pair, moved by the shift, swapped on
// request and scaled by the gain.
TEST(Demodulators, IqOutputShiftSwapAndGain) {
    struct Case {
        int swap;
        double shiftHz;
        float gainDb;
        double expectHz;  // signed: the sign of the rotation of left + j·right
        double amplitude;
    };
    // The input rotates at +3000 Hz and the shift is added to it: 3000 - 5000 = -2000. Swapping
    // left and right reverses the rotation, hence -3000. A gain of 6 dB turns 0.1 into about
    // 0.1995.
    const Case cases[] = {
        {0, 0.0, 0.0f, 3000.0, 0.1},
        {0, 1000.0, 0.0f, 4000.0, 0.1},
        {1, 0.0, 6.0f, -3000.0, 0.1 * std::pow(10.0, 6.0 / 20.0)},
        {0, -5000.0, -6.0f, -2000.0, 0.1 * std::pow(10.0, -6.0 / 20.0)},
    };
    for (const Case& c : cases) {
        rx_test::Engine rx = tunedEngine(6);
        ASSERT_EQ(sdrdsp_rx_set_iq_output(rx.get(), c.swap, c.shiftHz, c.gainDb), 0);
        rx_test::feedSignal(rx.get(), static_cast<std::size_t>(1.2 * kRate),
                            [](std::size_t k) { return atOffset(k, std::polar(0.1, kTwoPi * 3000.0 * t(k))); });
        const rx_test::Stereo audio = rx_test::readStereo(rx.get());
        // One channel alone is a real tone and cannot show the sign, so the fits use the magnitude
        // and the direction is tested separately below.
        const double f = std::fabs(c.expectHz);
        const rx_test::ToneFit left = rx_test::fitTone(rx_test::slice(audio.left, 24000, 24000), f);
        const rx_test::ToneFit right = rx_test::fitTone(rx_test::slice(audio.right, 24000, 24000), f);
        EXPECT_NEAR(left.hz, f, 1.0) << c.shiftHz;
        EXPECT_NEAR(right.hz, f, 1.0) << c.shiftHz;
        EXPECT_GE(left.snrDb, 40.0) << c.shiftHz;
        EXPECT_NEAR(left.amplitude, c.amplitude, 0.02 * c.amplitude) << c.shiftHz;
        EXPECT_NEAR(right.amplitude, c.amplitude, 0.02 * c.amplitude) << c.shiftHz;
        // The direction of rotation of left + j·right.
        std::complex<double> plus(0.0, 0.0);
        // `plus` collects rotation at +f and `minus` rotation at -f. The matching sum grows to
        // about amplitude times 24000, while the other covers whole cycles and cancels: at 3000 Hz
        // it turns 3000 times in the 0.5 s.
        std::complex<double> minus(0.0, 0.0);
        for (std::size_t k = 24000; k < 48000; ++k) {
            const std::complex<double> z(audio.left[k], audio.right[k]);
            const double ph = kTwoPi * f * static_cast<double>(k) / 48000.0;
            plus += z * std::polar(1.0, -ph);
            minus += z * std::polar(1.0, ph);
        }
        // Requires the expected direction to outweigh the other 100 to 1, or 40 dB, which also
        // fails if the two channels differ in level or are not a quarter cycle apart.
        EXPECT_GT(std::abs(c.expectHz > 0 ? plus : minus), 100.0 * std::abs(c.expectHz > 0 ? minus : plus))
            << c.swap << " " << c.shiftHz;
    }
}

}  // namespace
