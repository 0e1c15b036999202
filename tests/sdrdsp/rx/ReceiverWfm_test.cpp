// Broadcast FM through the engine: the tuned station plays in stereo with its
// report, quality texts and group log, while the background channels decode
// the rest of a generated band.
#include "../fm/FmBandFixture.h"

#include "sdrdsp/fm/LearnedStations.h"
#include "sdrdsp/rx/Receiver.h"
#include "sdrdsp/rx/ReceiverApi.h"
#include "sdrdsp/rx/ReceiverWfmApi.h"
#include "WfmEngineAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Drives the receiver engine through its C handle functions and checks what comes back. A
// generated band is interleaved into I/Q blocks and fed in; audio, station reports and channel
// lists are read out and compared with the truth kept by the band fixture. BandRun holds the
// engine, the band and the latest audio for the two long decoding tests, which set up a background
// job, feed until their condition holds and finish in checkTuned. The remaining tests use a bare
// engine or the lookup functions to check defaults, limits, refusals and return codes, and one
// destroys an engine under load.
constexpr double kCentreHz = 98.0e6;
// An index into the band's stations and groups; checkTuned also derives the two expected audio
// tones from it.
constexpr int kTuned = 4;  // ECHO FM at the centre
// Counted in complex samples, so an interleaved block holds twice as many floats.
constexpr std::size_t kBlock = 16384;

using rx_test::engineOf;
using rx_test::report;

