/*
 * Exercises the C interface of the receiver: what it answers to null handles and bad arguments,
 * what a new engine reports, and when the demodulation parts and the filter chain get built. Most
 * calls go through the public functions on a handle. The tests about building also use engineOf to
 * look at the Receiver behind the handle, because the interface results alone would not show
 * whether those parts exist.
 */
#include "sdrdsp/rx/ReceiverApi.h"

#include "EngineHarness.h"
#include "WfmEngineAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using rx_test::Engine;
using rx_test::makeEngine;

// Commands and reads answer -1 without an engine. The functions that report a state or a size
// answer 0 instead, the same value as for nothing ready, so a caller that polls needs no separate
// null check.
TEST(ReceiverApi, NullHandleAnswers) {
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
    };
    float f[4] = {};
    std::int16_t s[4] = {};
    sdrdsp_rx_zoom_info info{};
    const Case cases[] = {
        {"feed_iq16", [&] { return sdrdsp_rx_feed_iq16(nullptr, s, s, 2); }, -1},
        {"feed_iq16_interleaved", [&] { return sdrdsp_rx_feed_iq16_interleaved(nullptr, s, 2); }, -1},
        {"feed_cf32", [&] { return sdrdsp_rx_feed_cf32(nullptr, f, 2); }, -1},
        {"set_demod_enabled", [] { return sdrdsp_rx_set_demod_enabled(nullptr, 0); }, -1},
        {"set_dc_removal", [] { return sdrdsp_rx_set_dc_removal(nullptr, 1); }, -1},
        {"set_dc_block_parallel", [] { return sdrdsp_rx_set_dc_block_parallel(nullptr, 1); }, -1},
        {"set_spectrum", [] { return sdrdsp_rx_set_spectrum(nullptr, 1024, 25.0f, 0.4f); }, -1},
        {"spectrum_ready", [] { return sdrdsp_rx_spectrum_ready(nullptr); }, 0},
        {"read_spectrum", [&] { return sdrdsp_rx_read_spectrum(nullptr, f, 4); }, -1},
        {"spectrum_sequence", [] { return sdrdsp_rx_spectrum_sequence(nullptr); }, 0},
        {"spectrum_size", [] { return sdrdsp_rx_spectrum_size(nullptr); }, 0},
        {"set_zoom", [] { return sdrdsp_rx_set_zoom(nullptr, 1024, 0.0, 1000.0); }, -1},
        {"zoom_ready", [] { return sdrdsp_rx_zoom_ready(nullptr); }, 0},
        {"read_zoom", [&] { return sdrdsp_rx_read_zoom(nullptr, f, 4, &info); }, -1},
        {"zoom_bins", [] { return sdrdsp_rx_zoom_bins(nullptr); }, 0},
        {"set_sample_rate", [] { return sdrdsp_rx_set_sample_rate(nullptr, 2e6); }, -1},
        {"set_frequency", [] { return sdrdsp_rx_set_frequency(nullptr, 1e8, 0.0); }, -1},
        {"set_offset", [] { return sdrdsp_rx_set_offset(nullptr, 0.0); }, -1},
        {"retune", [] { return sdrdsp_rx_retune(nullptr, 1, 1e8, 0.0); }, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.name;
    }
    // These two return nothing, so the check is only that they come back.
    sdrdsp_rx_destroy(nullptr);
    sdrdsp_rx_reset(nullptr);
}

TEST(ReceiverApi, DefaultsAfterCreate) {
    Engine rx = makeEngine();
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(sdrdsp_rx_spectrum_size(rx.get()), 1024);
    EXPECT_EQ(sdrdsp_rx_spectrum_ready(rx.get()), 0);
    EXPECT_EQ(sdrdsp_rx_spectrum_sequence(rx.get()), 0);
    EXPECT_EQ(sdrdsp_rx_zoom_bins(rx.get()), 0);
    EXPECT_EQ(sdrdsp_rx_zoom_ready(rx.get()), 0);
    // Filled with 1 so that the -200 below can only come from the read. The call returns 0 because
    // no frame is new, but still writes the whole row at the floor level.
    std::vector<float> frame(1024, 1.0f);
    EXPECT_EQ(sdrdsp_rx_read_spectrum(rx.get(), frame.data(), 1024), 0);  // not new
    for (float v : frame) {
        ASSERT_EQ(v, -200.0f);
    }
    sdrdsp_rx_zoom_info info;
    // A value no empty engine would report: it shows that the read overwrites the record even when
    // it has no zoom row to give and gets a null buffer of length 0.
    info.bins = 77;
    EXPECT_EQ(sdrdsp_rx_read_zoom(rx.get(), nullptr, 0, &info), 0);
    EXPECT_EQ(info.bins, 0);
    EXPECT_EQ(info.span_hz, 0.0);
}

