// The pure rules under the shared receiver: the blocks' base64, the
// listeners' default rate plan, a tuner's output rate and the mode texts.
#include <gtest/gtest.h>

#include <cstring>

#include "server/session/SharedRx.h"
#include "server/text/Base64.h"

namespace sarv {
namespace {

// The expected texts carry their own quotes because the encoder returns a finished JSON value,
// ready to paste into a message. The last row, bytes ff fe, splits into the six-bit values 63, 63
// and 56, so it pins the slash of the standard alphabet.
TEST(Base64, EncodesTheStandardVectorsAsJsonStrings) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", "\"\""},         {"f", "\"Zg==\""},         {"fo", "\"Zm8=\""},
                 {"foo", "\"Zm9v\""}, {"foobar", "\"Zm9vYmFy\""}, {"\xff\xfe", "\"//4=\""}};
    for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in, std::strlen(c.in)), c.out) << c.in;
    // A null block becomes the bare JSON null, without quotes, even with a nonzero length; the
    // empty input above gives a quoted empty string instead.
    EXPECT_EQ(base64Encode(nullptr, 64), "null");
    unsigned char block[64];
    for (int i = 0; i < 64; ++i) block[i] = static_cast<unsigned char>(i * 37);
    // 64 bytes make 21 full groups of three and one left over, so 22 groups of four characters,
    // 88, plus the two quotes.
    EXPECT_EQ(base64Encode(block, 64).size(), 88u + 2);
}

// The caller names the exact byte count it expects, and text that decodes to another size is
// refused. Unused low bits must be zero: in "Zh==" the h is 33, binary 100001, whose last four
// bits belong to no byte.
TEST(Base64, DecodesOnlyTheStrictForm) {
    const struct {
        const char* text;
        size_t bytes;
        bool ok;
    } cases[] = {
        {"Zm9vYmFy", 6, true},   {"Zg==", 1, true},       {"Zm8=", 2, true},
        {"Zm9vYmE", 5, false},   // one character short
        {"Zm9vYmF=", 5, false},  // wrong length for 5 bytes... and non-zero bits
        {"Zh==", 1, false},      // bits before the padding
        {"Zm9=", 2, false},      // bits before the padding
        {"Z===", 1, false},      // three padding characters
        {"Zg=A", 1, false},      // a padded third needs a padded fourth
        {"Zg==Zg==", 4, false},  // padding inside
        {"Zm-v", 3, false},      {"Zm_v", 3, false},      {"Zm9 ", 3, false},
        {"Zm9v", 2, false},      // decodes to 3 bytes, 2 asked
    };
    for (const auto& c : cases) {
        unsigned char out[16] = {};
        EXPECT_EQ(base64DecodeStrict(c.text, out, c.bytes), c.ok) << c.text;
    }
    unsigned char back[64];
    unsigned char block[64];
    for (int i = 0; i < 64; ++i) block[i] = static_cast<unsigned char>(255 - i * 3);
    const std::string text = base64Encode(block, 64);
    // The decoder takes bare base64, so the JSON quotes are cut off first. ASSERT stops the test
    // on failure, since back is uninitialized until the decode fills it.
    ASSERT_TRUE(base64DecodeStrict(text.substr(1, text.size() - 2), back, 64));
    EXPECT_EQ(std::memcmp(back, block, 64), 0);
}

// Dividing fs by factor gives the rate listeners get: 1,600,000 / 8 is exactly 200,000, while
// 2,000,000 / 3 only comes nearest to 666,667. For hwVer 255 a request of 100,000 ends at
// 2,000,000 / 8 = 250,000.
TEST(ListenerRatePlan, ReachesTheRateOrTheNearestTheModelCan) {
    const struct {
        int hwVer;
        double rate;
        double fs;
        int factor;
        bool decimate;
        int bw;
    } cases[] = {
        {128, 50'000, 50'000, 1, false, 200},        {128, 100'000, 100'000, 1, false, 200},
        {128, 250'000, 250'000, 1, false, 300},      {128, 200'000, 1'600'000, 8, true, 200},
        {128, 2'400'000, 2'400'000, 1, false, 5000}, {255, 500'000, 2'000'000, 4, true, 300},
        {255, 1'000'000, 2'000'000, 2, true, 600},   {255, 100'000, 2'000'000, 8, true, 200},
        {255, 666'667, 2'000'000, 3, true, 600},     {255, 2'000'000, 2'000'000, 1, false, 1536},
        {255, 6'000'000, 6'000'000, 1, false, 5000}, {255, 8'000'000, 8'000'000, 1, false, 8000},
        {129, 500'000, 500'000, 1, false, 1536},
    };
    for (const auto& c : cases) {
        const ListenerRatePlan plan = listenerRatePlan(c.hwVer, c.rate);
        EXPECT_EQ(plan.fsHz, c.fs) << c.hwVer << " " << c.rate;
        EXPECT_EQ(plan.factor, c.factor) << c.hwVer << " " << c.rate;
        EXPECT_EQ(plan.decimate, c.decimate) << c.hwVer << " " << c.rate;
        EXPECT_EQ(plan.bwType, c.bw) << c.hwVer << " " << c.rate;
    }
}

TEST(TunerOutputRate, FollowsTheAdcRateAndTheDecimation) {
    zovizid_api_DevParamsT dev{};
    zovizid_api_RxChannelParamsT block{};
    dev.fsFreq.fsHz = 2e6;
    block.tunerParams.bwType = 1536;
    // Value-initialized blocks leave decimation off, so the ADC rate comes through undivided.
    EXPECT_EQ(tunerOutputRate(&dev, &block, 0), 2e6);
    block.ctrlParams.decimation.enable = 1;
    block.ctrlParams.decimation.decimationFactor = 4;
    EXPECT_EQ(tunerOutputRate(&dev, &block, 0), 500e3);
    block.ctrlParams.decimation.decimationFactor = 1;
    // Decimation is still enabled here; a factor of 1 must leave the rate whole.
    EXPECT_EQ(tunerOutputRate(&dev, &block, 0), 2e6);
    // Without device parameters the third argument is the answer; without a channel block, below,
    // the result is 0.
    EXPECT_EQ(tunerOutputRate(nullptr, &block, 6e6), 6e6);
    EXPECT_EQ(tunerOutputRate(&dev, nullptr, 0), 0.0);
    dev.fsFreq.fsHz = -1;
    EXPECT_EQ(tunerOutputRate(&dev, &block, 0), 0.0);
    // The RSPduo's dual mode: 6 MHz at 1620 kHz IF is mixed down and divided.
    dev.fsFreq.fsHz = 6e6;
    block.tunerParams.ifType = 1620;
    // The decimation factor is still 1, so a rate under 6 MHz can only come from the IF setting.
    EXPECT_LT(tunerOutputRate(&dev, &block, 0), 6e6);
}

// Mode 2 names both tuners even when the tuner value is 1, and mode 0 falls back to the plain
// tuner name.
TEST(TunerModeText, NamesTunersAndModes) {
    const struct {
        int tuner, mode;
        const char* text;
    } cases[] = {{1, 1, "tuner 1"},   {2, 1, "tuner 2"},       {3, 1, "tuners 1 and 2"},
                 {1, 2, "tuners 1 and 2"}, {1, 4, "tuner 1 (master / slave)"},
                 {2, 8, "tuner 2 (master / slave)"}, {1, 0, "tuner 1"}};
    for (const auto& c : cases) EXPECT_EQ(tunerModeText(c.tuner, c.mode), c.text) << c.tuner << " " << c.mode;
}

}  // namespace
}  // namespace sarv