// Power of a tone in a block (Goertzel), relative units.
double tonePower(const std::vector<float>& x, double hz, double rate) {
    const double w = 2.0 * M_PI * hz / rate;
    double s1 = 0.0, s2 = 0.0;
    for (float v : x) {
        // A two-pole resonator tuned to w: the last two states are enough to measure one
        // frequency, without a full transform.
        const double s = v + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The squared magnitude at hz, not divided by the length. For a steady tone it grows with the
    // square of the block length, so compare blocks of equal length, as left and right are.
    return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
}

// Owns the engine handle from constructor to destructor. Pass it by reference, as checkTuned does:
// a copy would destroy the same handle twice.
struct BandRun {
    sdrdsp_rx_engine* rx = nullptr;
    fm_test::FmBand band = fm_test::standardBand(12.0);
    std::vector<float> left, right;  // the last second of audio
    // Taken by feed() at block 16 and used by checkTuned as the starting point for the report's
    // counters. It stays zeroed if fewer blocks are fed.
    sdrdsp_fm::StationReport early{};

    // A constructor cannot use the ASSERT macros, which return from the function. Failures are
    // recorded with EXPECT, and the result of the build is kept in built so that the tests can
    // stop on it.
    BandRun() {
        std::string error;
        built = band.build(&error);
        EXPECT_TRUE(built) << error;
        rx = sdrdsp_rx_create();
        EXPECT_NE(rx, nullptr);
        EXPECT_EQ(sdrdsp_rx_set_sample_rate(rx, fm_test::FmBand::rate()), 0);
        EXPECT_EQ(sdrdsp_rx_set_mode(rx, 2), 0);
        EXPECT_EQ(sdrdsp_rx_set_frequency(rx, kCentreHz, 0.0), 0);
    }
    ~BandRun() { sdrdsp_rx_destroy(rx); }

    // Feeds the band until done() holds (checked every 16 blocks) or the
    // time is up; returns the seconds used.
    template <typename Done>
    double feed(double seconds, Done done) {
        // The audio buffer has room for 48000 stereo frames, which is the limit passed to the read
        // call below.
        std::vector<float> i, q, iq(2 * kBlock), audio(2 * 48000);
        // Rounds down to whole blocks. The time is signal time, not wall-clock time, so a slow
        // machine does not shorten the run.
        const auto blocks = static_cast<std::size_t>(seconds * fm_test::FmBand::rate() / kBlock);
        for (std::size_t k = 1; k <= blocks; ++k) {
            band.fill(i, q, kBlock);
            for (std::size_t n = 0; n < kBlock; ++n) {
                iq[2 * n] = i[n];
                iq[2 * n + 1] = q[n];
            }
            EXPECT_EQ(sdrdsp_rx_feed_cf32(rx, iq.data(), static_cast<int>(kBlock)), 0);
            // Blocks are generated as fast as the machine allows, not at the sample rate. Waiting
            // here keeps the feed from running ahead of the background work; the scan test later
            // expects zero dropped samples.
            engineOf(rx).waitForBackground();
            const int got = sdrdsp_rx_read_audio_stereo_f32(rx, audio.data(), 48000);
            // got counts frames, not floats; left and right alternate in the buffer. If nothing is
            // ready the loop does not run.
            for (int n = 0; n < got; ++n) {
                left.push_back(audio[2 * n]);
                right.push_back(audio[2 * n + 1]);
            }
            // Both sides grow in step, so testing the left one covers both. Dropping the oldest
            // samples leaves 48000 per side, without the start of the run, where stereo may not
            // have locked yet.
            if (left.size() > 48000) {
                left.erase(left.begin(), left.end() - 48000);
                right.erase(right.begin(), right.end() - 48000);
            }
            // Comes before the done() test, so early is filled even when the run ends at this very
            // block.
            if (k == 16) {
                early = report(rx);
            }
            // done() reads reports and channel lists, so it runs at blocks 16, 32, 48 and so on.
            // Blocks after the last multiple of 16 are fed but not followed by a check.
            if (k % 16 == 0 && done()) {
                return static_cast<double>(k * kBlock) / fm_test::FmBand::rate();
            }
        }
        // Time ran out. Callers compare the result with the limit they passed, so this value fails
        // their EXPECT_LT.
        return seconds;
    }

    bool built = false;
};

// Checks what the engine says about the tuned station.
void checkTuned(BandRun& run) {
    const fm_test::BandStation& st = run.band.stations()[kTuned];
    // Two reports with no samples fed between them, so a difference would come from the act of
    // reading itself.
    const sdrdsp_fm::StationReport a = report(run.rx);
    const sdrdsp_fm::StationReport b = report(run.rx);
    EXPECT_EQ(a.pi, st.pi);
    EXPECT_EQ(sdrdsp_fm::trimSpace(a.ps), sdrdsp_fm::trimSpace(st.ps));
    EXPECT_EQ(sdrdsp_fm::trimSpace(a.name), sdrdsp_fm::trimSpace(st.ps));
    EXPECT_EQ(std::string(a.radioText), st.rt);
    EXPECT_EQ(a.stereo, 1);
    EXPECT_EQ(a.engineWords1[1], 1);  // the RDS switch
    EXPECT_EQ(a.engineWords2[0], 2);  // burst limit
    // Nothing changed between two reports in a row; the station's arrival
    // moved both counters since the early one.
    EXPECT_EQ(b.leading[0], a.leading[0]);
    EXPECT_EQ(b.leading[1], a.leading[1]);
    EXPECT_GT(a.leading[1], run.early.leading[1]);
    EXPECT_GT(a.leading[0], run.early.leading[0]);
    EXPECT_GE(a.leading[0], a.leading[1]);

    sdrdsp_rx_fm_quality q;
    // An ASSERT here leaves checkTuned alone; the calling test carries on after it.
    ASSERT_EQ(sdrdsp_rx_get_fm_quality(run.rx, &q), 0);
    EXPECT_STREQ(q.pilot, "nominal · locked");
    EXPECT_STREQ(q.rds_phase, "in phase");
    EXPECT_STREQ(q.rds_level, "generous");  // 4 kHz injection
    EXPECT_STREQ(q.deviation, "");  // only the analyser measures it

    // Every clean logged group is one the station sent.
    std::vector<sdrdsp_rx_rds_group> log(256);
    const int n = sdrdsp_rx_get_rds_group_log(run.rx, 0, log.data(), 256);
    EXPECT_GT(n, 20);
    const std::vector<fm_test::TruthGroup>& sent = run.band.groups(kTuned);
    int clean = 0;
    for (int k = 0; k < n; ++k) {
        const sdrdsp_rx_rds_group& g = log[k];
        // A nonzero count in any of the four blocks excludes the group: its bits may differ from
        // what was sent, so it proves nothing about the log.
        if (g.errors[0] != 0 || g.errors[1] != 0 || g.errors[2] != 0 || g.errors[3] != 0) {
            continue;
        }
        ++clean;
        bool found = false;
        for (const fm_test::TruthGroup& t : sent) {
            // Compares the raw memory of the four blocks, so words and blocks must keep the same
            // element type and order.
            found = found || std::memcmp(t.words, g.blocks, sizeof g.blocks) == 0;
        }
        EXPECT_TRUE(found) << "group " << g.sequence;
    }
    // Keeps the loop above from passing on an empty or mostly damaged log. With n = 21 the integer
    // half is 10, so at least 11 clean groups are needed.
    EXPECT_GT(clean, n / 2);

    // Stereo at 48 kHz: each side carries its own tone.
    const double leftHz = 1000.0 + 100.0 * (11 + kTuned);
    const double rightHz = 400.0 + 50.0 * (11 + kTuned);
    // Half a second at least; an empty side would have zero power and make the comparison
    // meaningless.
    ASSERT_GE(run.left.size(), 24000u);
    // A factor of 30 in power is about 15 dB of separation. Mono audio would put equal power on
    // both sides and fail.
    EXPECT_GT(tonePower(run.left, leftHz, 48000.0), 30.0 * tonePower(run.right, leftHz, 48000.0));
    EXPECT_GT(tonePower(run.right, rightHz, 48000.0), 30.0 * tonePower(run.left, rightHz, 48000.0));
}

// What the background decoder should list for one emitter, with the text already trimmed in the
// way the results are trimmed before comparing.
struct Expected {
    int khz, pi;
    std::string ps, rt;
    int status;
};

// Makes one entry per emitter, in emitter order, and looks up the station behind it. The frequency
// list test relies on this order to match results by index.
std::vector<Expected> expectedChannels(const fm_test::FmBand& band) {
    std::vector<Expected> out;
    for (const fm_test::Emitter& e : band.emitters()) {
        const fm_test::BandStation& s = band.stations()[static_cast<std::size_t>(e.station)];
        // The conjugate test comes first, so a mirrored emitter expects 4 even when its gain is
        // also negative. A negative gain alone gives 3, anything else 0.
        const int status = e.conjugate ? 4 : (e.gainDb < 0 ? 3 : 0);
        // Rounds instead of truncating, because the kHz value is compared exactly: an offset of
        // -400000 Hz gives 97600, and a tiny floating-point error must not turn it into 97599.
        out.push_back({static_cast<int>(std::lround((kCentreHz + e.offsetHz) / 1000.0)), s.pi,
                       sdrdsp_fm::trimSpace(s.ps), s.rt, status});
    }
    return out;
}

TEST(ReceiverWfm, TunedStationPlaysWhileTheBandScanDecodesTheRest) {
    BandRun run;
    ASSERT_TRUE(run.built);
    sdrdsp_rx_bg_band plan;
    sdrdsp_rx_bg_default_band(&plan);
    plan.channels = 12;
    ASSERT_EQ(sdrdsp_rx_set_bg_band(run.rx, 1, &plan), 0);
    const std::vector<Expected> want = expectedChannels(run.band);
    std::vector<sdrdsp_rx_bg_channel> channels(64);
    int n = 0;
    // The stop condition for feed(), and run once more afterwards. It refreshes channels and n
    // through the captured references.
    const auto allKnown = [&] {
        n = sdrdsp_rx_get_bg_channels(run.rx, channels.data(), 64);
        int good = 0;
        for (const Expected& e : want) {
            for (int k = 0; k < n; ++k) {
                const sdrdsp_rx_bg_channel& c = channels[k];
                // The whole && chain is the condition of the ?: operator, so a channel adds 1 when
                // all five fields match and 0 otherwise.
                good += c.frequency_khz == e.khz && c.pi == e.pi && sdrdsp_fm::trimSpace(c.ps) == e.ps &&
                                c.radio_text == e.rt && c.status == e.status
                            ? 1
                            : 0;
            }
        }
        // Extra channels in the list do no harm, but a wanted one listed twice would push good
        // past the total and fail. The tuned station's text must be complete too, since checkTuned
        // compares it in full.
        return good == static_cast<int>(want.size()) && report(run.rx).radioTextComplete == 1;
    };
    const double used = run.feed(30.0, allKnown);
    // feed() returns the full 30.0 on a timeout, so this tells an early finish from one.
    EXPECT_LT(used, 30.0);
    EXPECT_TRUE(allKnown());
    checkTuned(run);
    sdrdsp_rx_bg_status s;
    ASSERT_EQ(sdrdsp_rx_get_bg_status(run.rx, &s), 0);
    EXPECT_EQ(s.dropped_samples, 0);
    EXPECT_EQ(s.band_enabled, 1);
    EXPECT_GT(s.cpu_load, 0.0f);
}

TEST(ReceiverWfm, FrequencyListThroughTheEngine) {
    BandRun run;
    ASSERT_TRUE(run.built);
    const std::vector<Expected> want = expectedChannels(run.band);
    std::vector<double> list;
    for (const Expected& e : want) {
        list.push_back(e.khz * 1000.0);
    }
    // One more entry, 50 kHz away from the third emitter, to see an offset frequency flagged.
    list.push_back(want[2].khz * 1000.0 + 50000.0);
    sdrdsp_rx_bg_scan scan;
    sdrdsp_rx_bg_default_scan(&scan);
    scan.channels = 12;
    ASSERT_EQ(sdrdsp_rx_set_bg_scan(run.rx, &scan), 0);
    ASSERT_EQ(sdrdsp_rx_set_bg_frequencies(run.rx, list.data(), static_cast<int>(list.size())), 0);
    std::vector<sdrdsp_rx_bg_station> st(list.size());
    int n = 0;
    // True once the full list is returned and each entry has a report. An empty result passes the
    // loop but fails the size test below.
    const auto allReported = [&] {
        n = sdrdsp_rx_get_bg_stations(run.rx, st.data(), static_cast<int>(st.size()));
        for (int k = 0; k < n; ++k) {
            if (!st[k].has_report) {
                return false;
            }
        }
        return n == static_cast<int>(list.size()) && report(run.rx).radioTextComplete == 1;
    };
    const double used = run.feed(30.0, allReported);
    EXPECT_LT(used, 30.0);
    // Guards the indexing below: entries past n would be default values, not results.
    ASSERT_EQ(n, static_cast<int>(list.size()));
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(st[k].pi, want[k].pi) << want[k].khz;
        EXPECT_EQ(sdrdsp_fm::trimSpace(st[k].ps), want[k].ps) << want[k].khz;
        EXPECT_EQ(st[k].offset_bad, 0) << want[k].khz;
    }
    // The last entry is the shifted one. Its decoded text is not checked, just the flag.
    EXPECT_EQ(st[want.size()].offset_bad, 1);
    checkTuned(run);
}

