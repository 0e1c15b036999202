// Broadcast FM through the engine on one tuned station of a small generated
// band: the multiplex analyser's spectra and quality record, the recent RDS
// groups, a bandwidth change that the station decoder takes in place, the
// kept RDS copy, and a learning run that names the stations.
#include "../fm/FmBandFixture.h"

#include "sdrdsp/fm/LearnedStations.h"
#include "sdrdsp/rx/Receiver.h"
#include "sdrdsp/rx/ReceiverApi.h"
#include "sdrdsp/rx/ReceiverWfmApi.h"
#include "WfmEngineAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kCentreHz = 98.0e6;
constexpr double kLoopSeconds = 6.0;
constexpr std::size_t kBlock = 16384;

using rx_test::engineOf;
using rx_test::headAt;
using rx_test::report;

// Two stations 400 kHz apart about the centre, rendered once as interleaved
// I/Q and replayed in a loop (the offsets turn whole cycles per loop).
class TwoStations {
public:
    static const TwoStations& get() {
        static const std::unique_ptr<TwoStations> band = [] {
            auto b = std::make_unique<TwoStations>();
            b->render();
            return b;
        }();
        return *band;
    }

    void render() {
        std::vector<fm_test::BandStation> st = {{0xD1A1, "ALPHA FM", "ALPHA NEWS"}, {0xD1B2, "BRAVO 1 ", "BRAVO HITS"}};
        std::vector<fm_test::Emitter> em = {{0, -200000.0, 0.0, 0, false}, {1, 200000.0, 0.0, 0, false}};
        fm_test::FmBand band(st, em, kLoopSeconds);
        ok = band.build(&error);
        if (!ok) {
            return;
        }
        stations = band.stations();
        const auto n = static_cast<std::size_t>(kLoopSeconds * fm_test::FmBand::rate());
        std::vector<float> i, q;
        band.fill(i, q, n);
        iq.resize(2 * n);
        for (std::size_t k = 0; k < n; ++k) {
            iq[2 * k] = i[k];
            iq[2 * k + 1] = q[k];
        }
    }

    bool ok = false;
    std::string error;
    std::vector<fm_test::BandStation> stations;
    std::vector<float> iq;
};

// An engine in broadcast FM on the band, fed from the loop.
struct Tuned {
    const TwoStations& band = TwoStations::get();
    sdrdsp_rx_engine* rx = sdrdsp_rx_create();
    std::size_t position = 0;  // in samples
    std::uint64_t samplesFed = 0;
    std::uint64_t audioFrames = 0;

    explicit Tuned(double offsetHz) {
        EXPECT_TRUE(band.ok) << band.error;
        EXPECT_NE(rx, nullptr);
        EXPECT_EQ(sdrdsp_rx_set_sample_rate(rx, fm_test::FmBand::rate()), 0);
        EXPECT_EQ(sdrdsp_rx_set_mode(rx, 2), 0);
        EXPECT_EQ(sdrdsp_rx_set_frequency(rx, kCentreHz, offsetHz), 0);
    }
    ~Tuned() { sdrdsp_rx_destroy(rx); }

    void feedBlock() {
        const std::size_t total = band.iq.size() / 2;
        const std::size_t n = std::min(kBlock, total - position);
        EXPECT_EQ(sdrdsp_rx_feed_cf32(rx, band.iq.data() + 2 * position, static_cast<int>(n)), 0);
        position = (position + n) % total;
        samplesFed += n;
        std::vector<float> audio(2 * 8192);
        for (int got = 1; got > 0;) {
            got = sdrdsp_rx_read_audio_stereo_f32(rx, audio.data(), 8192);
            audioFrames += static_cast<std::uint64_t>(std::max(got, 0));
        }
    }

    // Feeds until done() holds (checked every 8 blocks); the seconds of
    // signal used, or -1 when the time ran out.
    template <typename Done>
    double feedUntil(double seconds, Done done) {
        const std::uint64_t start = samplesFed;
        for (std::size_t k = 1; static_cast<double>(samplesFed - start) < seconds * fm_test::FmBand::rate(); ++k) {
            feedBlock();
            if (k % 8 == 0 && done()) {
                return static_cast<double>(samplesFed - start) / fm_test::FmBand::rate();
            }
        }
        return -1.0;
    }
};

