#include "sdrdsp/tones/ToneScan.h"

#include "sdrdsp/tones/ToneTables.h"

#include <gtest/gtest.h>

#include <vector>

namespace sdrdsp_tones {
namespace {

constexpr double kCentre = 145e6;

ToneScan plannedScan() {
    ToneScan s;
    EXPECT_TRUE(s.plan(480000.0));
    return s;
}

TEST(ToneScan, PlanningNeedsFortyKilohertz) {
    struct Case {
        double rate;
        bool ready;
        double channelRate;
    };
    const Case cases[] = {{39999.0, false, 0.0}, {40000.0, true, 20000.0}, {480000.0, true, 20000.0},
                          {2000000.0, true, 20000.0}};
    for (const Case& c : cases) {
        ToneScan s;
        EXPECT_EQ(s.plan(c.rate), c.ready) << c.rate;
        EXPECT_EQ(s.ready(), c.ready) << c.rate;
        EXPECT_DOUBLE_EQ(s.channelRate(), c.channelRate) << c.rate;
    }
}

// A carrier that never shows a tone: its slot frees itself after 4 s, and it
// is retried after 10, 20, 40, 60, 60 s.
TEST(ToneScan, SilentCarrierIsRetriedWithBackOff) {
    ToneScan s = plannedScan();
    const std::vector<ToneScan::Carrier> one = {{50000.0, 20.0f}};
    std::vector<double> starts;
    std::vector<double> frees;
    bool listening = false;
    for (double now = 0.0; now < 260.0; now += 0.5) {
        s.update(one, kCentre, now);
        const bool active = s.activeSlots() == 1;
        if (active && !listening) {
            starts.push_back(now);
        }
        if (!active && listening) {
            frees.push_back(now);
        }
        listening = active;
    }
    ASSERT_GE(starts.size(), 6u);
    ASSERT_GE(frees.size(), 5u);
    const double gaps[] = {10.0, 20.0, 40.0, 60.0, 60.0};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_DOUBLE_EQ(frees[k] - starts[k], 4.5) << k;  // more than 4 s at the next pass
        EXPECT_DOUBLE_EQ(starts[k + 1] - frees[k], gaps[k]) << k;
    }
}

TEST(ToneScan, TracksFollowCarriersAndCentre) {
    ToneScan s = plannedScan();
    s.update({{50000.0, 20.0f}}, kCentre, 1.0);
    ASSERT_EQ(s.tracks().size(), 1u);
    const std::int32_t id = s.tracks()[0].id;
    // A drift under 4 kHz keeps the track, its id and its frequency.
    s.update({{53500.0, 25.0f}}, kCentre, 1.5);
    ASSERT_EQ(s.tracks().size(), 1u);
    EXPECT_EQ(s.tracks()[0].id, id);
    EXPECT_EQ(s.tracks()[0].frequencyHz, 50000.0);
    EXPECT_EQ(s.tracks()[0].levelDb, 25.0f);
    EXPECT_EQ(s.slotTrack(0), id);
    // Not seen for more than 3 s: dropped, its slot freed.
    s.update({}, kCentre, 4.0);
    EXPECT_EQ(s.tracks().size(), 1u);
    s.update({}, kCentre, 4.6);
    EXPECT_TRUE(s.tracks().empty());
    EXPECT_EQ(s.activeSlots(), 0);
    // A new centre restarts the tracking but keeps the findings.
    s.report(0, kCentre + 50000.0, 100.0, 10.0f, 5.0);
    s.update({{-20000.0, 20.0f}}, kCentre, 5.0);
    EXPECT_EQ(s.activeSlots(), 1);
    s.update({{-20000.0, 20.0f}}, kCentre + 1e6, 5.5);
    EXPECT_EQ(s.activeSlots(), 1);  // the new centre's carrier gets a slot at once
    ASSERT_EQ(s.tracks().size(), 1u);
    EXPECT_NE(s.tracks()[0].id, id);
    EXPECT_EQ(s.results().size(), 1u);
}

TEST(ToneScan, FindingsUpdateInPlaceAgeAndStayBounded) {
    ToneScan s = plannedScan();
    s.report(0, 145.5e6, 100.0, 12.0f, 10.0);
    s.report(0, 145.5e6 + 2000.0, 100.0, 13.0f, 20.0);  // same finding, same tone
    ASSERT_EQ(s.results().size(), 1u);
    EXPECT_EQ(s.results()[0].since, 10.0);
    EXPECT_EQ(s.results()[0].lastSeen, 20.0);
    s.report(0, 145.5e6, 103.5, 13.0f, 30.0);  // a new tone restarts since
    EXPECT_EQ(s.results()[0].since, 30.0);
    EXPECT_EQ(s.results()[0].toneHz, 103.5);
    s.report(23, 146e6, 0.0, 9.0f, 31.0);
    EXPECT_EQ(s.results().back().dcsCode, 23);
    EXPECT_EQ(s.results().back().invertedEquivalent, invertedEquivalent(23));
    EXPECT_NE(invertedEquivalent(23), 0);
    // The 257th finding removes the oldest.
    for (int k = 0; k < 256; ++k) {
        s.report(0, 150e6 + 10000.0 * k, 67.0, 1.0f, 40.0);
    }
    ASSERT_EQ(s.results().size(), ToneScan::kMaxResults);
    EXPECT_EQ(s.results().front().frequencyHz, 150e6);
    // A finding last seen more than an hour ago goes at the next pass.
    s.update({}, kCentre, 40.0 + 3600.5);
    EXPECT_TRUE(s.results().empty());
}

}  // namespace
}  // namespace sdrdsp_tones