TEST(ReceiverApi, FeedArgumentsAndSwitches) {
    Engine rx = makeEngine();
    std::int16_t s[8] = {};
    float f[8] = {};
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
    };
    // A count of 0 is accepted and does nothing, while a negative count or a null buffer is
    // refused. The switches take 0 or 1, and setting the value already in force succeeds.
    const Case cases[] = {
        {"iq16 count 0", [&] { return sdrdsp_rx_feed_iq16(rx.get(), s, s, 0); }, 0},
        {"iq16 negative", [&] { return sdrdsp_rx_feed_iq16(rx.get(), s, s, -1); }, -1},
        {"iq16 null I", [&] { return sdrdsp_rx_feed_iq16(rx.get(), nullptr, s, 4); }, -1},
        {"iq16 null Q", [&] { return sdrdsp_rx_feed_iq16(rx.get(), s, nullptr, 4); }, -1},
        {"interleaved null", [&] { return sdrdsp_rx_feed_iq16_interleaved(rx.get(), nullptr, 4); }, -1},
        {"interleaved negative", [&] { return sdrdsp_rx_feed_iq16_interleaved(rx.get(), s, -3); }, -1},
        {"cf32 null", [&] { return sdrdsp_rx_feed_cf32(rx.get(), nullptr, 4); }, -1},
        {"cf32 count 0", [&] { return sdrdsp_rx_feed_cf32(rx.get(), f, 0); }, 0},
        {"demod 2", [&] { return sdrdsp_rx_set_demod_enabled(rx.get(), 2); }, -1},
        {"demod 1 (current)", [&] { return sdrdsp_rx_set_demod_enabled(rx.get(), 1); }, 0},
        {"block parallel 2", [&] { return sdrdsp_rx_set_dc_block_parallel(rx.get(), 2); }, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.name;
    }
    // None of the refused or empty feeds counted a sample: the first frame at
    // 2 MHz and 25 frames/s still needs a whole period.
    std::vector<std::int16_t> zeros(79999, 0);
    // A period is 2,000,000 / 25 = 80,000 samples. With 79,999 fed no frame may be ready; had any
    // call in the table counted even one sample, it would be. The single sample after that
    // completes the period.
    ASSERT_EQ(sdrdsp_rx_feed_iq16(rx.get(), zeros.data(), zeros.data(), 79999), 0);
    EXPECT_EQ(sdrdsp_rx_spectrum_ready(rx.get()), 0);
    ASSERT_EQ(sdrdsp_rx_feed_iq16(rx.get(), zeros.data(), zeros.data(), 1), 0);
    EXPECT_EQ(sdrdsp_rx_spectrum_ready(rx.get()), 1);
}

// An engine driven as the server drives a page's spectrum (demodulation off:
// spectrum, zoom, retunes, rate changes, a reset) never builds the
// demodulation parts, which took most of a bare engine's memory; broadcast FM
// builds them.
TEST(ReceiverApi, ASpectrumEngineBuildsNoDemodulationParts) {
    Engine rx = rx_test::makeServerEngine(2e6);
    sdrdsp_rx::Receiver& engine = rx_test::engineOf(rx.get());
    ASSERT_EQ(sdrdsp_rx_set_frequency(rx.get(), 100e6, 0.0), 0);
    ASSERT_EQ(sdrdsp_rx_set_spectrum(rx.get(), 4096, 25.0f, 0.4f), 0);
    ASSERT_EQ(sdrdsp_rx_set_zoom(rx.get(), 1024, 150e3, 200e3), 0);
    // 100,000 samples last 50 ms at 2 MHz, longer than the 40 ms between frames, so this one block
    // is enough to compute a spectrum.
    const rx_test::Iq16 block = rx_test::tone16(100000, 150e3, 2e6, 0.3);
    sdrdsp_rx_feed_iq16(rx.get(), block.i.data(), block.q.data(), 100000);
    ASSERT_EQ(sdrdsp_rx_retune(rx.get(), 1, 100.2e6, 0.0), 0);
    ASSERT_EQ(sdrdsp_rx_set_sample_rate(rx.get(), 10e6), 0);
    sdrdsp_rx_reset(rx.get());
    sdrdsp_rx_feed_iq16(rx.get(), block.i.data(), block.q.data(), 100000);
    // Without this check, an engine that did no work at all would also pass the next one.
    EXPECT_GT(engine.spectrumFramesComputed(), 0u);
    EXPECT_FALSE(engine.demodPartsMade());
    // The mode is chosen while demodulation is still off. The parts are looked for only after a
    // feed, so the test holds whether they are built at the switch or with the first samples.
    ASSERT_EQ(sdrdsp_rx_set_mode(rx.get(), 2), 0);
    ASSERT_EQ(sdrdsp_rx_set_demod_enabled(rx.get(), 1), 0);
    sdrdsp_rx_feed_iq16(rx.get(), block.i.data(), block.q.data(), 100000);
    EXPECT_TRUE(engine.demodPartsMade());
}