TEST(ReceiverWfm, NewEngineDefaults) {
    sdrdsp_rx_engine* rx = sdrdsp_rx_create();
    ASSERT_NE(rx, nullptr);
    sdrdsp_rx::Receiver& r = engineOf(rx);
    EXPECT_EQ(sdrdsp_rx_spectrum_ready(rx), 0);
    std::vector<float> frame(1024, 0.0f);
    // With no spectrum ready the read returns 0, although the size reported next is already 1024.
    EXPECT_EQ(sdrdsp_rx_read_spectrum(rx, frame.data(), 1024), 0);
    EXPECT_EQ(sdrdsp_rx_spectrum_size(rx), 1024);
    EXPECT_EQ(r.chainSummary().bandwidthHz, 8000.0);
    EXPECT_EQ(r.background().rate(), 2000000.0);
    // Creating an engine does not start the background worker.
    EXPECT_FALSE(r.background().threadStarted());
    EXPECT_EQ(sdrdsp_rx_learned_count(rx), 0);
    // Outside mode 2 the report describes no station and the quality texts are empty.
    const sdrdsp_fm::StationReport rep = report(rx);
    // No station is shown as -1, not 0, so test for the negative value.
    EXPECT_EQ(rep.pi, -1);
    EXPECT_EQ(rep.valid, 0);
    sdrdsp_rx_fm_quality q;
    ASSERT_EQ(sdrdsp_rx_get_fm_quality(rx, &q), 0);
    EXPECT_STREQ(q.pilot, "");
    EXPECT_STREQ(q.rds_quality, "");
    sdrdsp_rx_destroy(rx);
}