// The peak of a dB spectrum over columns [first, last].
float peakOf(const std::vector<float>& db, std::size_t first, std::size_t last) {
    return *std::max_element(db.begin() + static_cast<long>(first), db.begin() + static_cast<long>(last) + 1);
}

TEST(ReceiverWfmTuned, AnalyserSpectraAndRecentGroupsThroughTheHandle) {
    Tuned t(-200000.0);
    ASSERT_TRUE(t.band.ok);
    std::vector<float> fast(128), fine(1024);
    std::vector<sdrdsp_rx_rds_group> recent(16);
    // Refusals, and nothing while the analyser is off.
    EXPECT_EQ(sdrdsp_rx_get_fm_analyser_array128(t.rx, fast.data(), 127), -1);
    EXPECT_EQ(sdrdsp_rx_get_fm_analyser_array1024(t.rx, fine.data(), 1023), -1);
    EXPECT_EQ(sdrdsp_rx_get_fm_analyser_array128(t.rx, nullptr, 128), -1);
    EXPECT_EQ(sdrdsp_rx_get_fm_analyser_array128(nullptr, fast.data(), 128), -1);
    EXPECT_EQ(sdrdsp_rx_get_fm_analyser_array128(t.rx, fast.data(), 128), 0);
    EXPECT_EQ(sdrdsp_rx_get_rds_recent_groups(t.rx, recent.data(), -1), -1);
    EXPECT_EQ(sdrdsp_rx_get_rds_recent_groups(t.rx, nullptr, 4), -1);
    EXPECT_EQ(sdrdsp_rx_get_rds_recent_groups(nullptr, recent.data(), 4), -1);

    ASSERT_EQ(sdrdsp_rx_set_fm_analyser(t.rx, 1), 0);
    sdrdsp_rx_fm_quality q{};
    const int pi = t.band.stations[0].pi;
    const double used = t.feedUntil(12.0, [&] {
        EXPECT_EQ(sdrdsp_rx_get_fm_quality(t.rx, &q), 0);
        return headAt<std::int32_t>(q, 4) == 1 && report(t.rx).pi == pi &&
               sdrdsp_rx_get_rds_group_log(t.rx, 0, recent.data(), 16) == 16;
    });
    ASSERT_GT(used, 0.0) << "no analyser results or PI";

    // Spectra up to 100 kHz: the pilot stands far above the empty band
    // between the RDS and 100 kHz.
    ASSERT_EQ(sdrdsp_rx_get_fm_analyser_array128(t.rx, fast.data(), 200), 128);
    ASSERT_EQ(sdrdsp_rx_get_fm_analyser_array1024(t.rx, fine.data(), 1024), 1024);
    const auto column = [](double hz, std::size_t columns) {
        return static_cast<std::size_t>(hz / 100000.0 * static_cast<double>(columns));
    };
    EXPECT_GT(peakOf(fast, column(18500.0, 128), column(19500.0, 128)),
              peakOf(fast, column(70000.0, 128), column(95000.0, 128)) + 30.0f);
    EXPECT_GT(peakOf(fine, column(18800.0, 1024), column(19200.0, 1024)),
              peakOf(fine, column(70000.0, 1024), column(95000.0, 1024)) + 30.0f);

    // The quality record carries the analyser's block and its verdicts.
    EXPECT_EQ(headAt<std::int32_t>(q, 0), 1);
    EXPECT_EQ(headAt<std::int32_t>(q, 8), 1);  // pilot locked
    EXPECT_NEAR(headAt<float>(q, 12), 6.75f, 0.5f);
    EXPECT_GT(headAt<float>(q, 76), 10.0f);  // peak deviation, kHz
    EXPECT_NEAR(headAt<double>(q, 120), 384000.0, 4000.0);
    EXPECT_STREQ(q.pilot, "nominal · locked");
    EXPECT_NE(std::string(q.deviation), "");

    // The recent groups are the newest of the log, oldest first.
    std::vector<sdrdsp_rx_rds_group> log(256);
    const int n = sdrdsp_rx_get_rds_recent_groups(t.rx, recent.data(), 10);
    ASSERT_EQ(n, 10);
    const int logged = sdrdsp_rx_get_rds_group_log(t.rx, 0, log.data(), 256);
    ASSERT_GE(logged, 10);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(std::memcmp(&recent[static_cast<std::size_t>(k)], &log[static_cast<std::size_t>(logged - 10 + k)],
                              sizeof recent[0]),
                  0)
            << k;
    }
    EXPECT_EQ(sdrdsp_rx_get_rds_recent_groups(t.rx, recent.data(), 0), 0);

    // Off again, or out of broadcast FM: no spectra, no groups.
    ASSERT_EQ(sdrdsp_rx_set_fm_analyser(t.rx, 0), 0);
    EXPECT_EQ(sdrdsp_rx_get_fm_analyser_array128(t.rx, fast.data(), 128), 0);
    ASSERT_EQ(sdrdsp_rx_set_fm_analyser(t.rx, 1), 0);
    ASSERT_EQ(sdrdsp_rx_set_mode(t.rx, 1), 0);
    EXPECT_EQ(sdrdsp_rx_get_fm_analyser_array1024(t.rx, fine.data(), 1024), 0);
    EXPECT_EQ(sdrdsp_rx_get_rds_recent_groups(t.rx, recent.data(), 10), 0);
}

