// The background channels on a generated band: the band scan and a
// frequency list each find every station's PI, name and RadioText.
#include "FmBandFixture.h"

#include "sdrdsp/fm/BgChannels.h"
#include "sdrdsp/fm/LearnedStations.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sdrdsp_fm {
namespace {

constexpr double kCentreHz = 98.0e6;
constexpr std::size_t kBlock = 16384;

std::string trimmed(const char* s) { return trimSpace(s); }

// Feeds the band block by block, letting the worker keep up (as it does at
// real-time pacing), until done() holds or the time is up. Returns the
// seconds of signal used.
double feedUntil(BgChannels& b, fm_test::FmBand& band, double seconds, const std::function<bool()>& done) {
    std::vector<float> i, q;
    // The division truncates, so a time shorter than one block pushes nothing.
    const auto blocks = static_cast<std::size_t>(seconds * fm_test::FmBand::rate() / kBlock);
    for (std::size_t k = 1; k <= blocks; ++k) {
        band.fill(i, q, kBlock);
        b.push(i.data(), q.data(), static_cast<int>(kBlock));
        b.waitForWorker();
        // The condition is asked only after every 16th block, so the time returned is a multiple
        // of 262144 samples. A run that never meets it returns the full time, which is why callers
        // test for less than their limit.
        if (k % 16 == 0 && done()) {
            return static_cast<double>(k * kBlock) / fm_test::FmBand::rate();
        }
    }
    return seconds;
}

// What one emitter should be reported as: frequency rounded to whole kHz, PI, name without
// padding, RadioText and status.
struct Expected {
    int khz;
    int pi;
    std::string ps, rt;
    int status;
};

// Keeps the order of the band's emitters, which the frequency list test relies on when it pairs
// records with emitters by index. A conjugated emitter counts as an image whatever its gain;
// otherwise a negative gain marks a weaker copy.
std::vector<Expected> expectedChannels(const fm_test::FmBand& band) {
    std::vector<Expected> out;
    for (const fm_test::Emitter& e : band.emitters()) {
        const fm_test::BandStation& s = band.stations()[static_cast<std::size_t>(e.station)];
        const int status = e.conjugate ? BgChannels::kImage : (e.gainDb < 0 ? BgChannels::kWeakerCopy : BgChannels::kGood);
        out.push_back({static_cast<int>(std::lround((kCentreHz + e.offsetHz) / 1000.0)), s.pi, trimSpace(s.ps), s.rt,
                       status});
    }
    return out;
}

TEST(BgChannelsBand, ScanFindsEveryStation) {
    fm_test::FmBand band = fm_test::standardBand(12.0);
    std::string error;
    ASSERT_TRUE(band.build(&error)) << error;
    const std::vector<Expected> want = expectedChannels(band);

    BgChannels b;
    b.setRate(fm_test::FmBand::rate());
    b.setCentre(kCentreHz);
    BgChannels::BandPlan plan;
    plan.channels = 12;
    b.setBand(true, plan);

    std::vector<BgChannels::ChannelRecord> records(64);
    int n = 0;
    // Refreshes records and n on each call, so they can be read after feeding ends. Lookup is by
    // kHz, which makes the order of the channels irrelevant, and one missing or differing field is
    // enough to keep feeding.
    const auto allKnown = [&] {
        n = b.copyChannels(records.data(), static_cast<int>(records.size()));
        std::map<int, const BgChannels::ChannelRecord*> byKhz;
        for (int k = 0; k < n; ++k) {
            byKhz[records[k].frequencyKhz] = &records[k];
        }
        for (const Expected& e : want) {
            const auto it = byKhz.find(e.khz);
            if (it == byKhz.end() || it->second->pi != e.pi || trimmed(it->second->ps) != e.ps ||
                it->second->radioText != e.rt || it->second->status != e.status) {
                return false;
            }
        }
        return true;
    };
    const double used = feedUntil(b, band, 30.0, allKnown);
    EXPECT_LT(used, 30.0);
    // Reads the channels once more: if the time ran out, blocks may have been pushed since the
    // last check, and the expectations below should show the latest state.
    allKnown();
    std::map<int, const BgChannels::ChannelRecord*> byKhz;
    for (int k = 0; k < n; ++k) {
        byKhz[records[k].frequencyKhz] = &records[k];
    }
    for (const Expected& e : want) {
        // Must stop the test here, because operator[] below would insert a null pointer for a
        // missing frequency and then dereference it.
        ASSERT_TRUE(byKhz.count(e.khz)) << e.khz;
        const BgChannels::ChannelRecord& r = *byKhz[e.khz];
        EXPECT_EQ(r.pi, e.pi) << e.khz;
        EXPECT_EQ(trimmed(r.ps), e.ps) << e.khz;
        EXPECT_EQ(std::string(r.radioText), e.rt) << e.khz;
        EXPECT_EQ(r.status, e.status) << e.khz;
        EXPECT_EQ(r.usable, 1) << e.khz;
        EXPECT_EQ(r.pilotSeen, 1) << e.khz;
        EXPECT_GE(r.msSinceReport, 0) << e.khz;
    }
    // Beside the emitters only channels halfway between two equal stations
    // may pass the scan (their power centroid lies in the middle); they carry
    // no PI.
    std::map<int, bool> emitted;
    for (const Expected& e : want) {
        emitted[e.khz] = true;
    }
    for (int k = 0; k < n; ++k) {
        if (!emitted.count(records[k].frequencyKhz)) {
            EXPECT_EQ(records[k].pi, -1) << records[k].frequencyKhz;
        }
    }
    BgChannels::Status s;
    b.copyStatus(s);
    EXPECT_GE(s.scanCount, 1);
    EXPECT_GE(s.stationsFound, static_cast<int>(want.size()));
    EXPECT_GT(s.noiseFloorDb, -999.0f);
    // feedUntil waits for the worker after each push, so no samples may be lost however slow the
    // machine is.
    EXPECT_EQ(s.droppedSamples, 0);
    EXPECT_GT(s.cpuLoad, 0.0f);
    std::printf("band scan: all known after %.1f s of signal, %d channels, cpu load %.3f\n", used, n, s.cpuLoad);
}

TEST(BgChannelsBand, FrequencyListReportsEveryStation) {
    fm_test::FmBand band = fm_test::standardBand(12.0);
    std::string error;
    ASSERT_TRUE(band.build(&error)) << error;
    const std::vector<Expected> want = expectedChannels(band);

    BgChannels b;
    b.setRate(fm_test::FmBand::rate());
    b.setCentre(kCentreHz);
    BgChannels::ScanSettings scan;
    scan.channels = 12;
    b.setScan(scan);
    std::vector<double> list;
    for (const Expected& e : want) {
        // Whole kHz times 1000 is exact in double, so the frequency can later be compared for
        // equality.
        list.push_back(e.khz * 1000.0);
    }
    list.push_back(want[2].khz * 1000.0 + 50000.0);  // 50 kHz off its station
    list.push_back(want[2].khz * 1000.0 + 0.5);      // the same entry again
    b.setFrequencyList(list.data(), static_cast<int>(list.size()));

    std::vector<BgChannels::StationRecord> records(list.size());
    int n = 0;
    // The final count check keeps an empty or partial copy from passing. One less than the list is
    // expected because the entry 0.5 Hz from its neighbour is merged.
    const auto allReported = [&] {
        n = b.copyStations(records.data(), static_cast<int>(records.size()));
        for (int k = 0; k < n; ++k) {
            if (!records[k].hasReport) {
                return false;
            }
        }
        return n == static_cast<int>(list.size()) - 1;
    };
    const double used = feedUntil(b, band, 30.0, allReported);
    EXPECT_LT(used, 30.0);
    ASSERT_EQ(n, static_cast<int>(list.size()) - 1);
    // Records come back in list order, with the stations first and the entry placed 50 kHz off
    // right after them.
    for (std::size_t k = 0; k < want.size(); ++k) {
        const BgChannels::StationRecord& r = records[k];
        EXPECT_EQ(r.frequencyHz, list[k]);
        EXPECT_EQ(r.pi, want[k].pi) << want[k].khz;
        EXPECT_EQ(trimmed(r.ps), want[k].ps) << want[k].khz;
        EXPECT_EQ(r.offsetBad, 0) << want[k].khz;
        EXPECT_EQ(r.usable, 1);
        EXPECT_EQ(r.rdsSeen, 1);
        // An emitter with 0 dB gain should read −20 dB, and one with −10 dB gain −30 dB.
        EXPECT_NEAR(r.powerDb, -20.0 + band.emitters()[k].gainDb, 1.5) << want[k].khz;
    }
    const BgChannels::StationRecord& off = records[want.size()];
    EXPECT_EQ(off.offsetBad, 1);
    // The offset is that of the station seen from the listed frequency: the entry lies 50 kHz
    // above it, so the value is near −50000 Hz.
    EXPECT_LT(off.offsetHz, -40000.0f);
    BgChannels::Status s;
    b.copyStatus(s);
    // The list count still includes the repeated entry, while the usable count leaves it out.
    EXPECT_EQ(s.listCount, static_cast<int>(list.size()));
    EXPECT_EQ(s.listUsable, static_cast<int>(list.size()) - 1);
    EXPECT_EQ(s.droppedSamples, 0);
    std::printf("frequency list: all reported after %.1f s of signal, cpu load %.3f\n", used, s.cpuLoad);
}

}  // namespace
}  // namespace sdrdsp_fm