// An engine that ran without demodulation (its chain not kept) and took
// mode, bandwidth and rate changes meanwhile has, once switched on, the chain
// of an engine set up the same way with demodulation on throughout, and
// plays.
TEST(ReceiverApi, DemodulationSwitchedOnLaterBuildsTheChainOfItsSettings) {
    const double rate = 250e3;
    // Both engines take the same calls in the same order, so the moment demodulation is on is the
    // only difference between them.
    auto setUp = [&](sdrdsp_rx_engine* rx) {
        EXPECT_EQ(sdrdsp_rx_set_mode(rx, 1), 0);
        EXPECT_EQ(sdrdsp_rx_set_sample_rate(rx, rate), 0);
        EXPECT_EQ(sdrdsp_rx_set_bandwidth(rx, 9000.0), 0);
        EXPECT_EQ(sdrdsp_rx_set_frequency(rx, 145e6, 20e3), 0);
    };
    Engine late = makeEngine();
    ASSERT_EQ(sdrdsp_rx_set_demod_enabled(late.get(), 0), 0);
    setUp(late.get());
    // An empty factor list is the sign that no chain is kept. At this rate and mode a built chain
    // has at least one stage, as the check on x below confirms.
    EXPECT_TRUE(rx_test::engineOf(late.get()).chainSummary().stageFactors.empty());
    ASSERT_EQ(sdrdsp_rx_set_demod_enabled(late.get(), 1), 0);
    Engine throughout = makeEngine();
    setUp(throughout.get());
    const sdrdsp_rx::ChainSummary x = rx_test::engineOf(late.get()).chainSummary();
    const sdrdsp_rx::ChainSummary y = rx_test::engineOf(throughout.get()).chainSummary();
    EXPECT_FALSE(x.stageFactors.empty());
    // Equal settings must lead to equal arithmetic, so the rates and bandwidths are compared
    // exactly, without a tolerance.
    EXPECT_EQ(x.stageFactors, y.stageFactors);
    EXPECT_EQ(x.stageTaps, y.stageTaps);
    EXPECT_EQ(x.channelTaps, y.channelTaps);
    EXPECT_EQ(x.channelComplex, y.channelComplex);
    EXPECT_EQ(x.channelRateHz, y.channelRateHz);
    EXPECT_EQ(x.bandwidthHz, y.bandwidthHz);
    EXPECT_EQ(x.delaySamples, y.delaySamples);
    // The tone lies 1 kHz from the 20 kHz offset, well inside the 9 kHz bandwidth. At 250 kHz the
    // block lasts 0.4 s, or 19,200 audio samples at 48 kHz, which leaves ample room for the 8000
    // read below.
    const rx_test::Iq16 signal = rx_test::tone16(100000, 21e3, rate, 0.2);
    ASSERT_EQ(sdrdsp_rx_feed_iq16(late.get(), signal.i.data(), signal.q.data(), 100000), 0);
    std::vector<float> audio(8000);
    ASSERT_EQ(sdrdsp_rx_read_audio_f32(late.get(), audio.data(), 8000), 8000);
    double energy = 0.0;
    for (float v : audio) energy += static_cast<double>(v) * v;
    // An energy of 100 over 8000 samples is a mean square of 0.0125, about 0.11 rms, so silence or
    // a faint residue fails.
    EXPECT_GT(energy, 100.0);
}

TEST(ReceiverApi, ModeDefaultBandwidth) {
    // Indexed by mode number. Modes 0 to 6 have a default; 7 and 8 stand for unknown modes, which
    // answer 0 and not an error code.
    const double expected[] = {8000, 12500, 180000, 2700, 2700, 500, 12000, 0, 0};
    for (unsigned m = 0; m < 9; ++m) {
        EXPECT_EQ(sdrdsp_rx_mode_default_bandwidth(m), expected[m]) << m;
    }
}

}  // namespace
