// The tone scan through the engine: a band of narrow-FM carriers, each with
// its own tone or code, learned with their frequencies.
#include "sdrdsp/rx/ReceiverApi.h"

#include "AudioAnalysis.h"
#include "EngineHarness.h"
#include "sdrdsp/tones/ToneTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <complex>
#include <functional>
#include <numbers>

namespace {

// At 480 kHz the band reaches 240 kHz to either side of the centre, which holds the stations at
// -100, 60 and 150 kHz.
constexpr double kRate = 480000.0;
constexpr double kCentre = 145e6;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// One FM transmitter. Its phase carries over from sample to sample, so each station needs its own
// and must be advanced once per sample.
struct Station {
    double offsetHz;
    std::function<double(double)> subAudible;  // deviation in Hz at time t
    double phase = 0.0;
};

TEST(ToneScanEngine, LearnsTheTonesAndCodesOfTheBand) {
    rx_test::Engine rx = rx_test::makeEngine();
    ASSERT_EQ(sdrdsp_rx_set_sample_rate(rx.get(), kRate), 0);
    // The offset of 0 puts the receiver's own channel at the centre, where no station transmits; a
    // tone recorded there would make a fourth result.
    ASSERT_EQ(sdrdsp_rx_set_frequency(rx.get(), kCentre, 0.0), 0);
    ASSERT_EQ(sdrdsp_rx_set_mode(rx.get(), 1), 0);
    ASSERT_EQ(sdrdsp_rx_set_tone_scan(rx.get(), 1), 0);
    const std::uint32_t dcs = sdrdsp_tones::dcsWord(23);
    std::vector<Station> band = {
        {-100000.0, [](double t) { return 500.0 * std::sin(kTwoPi * 100.0 * t); }},
        {60000.0, [](double t) { return 500.0 * std::sin(kTwoPi * 131.8 * t); }},
        {150000.0,
         [dcs](double t) {
             // Bit number within the repeating 23-bit word, sent highest bit first: t = 0.01 s
             // gives floor(1.344) = 1, so the word is shifted right by 21.
             const auto bit = static_cast<int>(std::floor(t * 134.4)) % 23;
             return ((dcs >> (22 - bit)) & 1u) != 0 ? 600.0 : -600.0;
         }},
    };
    // Noise about 50 dB under the carriers in a channel: the receiver's own
    // (empty) channel hears no tone.
    std::mt19937 rng(11);
    // The fixed seed makes the noise the same on each run.
    std::normal_distribution<double> noise(0.0, 0.002);
    // The lambda changes the generator and the phases, so it relies on being called once per
    // sample in rising k. The 8 s give the scan time to find and decode the three carriers.
    rx_test::feedSignal(rx.get(), static_cast<std::size_t>(8.0 * kRate), [&](std::size_t k) {
        const double t = static_cast<double>(k) / kRate;
        std::complex<double> z(noise(rng), noise(rng));
        for (Station& s : band) {
            const double dev = 1500.0 * std::sin(kTwoPi * 1000.0 * t) + s.subAudible(t);
            // Offset and deviation are added as one instantaneous frequency before integrating.
            // The -100 kHz station thus turns by -100/480 of a cycle per sample on average, and
            // its modulation moves it around that.
            s.phase += kTwoPi * (s.offsetHz + dev) / kRate;
            z += std::polar(0.1, s.phase);
        }
        return z;
    });
    // Room for eight entries, so a false extra detection raises n above 3 instead of being cut off
    // by the capacity.
    sdrdsp_rx_tone_result results[8]{};
    const int n = sdrdsp_rx_get_tone_scan_results(rx.get(), results, 8);
    ASSERT_EQ(n, 3);
    // Results are expected in rising frequency. The carrier frequency is estimated, hence the 1
    // kHz tolerance, but the tone must equal its nominal value exactly.
    EXPECT_NEAR(results[0].frequency_hz, kCentre - 100000.0, 1000.0);
    EXPECT_EQ(results[0].tone_hz, 100.0);
    EXPECT_EQ(results[0].dcs_code, 0);
    EXPECT_NEAR(results[1].frequency_hz, kCentre + 60000.0, 1000.0);
    EXPECT_EQ(results[1].tone_hz, 131.8);
    EXPECT_NEAR(results[2].frequency_hz, kCentre + 150000.0, 1000.0);
    // A station holds either a tone or a code, and the field that does not apply reads 0.
    EXPECT_EQ(results[2].tone_hz, 0.0);
    EXPECT_EQ(results[2].dcs_code, 23);
    EXPECT_EQ(results[2].inverted_equivalent,
              sdrdsp_tones::invertedCodeWithWord(sdrdsp_tones::dcsWord(23)));
    for (int k = 0; k < n; ++k) {
        EXPECT_GT(results[k].level_db, 20.0f);
        EXPECT_GE(results[k].since_s, 0.0);  // age since last seen
        EXPECT_LT(results[k].since_s, 1.0);
    }
    // Clearing empties them; a rate below 40 kHz cannot be scanned.
    EXPECT_EQ(sdrdsp_rx_clear_tone_scan_results(rx.get()), 0);
    EXPECT_EQ(sdrdsp_rx_get_tone_scan_results(rx.get(), results, 8), 0);
    EXPECT_EQ(sdrdsp_rx_get_tone_scan_results(rx.get(), nullptr, 1), -1);
    // A null array is accepted with a capacity of 0, as nothing would be written to it; with a
    // capacity of 1 it is refused.
    EXPECT_EQ(sdrdsp_rx_get_tone_scan_results(rx.get(), nullptr, 0), 0);
    EXPECT_EQ(sdrdsp_rx_get_tone_scan_results(rx.get(), results, -1), -1);
    rx_test::Engine slow = rx_test::makeEngine();
    ASSERT_EQ(sdrdsp_rx_set_sample_rate(slow.get(), 30000.0), 0);
    EXPECT_EQ(sdrdsp_rx_set_tone_scan(slow.get(), 1), -1);
}

// With the scan off, the tone of the receiver's own channel is still
// recorded while its squelch is open.
TEST(ToneScanEngine, OwnChannelIsRecordedWithTheScanOff) {
    rx_test::Engine rx = rx_test::makeEngine();
    ASSERT_EQ(sdrdsp_rx_set_sample_rate(rx.get(), kRate), 0);
    // Tunes 40 kHz above the centre, the same offset at which the signal below is generated, so
    // the carrier falls in the receiver's own channel.
    ASSERT_EQ(sdrdsp_rx_set_frequency(rx.get(), kCentre, 40000.0), 0);
    ASSERT_EQ(sdrdsp_rx_set_mode(rx.get(), 1), 0);
    std::mt19937 rng(12);
    std::normal_distribution<double> noise(0.0, 0.002);
    double phase = 0.0;
    rx_test::feedSignal(rx.get(), static_cast<std::size_t>(3.0 * kRate), [&](std::size_t k) {
        const double t = static_cast<double>(k) / kRate;
        // The carrier offset, 900 Hz audio and 203.5 Hz tone form one frequency in Hz, and 2π /
        // kRate turns it into a phase step.
        phase += kTwoPi * (40000.0 + 1500.0 * std::sin(kTwoPi * 900.0 * t) + 500.0 * std::sin(kTwoPi * 203.5 * t)) / kRate;
        return std::polar(0.1, phase) + std::complex<double>(noise(rng), noise(rng));
    });
    sdrdsp_rx_tone_result results[4]{};
    ASSERT_EQ(sdrdsp_rx_get_tone_scan_results(rx.get(), results, 4), 1);
    // Compared exactly, unlike the scanned stations: the entry carries the tuned frequency, centre
    // plus offset, and not an estimate.
    EXPECT_EQ(results[0].frequency_hz, kCentre + 40000.0);
    EXPECT_EQ(results[0].tone_hz, 203.5);
    EXPECT_GT(results[0].level_db, 20.0f);
}

}  // namespace