TEST(ReceiverWfmTuned, BandwidthChangeIsTakenInPlaceAfterTheCrossfade) {
    Tuned t(200000.0);
    ASSERT_TRUE(t.band.ok);
    sdrdsp_rx::Receiver& r = engineOf(t.rx);
    const int pi = t.band.stations[1].pi;
    const double used = t.feedUntil(10.0, [&] { return report(t.rx).pi == pi; });
    ASSERT_GT(used, 0.0);
    EXPECT_EQ(r.stationBandwidth(), 180000.0);

    const std::uint64_t framesBefore = t.audioFrames;
    const std::uint64_t samplesBefore = t.samplesFed;
    ASSERT_EQ(sdrdsp_rx_set_bandwidth(t.rx, 150000.0), 0);
    // The chain fades over; the decoder keeps its station meanwhile and
    // takes the new bandwidth with the first blended output.
    EXPECT_TRUE(r.chainSummary().crossfadeActive);
    EXPECT_EQ(r.stationBandwidth(), 180000.0);
    EXPECT_EQ(report(t.rx).pi, pi);
    int blocks = 0;
    while (r.chainSummary().crossfadeActive && blocks < 16) {
        t.feedBlock();
        ++blocks;
    }
    EXPECT_FALSE(r.chainSummary().crossfadeActive);
    EXPECT_EQ(r.chainSummary().bandwidthHz, 150000.0);
    EXPECT_EQ(r.stationBandwidth(), 150000.0);
    EXPECT_EQ(report(t.rx).pi, pi);
    // Audio went on through the fade: as many frames as the input lasted,
    // give or take a decoder block and the resampler's delay.
    for (int k = 0; k < 8; ++k) {
        t.feedBlock();
    }
    const double seconds = static_cast<double>(t.samplesFed - samplesBefore) / fm_test::FmBand::rate();
    EXPECT_NEAR(static_cast<double>(t.audioFrames - framesBefore), seconds * 48000.0, 600.0);
    EXPECT_EQ(report(t.rx).stereo, 1);

    // Back to the default, and a new mode builds the decoder afresh with it.
    ASSERT_EQ(sdrdsp_rx_set_bandwidth(t.rx, 0.0), 0);
    t.feedUntil(1.0, [&] { return !r.chainSummary().crossfadeActive; });
    EXPECT_EQ(r.stationBandwidth(), 180000.0);
    ASSERT_EQ(sdrdsp_rx_set_bandwidth(t.rx, 120000.0), 0);
    ASSERT_EQ(sdrdsp_rx_set_mode(t.rx, 2), 0);
    EXPECT_EQ(r.stationBandwidth(), 180000.0);  // the mode's default again
}

