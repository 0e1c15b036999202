// Carrier squelch with its hysteresis, the automatic threshold, the tone
// squelch and the soft gate.
#include "sdrdsp/rx/ReceiverApi.h"

#include "AudioAnalysis.h"
#include "EngineHarness.h"
#include "sdrdsp/tones/ToneTables.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <numbers>

namespace {

using cd = std::complex<double>;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// AM at 96 kHz in: decimation 2, channel rate 48 kHz. A carrier at the tuned
// frequency with power p gives a channel level of 10·log10(p).
rx_test::Engine squelchEngine() {
    // The engine starts with its squelch off, so a test that wants gating switches it on itself.
    // With 0 fps no spectrum frame is made, and so there is no noise floor for an automatic
    // threshold to build on.
    rx_test::Engine rx = rx_test::makeEngine();
    sdrdsp_rx_set_sample_rate(rx.get(), 96000.0);
    sdrdsp_rx_set_spectrum(rx.get(), 1024, 0.0f, 0.4f);  // no noise estimate
    return rx;
}

void feedCarrierAt(sdrdsp_rx_engine* rx, double levelDb, double seconds) {
    const double a = std::sqrt(std::pow(10.0, levelDb / 10.0));
    rx_test::feedSignal(rx, static_cast<std::size_t>(seconds * 96000.0), [a](std::size_t) { return cd(a, 0.0); });
}

TEST(Squelch, HysteresisAroundTheManualThreshold) {
    // The steps run on one engine and depend on their order, because between -63 and -60 the
    // previous state decides: -62.9 stays open after -59, while -60.5 stays closed after -63.1.
    struct Step {
        double levelDb;
        int open;
    };
    // Threshold -60: opens above it, closes only below -63.
    const Step steps[] = {{-70.0, 0}, {-59.0, 1}, {-62.9, 1}, {-63.1, 0}, {-60.5, 0}, {-59.9, 1}, {-80.0, 0}};
    for (int automatic : {0, 1}) {
        rx_test::Engine rx = squelchEngine();
        ASSERT_EQ(sdrdsp_rx_set_squelch(rx.get(), 1, -60.0f), 0);
        // Automatic without a noise estimate falls back to the manual level.
        ASSERT_EQ(sdrdsp_rx_set_auto_squelch(rx.get(), automatic, 10.0f), 0);
        for (const Step& s : steps) {
            // 0.6 s is 57600 input samples, long enough for the measured level to settle within
            // 0.02 dB of the new step before the state is read.
            feedCarrierAt(rx.get(), s.levelDb, 0.6);
            const sdrdsp_rx_stats st = rx_test::stats(rx.get());
            EXPECT_NEAR(st.channel_level_db, s.levelDb, 0.02);
            EXPECT_EQ(st.squelch_open, s.open) << s.levelDb << " automatic " << automatic;
        }
        float threshold = 0.0f;
        float noise = 0.0f;
        EXPECT_EQ(sdrdsp_rx_get_squelch_levels(rx.get(), &threshold, &noise), 0);
        EXPECT_EQ(threshold, -60.0f);
        // -200 is what the engine reports while it has no noise estimate, and the threshold in
        // force is then the manual one in both passes.
        EXPECT_EQ(noise, -200.0f);
    }
    // Off: always open.
    rx_test::Engine rx = squelchEngine();
    feedCarrierAt(rx.get(), -100.0, 0.3);
    EXPECT_EQ(rx_test::stats(rx.get()).squelch_open, 1);
}

// A closed squelch ramps the output to 0 over 240 samples; the raw ring
// keeps the ungated audio.
TEST(Squelch, GateRampsOverFiveMillisecondsWhileRawStaysUngated) {
    rx_test::Engine rx = squelchEngine();
    // With a constant gain, the difference between the two outputs comes from the gate alone.
    sdrdsp_rx_set_agc(rx.get(), 0);
    sdrdsp_rx_set_squelch(rx.get(), 1, 0.0f);  // far above the signal
    rx_test::feedSignal(rx.get(), 48000, [](std::size_t k) {
        return cd(0.2 * (1.0 + 0.5 * std::cos(kTwoPi * 700.0 * static_cast<double>(k) / 96000.0)), 0.0);
    });
    const int n = sdrdsp_rx_audio_available(rx.get());
    ASSERT_GT(n, 2000);
    std::vector<float> main(2 * static_cast<std::size_t>(n));
    std::vector<float> raw(2 * static_cast<std::size_t>(n));
    // One call reads both outputs, so index k means the same instant in main and raw. The buffers
    // hold left and right interleaved, hence the factor 2; the left channel is compared.
    ASSERT_EQ(sdrdsp_rx_read_audio_both(rx.get(), main.data(), raw.data(), n), n);
    double rawEnergy = 0.0;
    for (int k = 0; k < n; ++k) {
        // The gate starts open and falls from the very first sample: k = 0 gives 239/240, k = 238
        // gives 1/240, and from k = 239 on it is 0.
        const float gate = k < 239 ? 1.0f - static_cast<float>(k + 1) / 240.0f : 0.0f;
        ASSERT_NEAR(main[2 * static_cast<std::size_t>(k)], raw[2 * static_cast<std::size_t>(k)] * gate, 1e-6f) << k;
        rawEnergy += static_cast<double>(raw[2 * static_cast<std::size_t>(k)]) * raw[2 * static_cast<std::size_t>(k)];
    }
    // Guards against a vacuous pass, since two silent outputs would also satisfy the comparison
    // above.
    EXPECT_GT(rawEnergy / n, 1e-3);
}

// Narrow FM at 96 kHz in (channel rate 48 kHz) carrying speech-band audio
// and a sub-audible signal on a deviation of `signalHz`.
struct NfmSource {
    std::function<double(std::size_t)> subAudible;  // in Hz of deviation
    double phase = 0.0;
    // Frequency modulation by summing the deviation into the phase, so the calls must come once
    // per sample in rising k. The 1 kHz audio swings 2000 Hz and the sub-audible part is added to
    // it.
    cd operator()(std::size_t k) {
        const double tk = static_cast<double>(k) / 96000.0;
        const double dev = 2000.0 * std::sin(kTwoPi * 1000.0 * tk) + subAudible(k);
        phase += kTwoPi * dev / 96000.0;
        return std::polar(0.3, phase);
    }
};

// Mean square of the last 9600 left samples, 0.2 s at 48 kHz, so the time the squelch needs to
// decide is left out. The audio must hold at least 9600 samples, as the start index is an unsigned
// difference.
double tailEnergy(sdrdsp_rx_engine* rx) {
    const rx_test::Stereo a = rx_test::readStereo(rx);
    double sum = 0.0;
    const std::vector<float> tail = rx_test::slice(a.left, a.left.size() - 9600, 9600);
    for (float v : tail) {
        sum += static_cast<double>(v) * v;
    }
    return sum / 9600.0;
}

TEST(Squelch, ToneSquelchOpensOnlyForItsToneOrCode) {
    auto ctcss = [](double hz) {
        return [hz](std::size_t k) { return 500.0 * std::sin(kTwoPi * hz * static_cast<double>(k) / 96000.0); };
    };
    auto dcs = [](std::int32_t code, bool inverted) {
        std::uint32_t w = sdrdsp_tones::dcsWord(code);
        if (inverted) {
            // Inverting flips the code bits, and the mask clears the upper bits that the
            // complement sets.
            w = ~w & sdrdsp_tones::kDcsWordMask;
        }
        return [w](std::size_t k) {
            // At 134.4 bit/s a bit lasts about 714.3 samples, so k = 714 is still bit 0 and k =
            // 715 is bit 1. The 23-bit word repeats without a gap, highest bit first.
            const auto bit = static_cast<int>(std::floor(static_cast<double>(k) * 134.4 / 96000.0)) % 23;
            return ((w >> (22 - bit)) & 1u) != 0 ? 600.0 : -600.0;
        };
    };
    // Type 1 takes a tone in Hz, type 2 a code and type 3 an inverted code. A code is passed as
    // its written digits, so 023 becomes 23.0.
    struct Case {
        const char* name;
        int type;
        double value;
        std::function<double(std::size_t)> sub;
        bool opens;
    };
    const Case cases[] = {
        {"CTCSS 100.0 for 100.0", 1, 100.0, ctcss(100.0), true},
        {"CTCSS 100.0 for 97.4", 1, 100.0, ctcss(97.4), false},
        {"DCS 023", 2, 23.0, dcs(23, false), true},
        {"DCS 023 for 025", 2, 23.0, dcs(25, false), false},
        {"inverted DCS 023", 3, 23.0, dcs(23, true), true},
        {"DCS 023 for inverted 023", 2, 23.0, dcs(23, true), false},
    };
    for (const Case& c : cases) {
        rx_test::Engine rx = rx_test::makeEngine();
        sdrdsp_rx_set_sample_rate(rx.get(), 96000.0);
        sdrdsp_rx_set_mode(rx.get(), 1);
        sdrdsp_rx_set_agc(rx.get(), 0);
        sdrdsp_rx_set_tone_filter(rx.get(), 1);
        ASSERT_EQ(sdrdsp_rx_set_tone_squelch(rx.get(), c.type, c.value), 0) << c.name;
        NfmSource src{c.sub};
        // std::ref passes src itself instead of a copy, so the phase keeps running in one object.
        rx_test::feedSignal(rx.get(), static_cast<std::size_t>(2.0 * 96000.0), std::ref(src));
        const double e = tailEnergy(rx.get());
        if (c.opens) {
            EXPECT_GT(e, 1e-3) << c.name;
        } else {
            // Exactly 0 is required: a closed gate multiplies by zero, whereas a merely quiet
            // output would fail.
            EXPECT_EQ(e, 0.0) << c.name;
        }
    }
}

}  // namespace
