// The handle API's settings: the ends of every range, refusals (NaN and
// infinities included) that leave the engine exactly as it was, the audio
// readers and the reports that need no engine.
#include "sdrdsp/rx/ReceiverApi.h"

#include "AudioAnalysis.h"
#include "EngineHarness.h"
#include "sdrdsp/rx/Receiver.h"
#include "sdrdsp/tones/ToneTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

namespace {

// Compares engines, texts and numbers with expected values, mostly through the C handle functions
// and once through a Receiver object. The setter table works with pairs of engines built and fed
// alike: one gets the call under test, and a refused call must leave its later audio and
// statistics identical to its twin's. The tone test feeds FM made by integrating a frequency
// deviation. The reader test puts known frames straight into the audio rings, because exact sample
// values could not be forced through demodulation. The formatting tests need no engine at all.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInff = std::numeric_limits<float>::infinity();

// One row of the setter table. `call` binds the setter to its argument, so setters with different
// signatures share one loop, and `result` is 0 for accepted and -1 for refused.
struct SetterCase {
    const char* name;
    unsigned mode;  // the mode in which the setting shows in the output
    std::function<int(sdrdsp_rx_engine*)> call;
    int result;
};

// Audio and statistics after a fixed signal: two engines that agree here
// were left in the same state.
struct Outcome {
    std::vector<float> left, right;
    sdrdsp_rx_stats stats{};
};

// Feeds 0.1 s of an AM carrier, drains the audio and then takes the statistics, so the counters
// include that read. The 1200 Hz carrier and the 800 Hz modulation complete 120 and 80 whole
// cycles in 9600 samples, so a second run on the same engine continues without a phase jump
// although k starts again at 0.
Outcome run(sdrdsp_rx_engine* rx) {
    rx_test::feedSignal(rx, 9600, [](std::size_t k) {
        const double t = static_cast<double>(k) / 96000.0;
        // The envelope swings between 0.1 and 0.3 and never reaches zero, so the carrier is
        // present throughout.
        return std::polar(0.2 * (1.0 + 0.5 * std::cos(2.0 * std::numbers::pi * 800.0 * t)),
                          2.0 * std::numbers::pi * 1200.0 * t);
    });
    Outcome o;
    const rx_test::Stereo a = rx_test::readStereo(rx);
    o.left = a.left;
    o.right = a.right;
    sdrdsp_rx_get_stats(rx, &o.stats);
    return o;
}

// Both engines of a pair must come from here with the same mode, since the comparison relies on
// identical settings before the call. The squelch is switched on with a finite threshold, so a
// refused squelch call has a setting in force that it must not disturb.
rx_test::Engine engineIn(unsigned mode) {
    rx_test::Engine rx = rx_test::makeEngine();
    sdrdsp_rx_set_sample_rate(rx.get(), 96000.0);
    sdrdsp_rx_set_mode(rx.get(), mode);
    sdrdsp_rx_set_squelch(rx.get(), 1, -90.0f);
    return rx;
}

TEST(Controls, RangeEndsAndRefusalsThatChangeNothing) {
    // Rows pair an accepted end of a range with a value just past it, for example low cut 1000 and
    // 1000.5. Tone squelch takes a nearby frequency rather than an exact one: 88.52 is accepted
    // and 88.56 is not, so the tolerance around 88.5 lies between 0.02 and 0.06 Hz. For type 2 the
    // number is a DCS code, and 24 is refused because it is not in the code table.
    const SetterCase cases[] = {
        {"mode 6", 0, [](auto* r) { return sdrdsp_rx_set_mode(r, 6); }, 0},
        {"mode 7", 0, [](auto* r) { return sdrdsp_rx_set_mode(r, 7); }, -1},
        {"bandwidth 0", 0, [](auto* r) { return sdrdsp_rx_set_bandwidth(r, 0.0); }, 0},
        {"bandwidth -1", 0, [](auto* r) { return sdrdsp_rx_set_bandwidth(r, -1.0); }, -1},
        {"bandwidth NaN", 0, [](auto* r) { return sdrdsp_rx_set_bandwidth(r, kNaN); }, -1},
        {"bandwidth inf", 0, [](auto* r) { return sdrdsp_rx_set_bandwidth(r, kInf); }, -1},
        {"low cut 0", 3, [](auto* r) { return sdrdsp_rx_set_sideband_low_cut(r, 0.0); }, 0},
        {"low cut 1000", 3, [](auto* r) { return sdrdsp_rx_set_sideband_low_cut(r, 1000.0); }, 0},
        {"low cut 1000.5", 3, [](auto* r) { return sdrdsp_rx_set_sideband_low_cut(r, 1000.5); }, -1},
        {"low cut NaN", 3, [](auto* r) { return sdrdsp_rx_set_sideband_low_cut(r, kNaN); }, -1},
        {"shift 20000", 0, [](auto* r) { return sdrdsp_rx_set_passband_shift(r, 20000.0); }, 0},
        {"shift -20000", 0, [](auto* r) { return sdrdsp_rx_set_passband_shift(r, -20000.0); }, 0},
        {"shift 20000.1", 0, [](auto* r) { return sdrdsp_rx_set_passband_shift(r, 20000.1); }, -1},
        {"shift NaN", 0, [](auto* r) { return sdrdsp_rx_set_passband_shift(r, kNaN); }, -1},
        {"shift -inf", 0, [](auto* r) { return sdrdsp_rx_set_passband_shift(r, -kInf); }, -1},
        {"pitch 0", 5, [](auto* r) { return sdrdsp_rx_set_bfo_pitch(r, 0.0); }, 0},
        {"pitch 3000", 5, [](auto* r) { return sdrdsp_rx_set_bfo_pitch(r, 3000.0); }, 0},
        {"pitch 3001", 5, [](auto* r) { return sdrdsp_rx_set_bfo_pitch(r, 3001.0); }, -1},
        {"pitch NaN", 5, [](auto* r) { return sdrdsp_rx_set_bfo_pitch(r, kNaN); }, -1},
        {"noise reduction 1", 0, [](auto* r) { return sdrdsp_rx_set_noise_reduction(r, 1, 1.0f); }, 0},
        {"noise reduction 1.2", 0, [](auto* r) { return sdrdsp_rx_set_noise_reduction(r, 1, 1.2f); }, -1},
        {"noise reduction NaN", 0, [](auto* r) { return sdrdsp_rx_set_noise_reduction(r, 1, kNaNf); }, -1},
        {"tone squelch 88.52", 1, [](auto* r) { return sdrdsp_rx_set_tone_squelch(r, 1, 88.52); }, 0},
        {"tone squelch 88.56", 1, [](auto* r) { return sdrdsp_rx_set_tone_squelch(r, 1, 88.56); }, -1},
        {"tone squelch DCS 23", 1, [](auto* r) { return sdrdsp_rx_set_tone_squelch(r, 2, 23.0); }, 0},
        {"tone squelch DCS 24", 1, [](auto* r) { return sdrdsp_rx_set_tone_squelch(r, 2, 24.0); }, -1},
        {"tone squelch DCS NaN", 1, [](auto* r) { return sdrdsp_rx_set_tone_squelch(r, 2, kNaN); }, -1},
        {"tone squelch CTCSS NaN", 1, [](auto* r) { return sdrdsp_rx_set_tone_squelch(r, 1, kNaN); }, -1},
        {"tone squelch type 4", 1, [](auto* r) { return sdrdsp_rx_set_tone_squelch(r, 4, 0.0); }, -1},
        {"tone squelch type -1", 1, [](auto* r) { return sdrdsp_rx_set_tone_squelch(r, -1, 0.0); }, -1},
        {"squelch NaN", 0, [](auto* r) { return sdrdsp_rx_set_squelch(r, 1, kNaNf); }, -1},
        {"squelch inf", 0, [](auto* r) { return sdrdsp_rx_set_squelch(r, 1, -kInff); }, -1},
        {"auto squelch 40", 0, [](auto* r) { return sdrdsp_rx_set_auto_squelch(r, 1, 40.0f); }, 0},
        {"auto squelch 40.5", 0, [](auto* r) { return sdrdsp_rx_set_auto_squelch(r, 1, 40.5f); }, -1},
        {"auto squelch NaN", 0, [](auto* r) { return sdrdsp_rx_set_auto_squelch(r, 1, kNaNf); }, -1},
        {"volume 7 (clamped)", 0, [](auto* r) { return sdrdsp_rx_set_volume(r, 7.0f); }, 0},
        {"volume NaN", 0, [](auto* r) { return sdrdsp_rx_set_volume(r, kNaNf); }, -1},
        {"volume inf", 0, [](auto* r) { return sdrdsp_rx_set_volume(r, kInff); }, -1},
        {"agc timing ends", 0, [](auto* r) { return sdrdsp_rx_set_agc_timing(r, 0.02f, 5.0f); }, 0},
        {"agc decay 0.01", 0, [](auto* r) { return sdrdsp_rx_set_agc_timing(r, 0.01f, 0.0f); }, -1},
        {"agc hang 5.1", 0, [](auto* r) { return sdrdsp_rx_set_agc_timing(r, 1.0f, 5.1f); }, -1},
        {"agc decay NaN", 0, [](auto* r) { return sdrdsp_rx_set_agc_timing(r, kNaNf, 1.0f); }, -1},
        {"blanker 3", 0, [](auto* r) { return sdrdsp_rx_set_noise_blanker(r, 1, 1, 3.0f); }, 0},
        {"blanker 40.1", 0, [](auto* r) { return sdrdsp_rx_set_noise_blanker(r, 1, 1, 40.1f); }, -1},
        {"blanker NaN", 0, [](auto* r) { return sdrdsp_rx_set_noise_blanker(r, 1, 1, kNaNf); }, -1},
        {"am detector 2", 0, [](auto* r) { return sdrdsp_rx_set_am_detector(r, 2); }, 0},
        {"am detector 3", 0, [](auto* r) { return sdrdsp_rx_set_am_detector(r, 3); }, -1},
        {"notch ends", 0, [](auto* r) { return sdrdsp_rx_set_notch(r, 3, 1, -20000.0, 2000.0); }, 0},
        {"notch index 4", 0, [](auto* r) { return sdrdsp_rx_set_notch(r, 4, 1, 800.0, 100.0); }, -1},
        {"notch index -1", 0, [](auto* r) { return sdrdsp_rx_set_notch(r, -1, 1, 800.0, 100.0); }, -1},
        {"notch width 5", 0, [](auto* r) { return sdrdsp_rx_set_notch(r, 0, 1, 800.0, 5.0); }, -1},
        {"notch frequency NaN", 0, [](auto* r) { return sdrdsp_rx_set_notch(r, 0, 1, kNaN, 100.0); }, -1},
        {"notch width NaN", 0, [](auto* r) { return sdrdsp_rx_set_notch(r, 0, 1, 800.0, kNaN); }, -1},
        {"deemphasis 10000", 1, [](auto* r) { return sdrdsp_rx_set_deemphasis(r, 10000.0f); }, 0},
        {"deemphasis 10001", 1, [](auto* r) { return sdrdsp_rx_set_deemphasis(r, 10001.0f); }, -1},
        {"deemphasis NaN", 1, [](auto* r) { return sdrdsp_rx_set_deemphasis(r, kNaNf); }, -1},
        {"iq output ends", 6, [](auto* r) { return sdrdsp_rx_set_iq_output(r, 1, -23000.0, 80.0f); }, 0},
        {"iq shift 23001", 6, [](auto* r) { return sdrdsp_rx_set_iq_output(r, 1, 23001.0, 0.0f); }, -1},
        {"iq gain NaN", 6, [](auto* r) { return sdrdsp_rx_set_iq_output(r, 1, 0.0, kNaNf); }, -1},
        {"iq shift NaN", 6, [](auto* r) { return sdrdsp_rx_set_iq_output(r, 1, kNaN, 0.0f); }, -1},
        {"raw gain 4", 0, [](auto* r) { return sdrdsp_rx_set_raw_gain(r, 4.0f); }, 0},
        {"raw gain 7", 0, [](auto* r) { return sdrdsp_rx_set_raw_gain(r, 7.0f); }, -1},
        {"raw gain NaN", 0, [](auto* r) { return sdrdsp_rx_set_raw_gain(r, kNaNf); }, -1},
        {"tuner centre 0", 0, [](auto* r) { return sdrdsp_rx_set_tuner_centre(r, 0.0); }, 0},
        {"tuner centre -1", 0, [](auto* r) { return sdrdsp_rx_set_tuner_centre(r, -1.0); }, -1},
        {"tuner centre NaN", 0, [](auto* r) { return sdrdsp_rx_set_tuner_centre(r, kNaN); }, -1},
        {"tuner centre inf", 0, [](auto* r) { return sdrdsp_rx_set_tuner_centre(r, kInf); }, -1},
    };
    for (const SetterCase& c : cases) {
        // New engines for each row keep an accepted setting from leaking into the next row.
        rx_test::Engine touched = engineIn(c.mode);
        rx_test::Engine untouched = engineIn(c.mode);
        // Some history first, so that a refused call meets running state.
        run(touched.get());
        // The twin needs the same warm-up, or filters, gain and counters would differ before the
        // call is even made.
        run(untouched.get());
        EXPECT_EQ(c.call(touched.get()), c.result) << c.name;
        // An accepted setting may change the output, so only its return value is checked.
        if (c.result == 0) {
            continue;
        }
        const Outcome a = run(touched.get());
        const Outcome b = run(untouched.get());
        // Exact equality is meant: both engines do the same arithmetic on the same input, so even
        // a last-bit difference shows that the refused call touched something.
        EXPECT_EQ(a.left, b.left) << c.name;
        EXPECT_EQ(a.right, b.right) << c.name;
        // Comparing bytes covers the fields of the structure without naming them, so a counter
        // added later is compared too.
        EXPECT_EQ(std::memcmp(&a.stats, &b.stats, sizeof(a.stats)), 0) << c.name;
    }
}

TEST(Controls, NullHandleAndArraysAreRefused) {
    // Valid buffers, so that in the table below the null handle or null group is what gets refused
    // and not the array beside it.
    float f[4] = {};
    std::int16_t s[4] = {};
    char text[8] = {};
    // The calls run while this array is being initialised; the loop afterwards only compares the
    // stored results. audio_available differs from the rest: it answers 0 frames for a null handle
    // instead of -1.
    const struct {
        const char* name;
        int result;
        int expected;
    } cases[] = {
        {"set_mode", sdrdsp_rx_set_mode(nullptr, 0), -1},
        {"set_volume", sdrdsp_rx_set_volume(nullptr, 1.0f), -1},
        {"get_tone_status", sdrdsp_rx_get_tone_status(nullptr, nullptr, nullptr, nullptr), -1},
        {"audio_available", sdrdsp_rx_audio_available(nullptr), 0},
        {"read_audio_f32", sdrdsp_rx_read_audio_f32(nullptr, f, 1), -1},
        {"read_audio_s16", sdrdsp_rx_read_audio_s16(nullptr, s, 1), -1},
        {"format_rds_group null", sdrdsp_rx_format_rds_group(nullptr, text, 8), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.name;
    }
    // With a real engine the handle is no longer a reason to refuse, which leaves the null array
    // or the negative frame count as the only one.
    rx_test::Engine rx = rx_test::makeEngine();
    EXPECT_EQ(sdrdsp_rx_read_audio_f32(rx.get(), nullptr, 1), -1);
    EXPECT_EQ(sdrdsp_rx_read_audio_stereo_s16(rx.get(), s, -1), -1);
    EXPECT_EQ(sdrdsp_rx_read_audio_both(rx.get(), f, nullptr, 1), -1);
    // Three null results: 0 and nothing written.
    EXPECT_EQ(sdrdsp_rx_get_tone_status(rx.get(), nullptr, nullptr, nullptr), 0);
    // There is no result to compare; the check is that a null destination returns normally.
    sdrdsp_rx_get_stats(rx.get(), nullptr);
}

// Narrow FM carrying a sub-audible signal of `deviation(k)` Hz at 96 kHz in.
template <typename Deviation>
void feedNfm(sdrdsp_rx_engine* rx, double seconds, Deviation deviation) {
    // Running sum of the deviation. It relies on the generator being called once per sample with k
    // ascending, and it starts again at 0 in each call, so two feeds in a row may meet with a
    // phase jump.
    double phase = 0.0;
    rx_test::feedSignal(rx, static_cast<std::size_t>(seconds * 96000.0), [&](std::size_t k) {
        // Frequency is the rate of change of phase: a deviation of 500 Hz adds 2π · 500 / 96000,
        // about 0.033 rad, per sample. Summing keeps the phase continuous when the deviation
        // switches abruptly, as it does for DCS bits.
        phase += 2.0 * std::numbers::pi * deviation(k) / 96000.0;
        return std::polar(0.3, phase);
    });
}

TEST(Controls, ToneStatusFollowsTheDetectorInNarrowFmOnly) {
    rx_test::Engine rx = engineIn(1);
    // A 100 Hz tone with 500 Hz peak deviation, held for 1.5 s to give the detector time to
    // decide.
    feedNfm(rx.get(), 1.5, [](std::size_t k) {
        return 500.0 * std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(k) / 96000.0);
    });
    double tone = 0.0;
    // Starting from -1 shows that the call wrote the zeros expected below.
    int dcs = -1;
    int table = -1;
    EXPECT_EQ(sdrdsp_rx_get_tone_status(rx.get(), &tone, &dcs, &table), 0);
    // Exact equality, because the nominal tone is expected and not a measured estimate near it.
    EXPECT_EQ(tone, 100.0);
    EXPECT_EQ(dcs, 0);
    EXPECT_EQ(table, 0);
    // An inverted DCS 023 is reported as the code whose normal word it is.
    const std::uint32_t inverted = ~sdrdsp_tones::dcsWord(23) & sdrdsp_tones::kDcsWordMask;
    // The same engine goes on from the tone to the code, so the earlier 100 Hz result also has to
    // be dropped. 1.5 s at 134.4 bit/s is 201.6 bits, more than eight whole words.
    feedNfm(rx.get(), 1.5, [inverted](std::size_t k) {
        // The modulus 23 is the length of the word in bits; the 23 given to dcsWord is the code
        // itself. A bit lasts 96000 / 134.4, about 714.3 samples, and deriving the index from k
        // each time keeps that fraction from adding up to drift.
        const auto bit = static_cast<int>(std::floor(static_cast<double>(k) * 134.4 / 96000.0)) % 23;
        // Bit 22 goes out first and bit 0 last; a set bit is +600 Hz and a clear one -600 Hz.
        return ((inverted >> (22 - bit)) & 1u) != 0 ? 600.0 : -600.0;
    });
    EXPECT_EQ(sdrdsp_rx_get_tone_status(rx.get(), &tone, &dcs, &table), 0);
    EXPECT_EQ(tone, 0.0);
    EXPECT_EQ(dcs, sdrdsp_tones::normalCodeWithWord(inverted));
    // Guards the line above: if the lookup found no code and gave 0, a detector that reported
    // nothing would pass it.
    EXPECT_NE(dcs, 0);
    EXPECT_EQ(table, dcs);
    // Outside mode 1 every result is 0.
    sdrdsp_rx_set_mode(rx.get(), 0);
    // No samples are fed after the mode change, so the code found a moment ago must disappear from
    // the report at once.
    EXPECT_EQ(sdrdsp_rx_get_tone_status(rx.get(), &tone, &dcs, &table), 0);
    EXPECT_EQ(dcs, 0);
    EXPECT_EQ(table, 0);
}

// Reading stereo s16 clamps before scaling, so -1.5 gives -32767, never
// -32768; a read past the unread frames counts the shortfall.
TEST(Controls, ReadersClampAndCountMissedFrames) {
    // Demodulation is switched off and the rings are filled by hand, so the readers meet exactly
    // these values.
    sdrdsp_rx::Receiver r;
    r.setDemodEnabled(0);
    r.withAudio(
        [](sdrdsp_rx::AudioRings& a, void*) {
            // 600 interleaved values make 300 stereo frames: the first is (1.5, -1.5), the second
            // (0.25, 0.75) and the rest are silent.
            std::vector<float> frames(600, 0.0f);
            frames[0] = 1.5f;
            frames[1] = -1.5f;
            frames[2] = 0.25f;
            frames[3] = 0.75f;
            a.append(frames.data(), frames.data(), 300);
        },
        nullptr);
    std::int16_t stereo[4] = {};
    ASSERT_EQ(r.readAudioStereoS16(stereo, 1), 1);
    EXPECT_EQ(stereo[0], 32767);
    EXPECT_EQ(stereo[1], -32767);
    std::int16_t mono = 0;
    // The readers share one read position: the stereo read used up the first frame, so the mono
    // read gets the second.
    ASSERT_EQ(r.readAudioS16(&mono, 1), 1);
    EXPECT_EQ(mono, 16384);  // (0.25 + 0.75) / 2 · 32767, rounded
    std::vector<float> rest(2000);
    // Two of the 300 frames are gone, so a request for 1000 returns 298 and adds 1000 - 298 = 702
    // to the missed count. The two earlier reads were met in full and add nothing.
    EXPECT_EQ(r.readAudioF32(rest.data(), 1000), 298);
    sdrdsp_rx::Stats s{};
    r.fillStats(s);
    EXPECT_EQ(s.audio_frames_missed, 702u);
}

TEST(Controls, DbToBytes) {
    struct Case {
        float floorDb, rangeDb, value;
        int byte;
    };
    // The byte is (value - floor) / range · 255, rounded and held to 0..255: -70 over -100+60
    // gives 0.5 · 255 = 127.5, so 128. A range of 0 behaves as 1 dB, which is why -119.5 over a
    // floor of -120 also gives 128. NaN becomes 0.
    const Case cases[] = {
        {-120.0f, 0.0f, -120.0f, 0},   {-120.0f, 0.0f, -119.5f, 128}, {-120.0f, 0.0f, -118.0f, 255},
        {-100.0f, 60.0f, -100.0f, 0},  {-100.0f, 60.0f, -70.0f, 128}, {-100.0f, 60.0f, -40.0f, 255},
        {-100.0f, 60.0f, 0.0f, 255},   {-100.0f, 60.0f, -130.0f, 0},  {-100.0f, 60.0f, kNaNf, 0},
    };
    for (const Case& c : cases) {
        // 77 is none of the expected bytes, so a call that writes nothing fails.
        std::uint8_t out = 77;
        sdrdsp_rx_db_to_bytes(&c.value, 1, &out, c.floorDb, c.rangeDb);
        EXPECT_EQ(out, c.byte) << c.value << " over " << c.floorDb << "+" << c.rangeDb;
    }
    // A count of 0 and a null input must both leave the destination alone.
    std::uint8_t untouched = 77;
    const float v = 0.0f;
    sdrdsp_rx_db_to_bytes(&v, 0, &untouched, 0.0f, 1.0f);
    sdrdsp_rx_db_to_bytes(nullptr, 1, &untouched, 0.0f, 1.0f);
    EXPECT_EQ(untouched, 77);
}

TEST(Controls, RdsGroupText) {
    struct Case {
        std::int8_t errors[4];
        int size;
        const char* text;
    };
    // The error value picks how a block is printed: 0 in capitals, 1 in lower case, -1 as dashes.
    // The group type is read from the second block, so losing that block also drops the "0A" at
    // the end. Size 10 holds exactly the nine characters of "54A8 0408" and the terminator.
    const Case cases[] = {
        {{0, 0, 0, 0}, 64, "54A8 0408 E0CD 4145  0A"},
        {{0, 0, 1, 0}, 64, "54A8 0408 e0cd 4145  0A"},
        {{0, 0, -1, 0}, 64, "54A8 0408 ---- 4145  0A"},
        {{0, -1, 0, 0}, 64, "54A8 ---- E0CD 4145"},
        {{0, 0, 0, 0}, 10, "54A8 0408"},
    };
    for (const Case& c : cases) {
        sdrdsp_rx_rds_group g{};
        g.blocks[0] = 0x54A8;
        g.blocks[1] = 0x0408;
        g.blocks[2] = 0xE0CD;
        g.blocks[3] = 0x4145;
        std::memcpy(g.errors, c.errors, 4);
        char out[64];
        EXPECT_EQ(sdrdsp_rx_format_rds_group(&g, out, c.size), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);
    }
    sdrdsp_rx_rds_group b{};
    // The top four bits give the number 2 and the next bit, 0x0800, selects B. In 0x0408 above
    // those bits are 0 and clear, hence 0A.
    b.blocks[1] = 0x2800;  // type 2B
    char out[64];
    sdrdsp_rx_format_rds_group(&b, out, 64);
    EXPECT_STREQ(out, "0000 2800 0000 0000  2B");
    // With size 0 there is no room even for the terminator, so the call is refused.
    EXPECT_EQ(sdrdsp_rx_format_rds_group(&b, out, 0), -1);
}

}  // namespace
