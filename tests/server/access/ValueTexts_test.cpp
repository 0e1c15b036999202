// Margin and rate texts, and the readers of --max-margin and --max-rate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "server/access/ValueTexts.h"

namespace sarv {
namespace {

// Fractions are cut off, not rounded, so 13.9 gives 13. A level too large for an int stops at
// 2147483647, and NaN reads as 0 dB, not as lossless.
TEST(MarginText, Texts) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "lossless"},
        {10.0, "10 dB below the noise"},
        {26.0, "26 dB below the noise"},
        {13.9, "13 dB below the noise"},
        {1e300, "2147483647 dB below the noise"},
        {std::numeric_limits<double>::quiet_NaN(), "0 dB below the noise"},
    };
    for (const auto& [level, text] : cases) EXPECT_EQ(marginText(level), text) << level;
}

TEST(MaxMarginJson, LosslessOrWholeDecibelsFrom10To60) {
    const struct {
        double level;
        const char* json;
    } cases[] = {{0, "\"lossless\""}, {-3, "\"lossless\""}, {std::nan(""), "\"lossless\""}, {5, "10"},
                 {8, "10"},        {12.5, "13"},          {16.4, "16"},                  {26, "26"},
                 {75, "60"}};
    for (const auto& c : cases) EXPECT_EQ(maxMarginJson(c.level), c.json) << c.level;
}

// Texts are matched whole, not parsed as numbers: 010, 10.0 and 1e1 all mean ten and are still
// refused.
TEST(ParseMarginLevel, OnlyTheListedTexts) {
    const std::pair<const char*, double> accepted[] = {
        {"lossless", 0}, {"0", 0}, {"10", 10}, {"13", 13}, {"16", 16}, {"20", 20}, {"26", 26},
    };
    for (const auto& [text, level] : accepted) {
        double got = -1;
        EXPECT_TRUE(parseMarginLevel(text, &got)) << text;
        EXPECT_EQ(got, level) << text;
    }
    for (const char* text : {"12", "010", " 10", "10 ", "LOSSLESS", "", "30", "10.0", "1e1"}) {
        // No accepted level is negative, so -1 shows whether a refusal wrote to the output.
        double got = -1;
        EXPECT_FALSE(parseMarginLevel(text, &got)) << text;
        EXPECT_EQ(got, -1) << "written on refusal: " << text;
    }
}

// From 1000000 up the text is in MS/s with at most three decimals, below that in whole kS/s with
// halves away from zero: 62.5 gives 63, -2.5 gives -3. The unit is chosen before rounding, which
// is why 999999 reads 1000 kS/s.
TEST(RateText, Texts) {
    const std::pair<double, const char*> cases[] = {
        {2048000, "2.048 MS/s"}, {2500000, "2.5 MS/s"},   {2000000, "2 MS/s"},
        {10000000, "10 MS/s"},   {1000000, "1 MS/s"},     {12345678, "12.346 MS/s"},
        {100000000, "100 MS/s"}, {500000, "500 kS/s"},    {62500, "63 kS/s"},
        {0, "0 kS/s"},           {999999, "1000 kS/s"},   {1500, "2 kS/s"},
        {-2500, "-3 kS/s"},
    };
    for (const auto& [hz, text] : cases) EXPECT_EQ(rateText(hz), text) << hz;
}

// Written out in full, 1e300 would take about 300 digits, so the length is bounded and the exact
// wording left open.
TEST(RateText, ExtremeValuesStayShort) {
    for (double hz : {1e300, -1e300, std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::quiet_NaN(), 9.99e29, -9.99e29}) {
        const std::string t = rateText(hz);
        EXPECT_LT(t.size(), 48u) << t;
        EXPECT_TRUE(t.ends_with("S/s")) << t;
    }
}

struct MaxRateCase {
    const char* value;
    double defaultCap;                       // expected defaultCap after the call
    std::map<std::string, double> bySerial;  // expected maps
    std::map<std::string, double> byModelSerial;
};