TEST(ReceiverWfm, LearnedStationsThroughTheHandle) {
    sdrdsp_rx_engine* rx = sdrdsp_rx_create();
    ASSERT_NE(rx, nullptr);
    // A header line with the format number, then one tab-separated line per station. The checks
    // below tie the first three fields to frequency, PI and level, and the last two to the pinned
    // flag and the name.
    const std::string text = "vantrel-learned 1\n98460000\t4660\t3\t4102444800\t1\tHIT RADIO\n";
    EXPECT_EQ(sdrdsp_rx_import_learned(rx, text.c_str()), 1);
    // Another format number is refused as a whole and leaves the list alone: the count on the next
    // line is still 1.
    EXPECT_EQ(sdrdsp_rx_import_learned(rx, "vantrel-learned 2\n"), -1);
    EXPECT_EQ(sdrdsp_rx_learned_count(rx), 1);
    sdrdsp_rx_learned_station s;
    EXPECT_EQ(sdrdsp_rx_get_learned_station(rx, 0, &s), 0);
    // An index past the end returns -1 and leaves s as it was; the field checks below still read
    // station 0.
    EXPECT_EQ(sdrdsp_rx_get_learned_station(rx, 1, &s), -1);
    EXPECT_EQ(s.frequency_hz, 98460000.0);
    EXPECT_EQ(s.pi, 4660u);
    EXPECT_EQ(s.level, 3u);
    EXPECT_EQ(s.pinned, 1u);
    EXPECT_STREQ(s.name, "HIT RADIO");
    // The search accepts a near frequency: 98.5 MHz is 40 kHz from the stored 98.46 MHz. The next
    // call is 1.04 MHz away and finds nothing.
    EXPECT_EQ(sdrdsp_rx_find_learned_station(rx, &s, 98.5e6), 1);
    EXPECT_EQ(sdrdsp_rx_find_learned_station(rx, &s, 99.5e6), 0);
    // A null buffer of size 0 asks for the length, which does not count the terminating zero.
    EXPECT_EQ(sdrdsp_rx_export_learned(rx, nullptr, 0), static_cast<int>(text.size()));
    char small[10];
    // The result is the full length even when the text is cut. A caller detects the cut by
    // comparing it with the buffer size: 10 bytes take 9 characters and the zero.
    EXPECT_EQ(sdrdsp_rx_export_learned(rx, small, sizeof small), static_cast<int>(text.size()));
    EXPECT_STREQ(small, "vantrel-l");
    // The report of the station tuned to that frequency names it.
    ASSERT_EQ(sdrdsp_rx_set_mode(rx, 2), 0);
    ASSERT_EQ(sdrdsp_rx_set_frequency(rx, 98.5e6, 0.0), 0);
    // No samples were fed, so the name here comes from the learned list and not from decoding.
    const sdrdsp_fm::StationReport rep = report(rx);
    // The name lies as zero-terminated characters at the start of the word array; the level and
    // the PI follow in words 25 and 26.
    EXPECT_STREQ(reinterpret_cast<const char*>(rep.engineWords3), "HIT RADIO");
    EXPECT_EQ(rep.engineWords3[25], 3);
    EXPECT_EQ(rep.engineWords3[26], 4660);
    EXPECT_EQ(sdrdsp_rx_clear_learned(rx), 0);
    EXPECT_EQ(sdrdsp_rx_learned_count(rx), 0);
    sdrdsp_rx_destroy(rx);
}

