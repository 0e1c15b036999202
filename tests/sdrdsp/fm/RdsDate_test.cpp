/*
 * Checks mjdToDate against Python's datetime for every day of its supported range, then probes the
 * days just outside it and the optional outputs. The script writes three little-endian 32-bit
 * integers per day, and the test walks them in the same order.
 */
#include "sdrdsp/fm/RdsDate.h"

#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sdrdsp_fm {
namespace {

constexpr int kFirst = 15079;  // 1 March 1900
// Both ends are inclusive, which makes 73049 days and explains the + 1 in the script's range and
// in the size check.
constexpr int kLast = 88127;   // 28 February 2100

TEST(RdsDate, EveryDayMatchesPythonsCalendar) {
    const std::string script =
        "import sys, datetime, struct\n"
        "epoch = datetime.date(1858, 11, 17)\n"
        "out = bytearray()\n"
        "for mjd in range(" + std::to_string(kFirst) + ", " + std::to_string(kLast + 1) + "):\n"
        "    d = epoch + datetime.timedelta(days=mjd)\n"
        "    out += struct.pack('<iii', d.year, d.month, d.day)\n"
        "open(sys.argv[2], 'wb').write(bytes(out))\n";
    const vs_test::PythonRun run = vs_test::runReferencePython(script);
    ASSERT_TRUE(run.ok) << run.error;
    const std::vector<std::int32_t> ref = vs_test::fromBytes<std::int32_t>(run.output);
    // Must hold before the loop, which indexes ref without further bounds checks.
    ASSERT_EQ(ref.size(), static_cast<std::size_t>(3 * (kLast - kFirst + 1)));
    for (int mjd = kFirst; mjd <= kLast; ++mjd) {
        int y = 0, m = 0, d = 0;
        ASSERT_TRUE(mjdToDate(mjd, &y, &m, &d));
        // Year, month and day lie side by side: day 15081 is two days in, so its year is at index
        // 6.
        const std::size_t k = static_cast<std::size_t>(3 * (mjd - kFirst));
        ASSERT_EQ(y, ref[k]) << mjd;
        ASSERT_EQ(m, ref[k + 1]) << mjd;
        ASSERT_EQ(d, ref[k + 2]) << mjd;
    }
}

TEST(RdsDate, OutsideTheRangeNothingIsWritten) {
    // No valid date contains -5, so any write by the three rejected calls below would show.
    int y = -5, m = -5, d = -5;
    EXPECT_FALSE(mjdToDate(kFirst - 1, &y, &m, &d));
    EXPECT_FALSE(mjdToDate(kLast + 1, &y, &m, &d));
    EXPECT_FALSE(mjdToDate(-1, &y, &m, &d));
    EXPECT_EQ(y, -5);
    EXPECT_EQ(m, -5);
    EXPECT_EQ(d, -5);
    // Only the outputs asked for are written.
    EXPECT_TRUE(mjdToDate(kFirst, nullptr, &m, nullptr));
    EXPECT_EQ(m, 3);
    EXPECT_TRUE(mjdToDate(kLast, &y, nullptr, &d));
    EXPECT_EQ(y, 2100);
    EXPECT_EQ(d, 28);
}

}  // namespace
}  // namespace sdrdsp_fm
