/*
 * Checks the gain arithmetic from the bottom up: interpolation in a table of points, the layout of
 * the per-model gain tables, lookup of a column at a frequency, and the combined figures with
 * their corrections. Gain tables are split into groups of rising frequency, and a frequency shared
 * by two neighbouring rows marks the border between groups. The layout test matters to the
 * lookups, which depend on groups that join without gaps and cover every row.
 */
#include "core/device/common/rsp/GainFigures.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/device/common/rsp/GainFigureTables.h"

namespace zovizid::device::common::rsp {
namespace {

TEST(InterpolateTable, DabNotchLossPointsAndSlopes) {
    // From 165 to 167.5 MHz the loss climbs from 26.45 to 29.725 dB, so the lookup must follow the
    // slope and not snap to a point. A negative frequency gives 0 dB.
    const double* t = dabNotchLossTable();
    const struct {
        float mhz;
        double db;
    } cases[] = {
        {0.0f, 0.0},      {2.5f, 0.0125}, {165.0f, 26.45},  // the table's own value at 165 MHz
        {167.5f, 29.725}, {330.0f, 1.7},  {465.0f, 1.05},  {600.0f, 0.4 - 0.0}, {2000.0f, 0.0}, {-5.0f, 0.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(interpolateTable(t, c.mhz), c.db, 1e-6) << c.mhz;
}

TEST(GainFigureTables, GroupsRunFromEdgeToEdgeInRisingOrder) {
    const GainFigureTable* tables[] = {&rsp1GainTable(), &rsp1aGainTable(), &rsp1bGainTable()};
    for (const GainFigureTable* t : tables) {
        size_t row = 0;
        const size_t groups = t->groupSizes.size();
        for (size_t g = 0; g < groups; ++g) {
            // There is one edge fewer than there are groups: the first group starts at 0, the last
            // ends at 2000 MHz, and each edge in between is both the end of one group and the
            // start of the next.
            const float low = g == 0 ? 0.0f : t->edgesMHz[g - 1];
            const float high = g == groups - 1 ? 2000.0f : t->edgesMHz[g];
            EXPECT_FLOAT_EQ(t->rows[row].mhz, low) << "group " << g;
            for (size_t k = 1; k < static_cast<size_t>(t->groupSizes[g]); ++k) {
                // Strictly rising frequencies within a group keep the divisor of a slope from
                // being zero.
                EXPECT_LT(t->rows[row + k - 1].mhz, t->rows[row + k].mhz) << "group " << g;
            }
            EXPECT_FLOAT_EQ(t->rows[row + t->groupSizes[g] - 1].mhz, high) << "group " << g;
            row += static_cast<size_t>(t->groupSizes[g]);
        }
        // The group sizes must add up to the row count, so no row is left outside a group.
        EXPECT_EQ(row, t->rows.size());
    }
}

// The groups and edges are read off the rows: a repeated frequency closes a
// group and is the edge to the next.
TEST(GainFigureTables, BandsAreReadOffTheRows) {
    // Column 0 counts from 1 to 7, so a result shows which rows were used. 10 and 20 MHz appear
    // twice, giving groups of 3, 2 and 2 rows. Static storage lets the spans over these rows be
    // compile-time constants.
    static constexpr GainFigureRow kRows[] = {
        {0.0f, {1.0f}},  {5.0f, {2.0f}},  {10.0f, {3.0f}}, {10.0f, {4.0f}},
        {20.0f, {5.0f}}, {20.0f, {6.0f}}, {30.0f, {7.0f}},
    };
    static constexpr auto kBands = gainFigureBands(std::span(kRows));
    static constexpr GainFigureTable kTable = gainFigureTable(std::span(kRows), kBands, 1);
    ASSERT_EQ(kTable.groupSizes.size(), 3u);
    EXPECT_EQ(kTable.groupSizes[0], 3);
    EXPECT_EQ(kTable.groupSizes[1], 2);
    EXPECT_EQ(kTable.groupSizes[2], 2);
    ASSERT_EQ(kTable.edgesMHz.size(), 2u);
    EXPECT_EQ(kTable.edgesMHz[0], 10.0f);
    EXPECT_EQ(kTable.edgesMHz[1], 20.0f);
    // Each band interpolates between its own rows only.
    EXPECT_NEAR(tableGainDb(kTable, 7.5f, 0), 2.5, 1e-6);
    // A frequency on an edge belongs to the upper group: 10 MHz gives 4.0 from the second of the
    // two rows, not 3.0.
    EXPECT_NEAR(tableGainDb(kTable, 10.0f, 0), 4.0, 1e-6);
    // Halfway from 20 to 30 MHz in the last group: 6.0 + 0.5 * (7.0 - 6.0) = 6.5.
    EXPECT_NEAR(tableGainDb(kTable, 25.0f, 0), 6.5, 1e-6);
}

TEST(GainFigureTables, RecordedRowsAreLookedUpExactly) {
    const struct {
        const GainFigureTable* table;
        float mhz;
        float db[4];
    } cases[] = {
        {&rsp1GainTable(), 0.0f, {101.66f, 72.70f, 82.77f, 59.59f}},
        {&rsp1GainTable(), 60.0f, {111.92f, 88.74f, 93.02f, 69.98f}},
        {&rsp1GainTable(), 2000.0f, {106.90f, 105.04f, 87.79f, 86.91f}},
        {&rsp1aGainTable(), 0.0f, {96.80f, 92.07f, 85.73f, 79.76f}},
    };
    for (const auto& c : cases) {
        for (int col = 0; col < 4; ++col) {
            EXPECT_NEAR(tableGainDb(*c.table, c.mhz, col), c.db[col], 1e-4) << c.mhz << " col " << col;
        }
    }
}

TEST(GainFigureTables, BeyondTheLastRowExtrapolatesFromTheLastPair) {
    const GainFigureTable& t = rsp1GainTable();
    const GainFigureRow& a = t.rows[t.rows.size() - 2];
    const GainFigureRow& b = t.rows[t.rows.size() - 1];
    const double slope = (b.db[0] - a.db[0]) / (b.mhz - a.mhz);
    // The last row is at 2000 MHz, so 2100 lies 100 MHz beyond it; the value continues along the
    // last slope and is not held at the end.
    EXPECT_NEAR(tableGainDb(t, 2100.0f, 0), b.db[0] + slope * 100.0, 1e-3);
}

TEST(BandGainFigures, CorrectionsAndNotch) {
    const GainFigures plain = bandGainFigures(200, 0, false, 0, 40, 0, 100.0f, false);
    const GainFigures wide = bandGainFigures(8000, 0, false, 0, 40, 0, 100.0f, false);
    const GainFigures lowIf = bandGainFigures(1536, 1620, true, 0, 40, 0, 100.0f, false);
    const GainFigures notch = bandGainFigures(200, 0, false, 0, 40, 0, 100.0f, true);
    // Both calls share the same gain and frequency, so the table value cancels and only the
    // corrections remain: -3.5 for 200 and -15.0 for 8000 leave 11.5 dB.
    EXPECT_NEAR(plain.current - wide.current, -3.5 + 15.0, 1e-4);
    EXPECT_NEAR(plain.current - lowIf.current, -3.5 + 9.5, 1e-4);
    EXPECT_NEAR(plain.current - notch.current, interpolateTable(dabNotchLossTable(), 100.0f), 1e-4);
    // The maximum is the current figure with the reduction of 40, passed as the fifth argument,
    // given back.
    EXPECT_NEAR(plain.maximum - plain.current, 40.0f, 1e-4);
    EXPECT_LT(plain.minimum, plain.current);
}

}  // namespace
}  // namespace zovizid::device::common::rsp