TEST(ReceiverWfmTuned, SwitchingRdsOffDropsTheKeptCopy) {
    sdrdsp_rx_engine* rx = sdrdsp_rx_create();
    ASSERT_NE(rx, nullptr);
    ASSERT_EQ(sdrdsp_rx_set_mode(rx, 2), 0);
    const struct {
        const char* step;
        int (*call)(sdrdsp_rx_engine*);
        int parked;
    } steps[] = {
        {"snapshot", [](sdrdsp_rx_engine* e) { return sdrdsp_rx_rds_snapshot(e); }, 1},
        {"RDS on again", [](sdrdsp_rx_engine* e) { return sdrdsp_rx_set_rds(e, 1); }, 1},
        {"other switch off", [](sdrdsp_rx_engine* e) { return sdrdsp_rx_set_rds_option(e, 3, 0); }, 1},
        {"RDS off", [](sdrdsp_rx_engine* e) { return sdrdsp_rx_set_rds(e, 0); }, 0},
        {"snapshot while off", [](sdrdsp_rx_engine* e) { return sdrdsp_rx_rds_snapshot(e); }, 0},
        {"RDS on", [](sdrdsp_rx_engine* e) { return sdrdsp_rx_set_rds(e, 1); }, 0},
        {"restore", [](sdrdsp_rx_engine* e) { return sdrdsp_rx_rds_restore(e, 0); }, 0},
        {"snapshot again", [](sdrdsp_rx_engine* e) { return sdrdsp_rx_rds_snapshot(e); }, 1},
        {"option 2 off", [](sdrdsp_rx_engine* e) { return sdrdsp_rx_set_rds_option(e, 2, 0); }, 0},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(s.call(rx), 0) << s.step;
        EXPECT_EQ(report(rx).parked, s.parked) << s.step;
    }
    sdrdsp_rx_destroy(rx);
}

// The learned stations' wall clock: fixed, the stamps advance with the
// signal.
std::int64_t fixedClock() { return 1800000000; }

TEST(ReceiverWfmTuned, LearningRunNamesTheStationsAndTheTextFormReadsBack) {
    Tuned t(-200000.0);
    ASSERT_TRUE(t.band.ok);
    engineOf(t.rx).setWallClock(fixedClock);
    const struct {
        double offsetHz;
        const fm_test::BandStation& station;
    } runs[] = {{-200000.0, t.band.stations[0]}, {200000.0, t.band.stations[1]}};
    for (const auto& run : runs) {
        ASSERT_EQ(sdrdsp_rx_set_offset(t.rx, run.offsetHz), 0);
        sdrdsp_rx_learned_station s{};
        const double used = t.feedUntil(40.0, [&] {
            return sdrdsp_rx_find_learned_station(t.rx, &s, kCentreHz + run.offsetHz) == 1 && s.level == 2;
        });
        ASSERT_GT(used, 0.0) << run.station.ps << ": level " << s.level << " name '" << s.name << "'";
        // A voted name needs 15 s of a stable name after ten observations
        // that start 5 s after the PI.
        EXPECT_GT(used, 20.0);
        EXPECT_EQ(std::string(s.name), sdrdsp_fm::trimSpace(run.station.ps));
        EXPECT_EQ(static_cast<int>(s.pi), run.station.pi);
        EXPECT_EQ(s.frequency_hz, kCentreHz + run.offsetHz);
        EXPECT_EQ(s.pinned, 0u);
        // The report of the tuned station carries the learned name.
        const sdrdsp_fm::StationReport rep = report(t.rx);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rep.engineWords3)), s.name);
        EXPECT_EQ(rep.engineWords3[25], 2);
    }
    EXPECT_EQ(sdrdsp_rx_learned_count(t.rx), 2);

    // Saved and read back by another engine: the same stations, the same text.
    const int length = sdrdsp_rx_export_learned(t.rx, nullptr, 0);
    ASSERT_GT(length, 0);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    ASSERT_EQ(sdrdsp_rx_export_learned(t.rx, text.data(), length + 1), length);
    text.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(text.rfind("vantrel-learned 1\n", 0), 0u);
    sdrdsp_rx_engine* other = sdrdsp_rx_create();
    ASSERT_NE(other, nullptr);
    engineOf(other).setWallClock(fixedClock);
    EXPECT_EQ(sdrdsp_rx_import_learned(other, text.c_str()), 2);
    std::string again(static_cast<std::size_t>(length) + 1, '\0');
    EXPECT_EQ(sdrdsp_rx_export_learned(other, again.data(), length + 1), length);
    again.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(again, text);
    for (int k = 0; k < 2; ++k) {
        sdrdsp_rx_learned_station a{}, b{};
        ASSERT_EQ(sdrdsp_rx_get_learned_station(t.rx, k, &a), 0);
        ASSERT_EQ(sdrdsp_rx_get_learned_station(other, k, &b), 0);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k;
    }
    sdrdsp_rx_destroy(other);
}


