// The real-to-IQ converter against an independent Python model, bit for bit,
// and the stream property that the cut into blocks does not matter.
#include "core/device/airspy/IqConverter.h"
#include "core/device/airspy/IqConverterFir.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/ReferencePython.h"
#include "support/TextFile.h"

namespace zovizid::device::airspy {
namespace {

using Blocks = std::vector<std::vector<int16_t>>;

struct ConverterDeleter {
    void operator()(airspy_iq_converter* c) const { airspy_iq_free(c); }
};
using ConverterPtr = std::unique_ptr<airspy_iq_converter, ConverterDeleter>;

ConverterPtr makeConverter() { return ConverterPtr(airspy_iq_create(kHalfBandKernel, kHalfBandTaps)); }

std::vector<int16_t> convert(const Blocks& blocks) {
    ConverterPtr c = makeConverter();
    std::vector<int16_t> out;
    for (std::vector<int16_t> b : blocks) {
        airspy_iq_process(c.get(), b.data(), static_cast<int>(b.size()));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::string modelScript() {
    return vs_test::readText(std::string(VS_SOURCE_DIR) + "/tests/core/device/airspy/iq_converter_model.py");
}

std::vector<int16_t> model(const Blocks& blocks) {
    std::vector<int32_t> header{static_cast<int32_t>(blocks.size())};
    std::vector<int16_t> all;
    for (const auto& b : blocks) {
        header.push_back(static_cast<int32_t>(b.size()));
        all.insert(all.end(), b.begin(), b.end());
    }
    const auto run = vs_test::runReferencePython(modelScript(), vs_test::toBytes(header) + vs_test::toBytes(all));
    EXPECT_TRUE(run.ok) << run.error;
    return vs_test::fromBytes<int16_t>(run.output);
}

std::vector<int16_t> randomBlock(std::mt19937& rng, size_t n) {
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> b(n);
    for (auto& v : b) v = static_cast<int16_t>(d(rng));
    return b;
}

// Splits one stream into blocks of the given sizes (the last takes the rest).
Blocks cut(const std::vector<int16_t>& stream, const std::vector<size_t>& sizes) {
    Blocks blocks;
    size_t pos = 0;
    for (size_t s : sizes) {
        blocks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                            stream.begin() + static_cast<std::ptrdiff_t>(pos + s));
        pos += s;
    }
    if (pos < stream.size()) blocks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(pos), stream.end());
    return blocks;
}

TEST(IqConverter, MatchesTheModelBitForBit) {
    std::mt19937 rng(20261218);
    std::vector<int16_t> impulseEven(96, 0), impulseOdd(96, 0), impulseLate(400, 0);
    impulseEven[0] = 12000;
    impulseOdd[5] = -20000;
    impulseLate[250] = 32767;
    struct Case {
        const char* name;
        Blocks blocks;
    };
    const std::vector<Case> cases = {
        {"random blocks", {randomBlock(rng, 1024), randomBlock(rng, 4096), randomBlock(rng, 8), randomBlock(rng, 2000)}},
        {"all zero", {std::vector<int16_t>(2048, 0)}},
        {"constant", {std::vector<int16_t>(1200, 1000)}},
        {"constant extremes", {std::vector<int16_t>(800, 32767), std::vector<int16_t>(800, -32768)}},
        {"impulse on an in-phase sample", {impulseEven}},
        {"impulse on a quadrature sample", {impulseOdd}},
        {"impulse at full scale", {impulseLate}},
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> got = convert(c.blocks);
        const std::vector<int16_t> want = model(c.blocks);
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << c.name << ", sample " << k;
    }
}

// The history rewinds after the first in-phase sample and then every 361:
// blocks ending just before and just after it (and across several) give
// the output of one long block.
TEST(IqConverter, BlockCutsAroundTheHistoryRewindDoNotMatter) {
    std::mt19937 rng(7);
    const std::vector<int16_t> stream = randomBlock(rng, 4 * 1000);
    const std::vector<int16_t> whole = convert({stream});
    const std::vector<std::vector<size_t>> cuts = {
        {4, 716},        // after the first rewind, then two in-phase samples before the next
        {720, 4},        // ends two before the second rewind, then crosses it
        {724, 720, 4},   // ends just after the second rewind, then just before the third
        {1444, 4, 724},  // 722 in-phase samples: just after the third
    };
    for (const auto& sizes : cuts) {
        const Blocks blocks = cut(stream, sizes);
        EXPECT_EQ(convert(blocks), whole) << "cut at " << sizes[0];
    }
    EXPECT_EQ(model(cut(stream, cuts[2])), whole);
}

TEST(IqConverter, ResetStateAndShape) {
    ConverterPtr c = makeConverter();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->n, 24);
    EXPECT_EQ(c->firKernel[11], 10389);
    // A constant: the DC stage starts at the value, the quadrature branch
    // is silent for its 12-sample delay.
    std::vector<int16_t> b(64, 4000);
    airspy_iq_process(c.get(), b.data(), static_cast<int>(b.size()));
    for (int k = 0; k < 12; ++k) EXPECT_EQ(b[2 * k + 1], 0) << k;
    EXPECT_NE(b[2 * 12 + 1], 0);
    // After a reset the same block gives the same output.
    std::vector<int16_t> again(64, 4000);
    airspy_iq_reset(c.get());
    airspy_iq_process(c.get(), again.data(), static_cast<int>(again.size()));
    EXPECT_EQ(again, b);
    EXPECT_EQ(airspy_iq_create(kHalfBandKernel, 1), nullptr);
}

TEST(IqConverter, TheVectorDotProductSumsAsTheScalarOne) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-32768, 32767);
    for (int round = 0; round < 200; ++round) {
        int32_t history[kFastTaps], kernel[kFastTaps];
        alignas(16) int16_t kernel16[kFastTaps];
        for (int j = 0; j < kFastTaps; ++j) {
            // Full-scale extremes too: the 32-bit sums wrap alike.
            history[j] = round < 2 ? -32768 : d(rng);
            kernel16[j] = static_cast<int16_t>(round < 2 ? -32768 : d(rng));
            kernel[j] = kernel16[j];
        }
        ASSERT_EQ(firDot24(history, kernel16), firDotScalar(history, kernel, kFastTaps)) << round;
    }
}

// Found while building: a block whose length is not a multiple of four must
// not touch samples beyond its end (the group and branch counts round up).
TEST(IqConverter, ABlockOfOddLengthStaysInsideIt) {
    ConverterPtr c = makeConverter();
    std::vector<int16_t> b(16, 0);
    for (int k = 0; k < 6; ++k) b[static_cast<size_t>(k)] = static_cast<int16_t>(1000 * (k + 1));
    for (size_t k = 7; k < b.size(); ++k) b[k] = 7777;
    airspy_iq_process(c.get(), b.data(), 7);
    for (size_t k = 7; k < b.size(); ++k) EXPECT_EQ(b[k], 7777) << k;
}

}  // namespace
}  // namespace zovizid::device::airspy