// Found as faults: an infinite or huge scan period reached a conversion to a
// 64-bit count (undefined), and a raster of two thousand million channels
// was walked at every scan while blocks were dropped. Such plans are refused
// whole, with the reason, and change nothing.
TEST(ReceiverWfm, BandPlansAScanCannotKeepAreRefusedWithTheirReason) {
    sdrdsp_rx_engine* rx = sdrdsp_rx_create();
    ASSERT_NE(rx, nullptr);
    // The default plan with the period and the raster of each case.
    struct Case {
        const char* name;
        float periodSeconds;
        std::int32_t lowKhz, highKhz, stepKhz;
        const char* reason;  // empty: taken
    };
    // The channel count is (high - low) / step + 1: the FM band gives 206 at 100 kHz and 20501 at
    // 1 kHz. Both limits are inclusive, so 86400 s and 65536 channels pass, while 65537 channels
    // are refused. NaN and a step of 0 select the defaults.
    const Case cases[] = {
        {"infinite period", INFINITY, 87500, 108000, 100, "band plan: scan period inf s is more than 86400 s"},
        {"huge period", 1e30f, 87500, 108000, 100, "band plan: scan period 1e+30 s is more than 86400 s"},
        {"a day", 86400.0f, 87500, 108000, 100, ""},
        {"no number (default)", NAN, 87500, 108000, 100, ""},
        {"everything in 1 kHz steps", 5.0f, 1, 2147483647, 1,
         "band plan: 1 to 2147483647 kHz in 1 kHz steps is 2147483647 channels, more than 65536"},
        {"the FM band in 1 kHz steps", 5.0f, 87500, 108000, 1, ""},
        {"65,536 channels", 5.0f, 1, 65536, 1, ""},
        {"65,537 channels", 5.0f, 1, 65537, 1,
         "band plan: 1 to 65537 kHz in 1 kHz steps is 65537 channels, more than 65536"},
        {"no raster (default)", 5.0f, 87500, 108000, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdrdsp_rx_bg_band plan;
        sdrdsp_rx_bg_default_band(&plan);
        plan.scan_period_seconds = c.periodSeconds;
        plan.low_khz = c.lowKhz;
        plan.high_khz = c.highKhz;
        plan.step_khz = c.stepKhz;
        // Starts with a marker so that an accepted plan is seen to overwrite it with an empty
        // string.
        char reason[200] = "untouched";
        const bool refused = c.reason[0] != '\0';
        EXPECT_EQ(sdrdsp_rx_check_bg_band(&plan, reason, sizeof reason), refused ? -1 : 0);
        EXPECT_STREQ(reason, c.reason);
        // Setting must reach the same verdict as the check that came before it.
        EXPECT_EQ(sdrdsp_rx_set_bg_band(rx, 1, &plan), refused ? -1 : 0);
        const sdrdsp_fm::BgChannels::BandPlan& applied = engineOf(rx).background().bandPlan();
        if (refused) {  // still the defaults, and off, as before the call
            sdrdsp_rx_bg_status status{};
            ASSERT_EQ(sdrdsp_rx_get_bg_status(rx, &status), 0);
            EXPECT_EQ(status.band_enabled, 0);
            EXPECT_EQ(applied.scanPeriodSeconds, 5.0f);
            EXPECT_EQ(applied.lowKhz, 87500);
            EXPECT_EQ(applied.highKhz, 108000);
        }
        // These bounds hold after a refusal as well as after an accepted plan, NaN and step 0
        // included.
        EXPECT_LE(applied.scanPeriodSeconds, 86400.0f);
        // Widened to 64 bits before subtracting, so extreme limits cannot overflow. 65535 steps
        // make 65536 channels. The division relies on a zero step having been replaced by the
        // default.
        EXPECT_LE((static_cast<std::int64_t>(applied.highKhz) - applied.lowKhz) / applied.stepKhz, 65535);
        // Needed between cases: an accepted plan leaves the scan on, and the next refused case
        // expects it off with the default values.
        EXPECT_EQ(sdrdsp_rx_set_bg_band(rx, 0, nullptr), 0);  // back to the defaults
    }
    char shortReason[8];
    sdrdsp_rx_bg_band endless;
    sdrdsp_rx_bg_default_band(&endless);
    endless.scan_period_seconds = INFINITY;
    // The reason is cut to fit: 8 bytes hold 7 characters and the terminating zero.
    EXPECT_EQ(sdrdsp_rx_check_bg_band(&endless, shortReason, sizeof shortReason), -1);
    EXPECT_STREQ(shortReason, "band pl");
    // The verdict can be had without a text buffer. A null plan, as in the next call, counts as
    // acceptable.
    EXPECT_EQ(sdrdsp_rx_check_bg_band(&endless, nullptr, 0), -1);
    EXPECT_EQ(sdrdsp_rx_check_bg_band(nullptr, shortReason, sizeof shortReason), 0);
    sdrdsp_rx_destroy(rx);
}

TEST(ReceiverWfm, HandleRefusals) {
    sdrdsp_rx_engine* rx = sdrdsp_rx_create();
    ASSERT_NE(rx, nullptr);
    // The first entry is valid, so this shows that one bad value refuses the whole list.
    const double bad[] = {98e6, std::nan("")};
    const double zero[] = {0.0};
    // The frequencies themselves are valid; it is the count of 129 that gets refused.
    std::vector<double> many(129, 98e6);
    EXPECT_EQ(sdrdsp_rx_set_bg_frequencies(rx, bad, 2), -1);
    EXPECT_EQ(sdrdsp_rx_set_bg_frequencies(rx, zero, 1), -1);
    EXPECT_EQ(sdrdsp_rx_set_bg_frequencies(rx, many.data(), 129), -1);
    EXPECT_EQ(sdrdsp_rx_set_bg_frequencies(rx, nullptr, 1), -1);
    // A null pointer is accepted when the count is 0, which means an empty list. Neither this nor
    // the refusals before it start the worker, as the next line checks.
    EXPECT_EQ(sdrdsp_rx_set_bg_frequencies(rx, nullptr, 0), 0);
    EXPECT_FALSE(engineOf(rx).background().threadStarted());
    EXPECT_EQ(sdrdsp_rx_set_rds_region(rx, 2), -1);
    EXPECT_EQ(sdrdsp_rx_set_rds_burst_limit(rx, 0), -1);
    EXPECT_EQ(sdrdsp_rx_set_rds_burst_limit(rx, 6), -1);
    EXPECT_EQ(sdrdsp_rx_set_country_hint(rx, "usa"), -1);
    // Two letters are accepted in lower case; the three-letter form above is not.
    EXPECT_EQ(sdrdsp_rx_set_country_hint(rx, "us"), 0);
    EXPECT_EQ(sdrdsp_rx_set_rds_option(rx, 8, 1), -1);
    EXPECT_EQ(sdrdsp_rx_get_station_report(rx, nullptr), -1);
    EXPECT_EQ(sdrdsp_rx_get_station_report(nullptr, nullptr), -1);
    // A null handle gives a count of 0 here, not -1, so this result cannot be used to detect one.
    EXPECT_EQ(sdrdsp_rx_learned_count(nullptr), 0);
    EXPECT_EQ(sdrdsp_rx_get_bg_channels(rx, nullptr, 1), -1);
    EXPECT_EQ(sdrdsp_rx_import_learned(rx, nullptr), -1);
    sdrdsp_rx_destroy(rx);
}

// Each option switch of the station decoder has an entry point of its own,
// which sets that switch alone; the report's head shows the switches (its
// third word is the region, so switches 3 to 7 come one word later).
TEST(ReceiverWfm, EachRdsOptionHasItsOwnEntryPoint) {
    sdrdsp_rx_engine* rx = sdrdsp_rx_create();
    ASSERT_NE(rx, nullptr);
    // Pairs each entry point with the index of its word in engineWords1.
    const struct {
        int (*set)(sdrdsp_rx_engine*, int);
        int word;
    } options[] = {{sdrdsp_rx_set_rds_option1, 0}, {sdrdsp_rx_set_rds_option3, 3}, {sdrdsp_rx_set_rds_option4, 4},
                   {sdrdsp_rx_set_rds_option5, 5}, {sdrdsp_rx_set_rds_option6, 6}, {sdrdsp_rx_set_rds_option7, 7}};
    for (const auto& option : options) {
        SCOPED_TRACE(option.word);
        EXPECT_EQ(option.set(nullptr, 0), -1);
        EXPECT_EQ(option.set(rx, 0), 0);
        const sdrdsp_fm::StationReport off = report(rx);
        // The || binds tighter than ?:, so 0 is expected for the switch under test and for the
        // region word, and 1 for the others. This relies on a new engine having those switches on.
        for (int w = 0; w < 8; ++w) EXPECT_EQ(off.engineWords1[w], w == option.word || w == 2 ? 0 : 1) << w;
        // A nonzero value is stored as 1. It also turns the switch on again, which the next round
        // needs when it expects the other switches to be 1.
        EXPECT_EQ(option.set(rx, 7), 0);
        EXPECT_EQ(report(rx).engineWords1[option.word], 1);
    }
    sdrdsp_rx_destroy(rx);
}

TEST(ReceiverWfm, Lookups) {
    char out[16];
    // 0x54A8 is 21672, the first RBDS code of the W call signs, so the remainder is 0 and the
    // letters are AAA. The result is the length of the sign.
    EXPECT_EQ(sdrdsp_rx_rbds_call_sign(0x54A8, out, sizeof out), 4);
    EXPECT_STREQ(out, "WAAA");
    // One past the 16-bit range: the length is 0 and the buffer is cleared, so the earlier WAAA
    // does not remain.
    EXPECT_EQ(sdrdsp_rx_rbds_call_sign(0x10000, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(sdrdsp_rx_rbds_call_sign(0x54A8, nullptr, 4), -1);
    // Two bytes cannot hold two letters and the terminating zero, so the call fails instead of
    // cutting the code.
    EXPECT_EQ(sdrdsp_rx_country_code(0xD101, 0xE0, nullptr, out, 2), -1);
    // The country comes from the top digit of the PI, D, together with the extended country code
    // E0; the pair stands for Germany.
    EXPECT_EQ(sdrdsp_rx_country_code(0xD101, 0xE0, nullptr, out, sizeof out), 2);
    EXPECT_STREQ(out, "DE");
    // An unknown code gives an empty string, not a null pointer.
    EXPECT_STREQ(sdrdsp_rx_oda_name(0x10000), "");
    EXPECT_STREQ(sdrdsp_rx_area_name(0x10000), "");
    EXPECT_NE(sdrdsp_rx_pty_name(10, 0), nullptr);
}

TEST(ReceiverWfm, DestroyingAnEngineJoinsABusyWorker) {
    fm_test::FmBand band = fm_test::standardBand(1.0);
    std::string error;
    ASSERT_TRUE(band.build(&error)) << error;
    sdrdsp_rx_engine* rx = sdrdsp_rx_create();
    ASSERT_EQ(sdrdsp_rx_set_sample_rate(rx, fm_test::FmBand::rate()), 0);
    ASSERT_EQ(sdrdsp_rx_set_mode(rx, 2), 0);
    ASSERT_EQ(sdrdsp_rx_set_frequency(rx, kCentreHz, 0.0), 0);
    const double list[] = {97.2e6, 97.4e6, 97.6e6, 97.8e6};
    ASSERT_EQ(sdrdsp_rx_set_bg_frequencies(rx, list, 4), 0);
    std::vector<float> i, q, iq(2 * kBlock);
    for (int k = 0; k < 40; ++k) {
        band.fill(i, q, kBlock);
        for (std::size_t n = 0; n < kBlock; ++n) {
            iq[2 * n] = i[n];
            iq[2 * n + 1] = q[n];
        }
        // Unlike BandRun::feed, this does not wait for the background after a block, so work can
        // still be queued when the engine is destroyed.
        sdrdsp_rx_feed_cf32(rx, iq.data(), static_cast<int>(kBlock));
    }
    sdrdsp_rx_bg_station st[4];
    // Listed frequencies are returned at once, whether or not they have been decoded yet.
    EXPECT_EQ(sdrdsp_rx_get_bg_stations(rx, st, 4), 4);
    // The check is that this call returns: the worker must be stopped and joined before the memory
    // it uses is released.
    sdrdsp_rx_destroy(rx);  // the worker may still hold blocks
}

}  // namespace