TEST(ParseMaxRate, AcceptedValues) {
    // A value splits at its last '=', so a=b=1M caps receiver A=B. Keys are stored in upper case,
    // and one with a space goes to byModelSerial. 0.5 becomes 1, because 0 would mean no limit. An
    // expected defaultCap of 7 is the preset below, left alone by a cap for one receiver.
    const MaxRateCase cases[] = {
        {"2M", 2000000, {}, {}},
        {"2000000", 2000000, {}, {}},
        {"2.048e6", 2048000, {}, {}},
        {"500k", 500000, {}, {}},
        {"500K", 500000, {}, {}},
        {"0", 0, {}, {}},
        {"none", 0, {}, {}},
        {"100M", 1e8, {}, {}},
        {"0.5", 1, {}, {}},
        {"-0", 0, {}, {}},
        {"rsp1a 123=2.048M", 7, {}, {{"RSP1A 123", 2048000}}},
        {"abc=500k", 7, {{"ABC", 500000}}, {}},
        {"a=b=1M", 7, {{"A=B", 1000000}}, {}},
        {"abc=none", 7, {{"ABC", 0}}, {}},
    };
    for (const MaxRateCase& c : cases) {
        RateLimits limits;
        limits.defaultCap = 7;
        std::string error = "untouched";
        ASSERT_TRUE(parseMaxRate(&limits, c.value, &error)) << c.value << ": " << error;
        EXPECT_EQ(limits.defaultCap, c.defaultCap) << c.value;
        // -0.0 equals 0 in the comparison above; the sign bit alone tells them apart.
        EXPECT_FALSE(std::signbit(limits.defaultCap)) << c.value;
        EXPECT_EQ(limits.bySerial, c.bySerial) << c.value;
        EXPECT_EQ(limits.byModelSerial, c.byModelSerial) << c.value;
        EXPECT_TRUE(limits.saved.empty());
    }
}

TEST(ParseMaxRate, RefusedValuesLeaveLimitsAlone) {
    const std::string notRate = " is not a rate (2M, 2000000, 2.048e6, 500k; 0 or none: no limit)";
    // The refused text is repeated as given, so an empty one leaves two spaces. 1e-400 must not
    // shrink to 0 and lift the limit. =abc lacks both receiver and rate and is reported for its
    // rate; the missing receiver is named once the rate is valid, as in =2M.
    const std::pair<std::string, std::string> cases[] = {
        {"", "--max-rate: " + notRate},
        {"5 ", "--max-rate: 5 " + notRate},
        {" 5", "--max-rate:  5" + notRate},
        {"5m", "--max-rate: 5m" + notRate},
        {"k", "--max-rate: k" + notRate},
        {"M", "--max-rate: M" + notRate},
        {"-1", "--max-rate: -1" + notRate},
        {"100000001", "--max-rate: 100000001" + notRate},
        {"1e400", "--max-rate: 1e400" + notRate},
        {"1e-400", "--max-rate: 1e-400" + notRate},
        {"inf", "--max-rate: inf" + notRate},
        {"nan", "--max-rate: nan" + notRate},
        {"NONE", "--max-rate: NONE" + notRate},
        {"=abc", "--max-rate: =abc" + notRate},
        {"x=", "--max-rate: x=" + notRate},
        {"=2M", "--max-rate: =2M: no receiver before '='"},
    };
    for (const auto& [value, error] : cases) {
        RateLimits limits;
        limits.defaultCap = 7;
        limits.bySerial["KEEP"] = 1;
        std::string got;
        EXPECT_FALSE(parseMaxRate(&limits, value, &got)) << value;
        EXPECT_EQ(got, error);
        EXPECT_EQ(limits.defaultCap, 7);
        EXPECT_EQ(limits.bySerial.size(), 1u);
        EXPECT_TRUE(limits.byModelSerial.empty());
        // Checking a value without a set of caps refuses it the same way.
        std::string checkOnly;
        EXPECT_FALSE(parseMaxRate(nullptr, value, &checkOnly)) << value;
        EXPECT_EQ(checkOnly, error);
    }
}

// abc and ABC are one key after upper-casing, so the second cap overwrites the first instead of
// adding an entry.
TEST(ParseMaxRate, LaterValuesReplaceEarlierOnes) {
    RateLimits limits;
    std::string error;
    ASSERT_TRUE(parseMaxRate(&limits, "2M", &error));
    ASSERT_TRUE(parseMaxRate(&limits, "1M", &error));
    ASSERT_TRUE(parseMaxRate(&limits, "abc=500k", &error));
    ASSERT_TRUE(parseMaxRate(&limits, "ABC=250k", &error));
    EXPECT_EQ(limits.defaultCap, 1e6);
    EXPECT_EQ(limits.bySerial, (std::map<std::string, double>{{"ABC", 250000}}));
}

}  // namespace
}  // namespace sarv