// Faults found: a move to another station in broadcast FM must forget the
// station left behind, by whichever of the three roads it comes: a large
// move of the listening frequency, demodulation switched back on after the
// tuner moved, or a reset. Kept, the old station's PI, name and text were
// reported at the new frequency until the new station's RDS displaced
// them.
TEST(ReceiverWfmTuned, AMoveToAnotherStationReportsOnlyTheNewOne) {
    using Move = void (*)(sdrdsp_rx_engine*);
    const struct {
        const char* road;
        Move move;
    } roads[] = {
        {"large move", [](sdrdsp_rx_engine* e) { EXPECT_EQ(sdrdsp_rx_set_offset(e, 200000.0), 0); }},
        {"demodulation on again",
         [](sdrdsp_rx_engine* e) {
             EXPECT_EQ(sdrdsp_rx_set_demod_enabled(e, 0), 0);
             EXPECT_EQ(sdrdsp_rx_retune(e, 1, kCentreHz, 200000.0), 0);
             EXPECT_EQ(sdrdsp_rx_set_demod_enabled(e, 1), 0);
         }},
        {"reset",
         [](sdrdsp_rx_engine* e) {
             EXPECT_EQ(sdrdsp_rx_retune(e, 1, kCentreHz, 200000.0), 0);
             sdrdsp_rx_reset(e);
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        Tuned t(-200000.0);
        ASSERT_TRUE(t.band.ok);
        engineOf(t.rx).setWallClock(fixedClock);
        ASSERT_EQ(sdrdsp_rx_set_fm_analyser(t.rx, 1), 0);
        const fm_test::BandStation& left = t.band.stations[0];
        const fm_test::BandStation& found = t.band.stations[1];
        const auto names = [](const sdrdsp_fm::StationReport& r, const fm_test::BandStation& s) {
            return sdrdsp_fm::trimSpace(r.ps) == sdrdsp_fm::trimSpace(s.ps);
        };
        ASSERT_GT(t.feedUntil(15.0, [&] {
            const sdrdsp_fm::StationReport r = report(t.rx);
            return r.pi == left.pi && names(r, left) && std::string(r.radioText).find(left.rt) == 0;
        }), 0.0) << "the first station never decoded";

        road.move(t.rx);
        bool arrived = false;
        for (int block = 0; !arrived && block < 15 * 128; ++block) {
            const sdrdsp_fm::StationReport r = report(t.rx);
            if (r.pi == left.pi || names(r, left) || std::string(r.radioText).find(left.rt) != std::string::npos) {
                ADD_FAILURE() << "the old station reported after " << block << " blocks: PI " << r.pi << " '" << r.ps
                              << "' '" << r.radioText << "'";
                break;
            }
            arrived = r.pi == found.pi && names(r, found);
            t.feedBlock();
        }
        EXPECT_TRUE(arrived) << "the second station never decoded";
        for (int k = 0; k < sdrdsp_rx_learned_count(t.rx); ++k) {
            sdrdsp_rx_learned_station s{};
            ASSERT_EQ(sdrdsp_rx_get_learned_station(t.rx, k, &s), 0);
            EXPECT_FALSE(static_cast<int>(s.pi) == left.pi && s.frequency_hz == kCentreHz + 200000.0)
                << "the old PI learned at the new frequency";
        }
    }
}

// Fault found: where no RDS displaces it, the old station's PI stayed after
// a large move for good, and learning filed it, with the old station's name,
// under a frequency where nothing is received.
TEST(ReceiverWfmTuned, AMoveOffTheStationLearnsNothingWhereItLands) {
    Tuned t(-200000.0);
    ASSERT_TRUE(t.band.ok);
    engineOf(t.rx).setWallClock(fixedClock);
    const int left = t.band.stations[0].pi;
    ASSERT_GT(t.feedUntil(15.0, [&] { return report(t.rx).pi == left; }), 0.0);
    ASSERT_EQ(sdrdsp_rx_set_offset(t.rx, 0.0), 0);  // between the two stations: noise only
    // Long enough for learning to file a station it keeps hearing (a name
    // voted for 15 s after five of tracking, or 20 s without one).
    t.feedUntil(25.0, [] { return false; });
    EXPECT_NE(report(t.rx).pi, left);
    sdrdsp_rx_learned_station s{};
    EXPECT_EQ(sdrdsp_rx_find_learned_station(t.rx, &s, kCentreHz), 0) << "learned " << s.name << " PI " << s.pi;
}

}  // namespace
