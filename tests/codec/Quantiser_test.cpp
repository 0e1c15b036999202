#include "codec/Quantiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using iqpush::NoiseEstimator;
using iqpush::PacketMeasure;

TEST(Quantiser, LossyShiftRules) {
    const struct {
        const char* name;
        double margin;
        double noiseFloor;  // 0: no estimate yet
        uint64_t peak;
        double meanPower;
        int zeroBits;
        int shift;
    } cases[] = {
        // 20 dB peak to mean, 60 dB assumed SNR: B = 16 bits, K = 0.
        {"before_estimate", 10, 0, 1000, 100.0 * 100.0, 0, 0},
        {"before_estimate_keeps_zero_bits", 10, 0, 1000, 100.0 * 100.0, 3, 3},
        // step sqrt(60000 * 10^-1.2) = 61.5: K = 5.
        {"from_floor", 10, 10'000, 20'000, 1e6, 0, 5},
        {"from_floor_never_below_zero_bits", 10, 10'000, 20'000, 1e6, 7, 7},
        // The peak's top bit is kept: c = 4 bits, so at most 3.
        {"small_peak_caps_shift", 10, 10'000, 9, 50.0, 0, 3},
        {"silence", 10, 10'000, 0, 0.0, 2, 2},
        // step below 2 gives no shift
        {"floor_too_low", 26, 1.0, 20'000, 1e6, 0, 0},
    };
    for (const auto& c : cases) {
        NoiseEstimator ne(48'000);
        ne.noiseFloor = c.noiseFloor;
        PacketMeasure m;
        m.peak = c.peak;
        m.meanPower = c.meanPower;
        EXPECT_EQ(iqpush::lossyShift(c.zeroBits, c.margin, m, ne), c.shift) << c.name;
        if (c.noiseFloor > 0 && c.peak > 0) {
            EXPECT_NEAR(ne.snrDb, 10 * std::log10(c.meanPower / c.noiseFloor), 1e-9) << c.name;
        }
    }
}

TEST(Quantiser, ZeroBitsAndMeasure) {
    const int16_t a[4] = {16, -32, 48, 0};
    EXPECT_EQ(iqpush::zeroBits16(a, 4), 4);
    const int16_t z[2] = {0, 0};
    EXPECT_EQ(iqpush::zeroBits16(z, 2), 0);
    const int16_t m[2] = {-32768, 0};
    EXPECT_EQ(iqpush::zeroBits16(m, 2), 15);
    EXPECT_EQ(iqpush::measure16(m, 2).peak, 32768u);
    const int32_t w[2] = {1 << 22, 0};
    EXPECT_EQ(iqpush::zeroBits32(w, 2), 15) << "wide zero bits stop at 15";
}

TEST(Quantiser, ShiftDownRoundsHalfUpAndClamps) {
    const struct {
        int16_t in;
        int shift;
        int16_t out;
    } cases[] = {{3, 1, 2}, {-3, 1, -1}, {32767, 1, 16383}, {-32768, 1, -16384}, {32767, 15, 0},
                 {-32768, 15, -1}, {24, 4, 2}, {-24, 4, -1}, {7, 0, 7}};
    for (const auto& c : cases) {
        int16_t out = 0;
        iqpush::shiftDown16(&c.in, &out, 1, c.shift);
        EXPECT_EQ(out, c.out) << c.in << ">>" << c.shift;
    }
}

// The packet-wide passes take eight values at a time and the rest one by
// one: every length from 1 to 40 (whole vectors, tails, both), at every
// shift, over values at the ends of the range (where a 16-bit sum with the
// half step overflows) and in between, against the rule for one value.
TEST(Quantiser, WholePacketPassesMatchTheRuleForEachValue) {
    std::vector<int16_t> pool = {32767, -32768, 32766, -32767, 16384, -16384, 16383, 1, -1, 0, 24, -24};
    uint32_t seed = 12345;
    while (pool.size() < 40) {
        seed = seed * 1103515245u + 12345u;
        pool.push_back(static_cast<int16_t>(seed >> 16));
    }
    const std::vector<int16_t> allLowest(40, -32768);
    // Values sharing their low bits with the first, for the scan's
    // differences: multiples of 8 off -32768, -32768 itself first.
    std::vector<int16_t> sharedLowBits = {-32768, 32760, 8, -8, 0, 4096, -32768, 32760, -16384};
    while (sharedLowBits.size() < 40) sharedLowBits.push_back(static_cast<int16_t>(-32768 + 8 * sharedLowBits.size()));
    const std::vector<int16_t>* inputs[] = {&pool, &allLowest, &sharedLowBits};
    for (const std::vector<int16_t>* values : inputs) {
        for (int count = 1; count <= 40; ++count) {
            int64_t sum = 0;
            int64_t peak = 0;
            for (int i = 0; i < count; ++i) {
                sum += int64_t{(*values)[i]} * (*values)[i];
                peak = std::max<int64_t>(peak, std::abs(int64_t{(*values)[i]}));
            }
            const iqpush::PacketMeasure m = iqpush::measure16(values->data(), count);
            EXPECT_EQ(m.peak, static_cast<uint64_t>(peak)) << count;
            EXPECT_EQ(m.meanPower, static_cast<double>(sum) / (count / 2)) << count;
            // The one-pass scan: the same measure, the zero bits of the
            // values and those every value shares with the first (the
            // differences in 32 bits, as a block's test takes them).
            const int16_t first = (*values)[0];
            uint32_t bits = 0;
            uint32_t diffBits = 0;
            for (int i = 0; i < count; ++i) {
                bits |= static_cast<uint16_t>((*values)[i]);
                diffBits |= static_cast<uint32_t>(int32_t{(*values)[i]} - first);
            }
            const iqpush::ValueScan scan = iqpush::scan16(values->data(), count, first);
            EXPECT_EQ(scan.measure(count).peak, m.peak) << count;
            EXPECT_EQ(scan.measure(count).meanPower, m.meanPower) << count;
            EXPECT_EQ(scan.valueBits, bits) << count;
            EXPECT_EQ(iqpush::scan16(values->data(), count, 0).diffBits, bits) << count;
            EXPECT_EQ(scan.diffBits == 0, diffBits == 0) << count;
            if (diffBits != 0) {
                EXPECT_EQ(__builtin_ctz(scan.diffBits), __builtin_ctz(diffBits)) << count;
            }
            // Pieces scanned apart and added, cut anywhere (within the
            // vector loop, its tail, or both), give the whole's scan.
            for (int cut = 0; cut <= count; cut += 3) {
                iqpush::ValueScan pieces = iqpush::scan16(values->data(), cut, first);
                pieces.add(iqpush::scan16(values->data() + cut, count - cut, first));
                EXPECT_EQ(pieces.diffBits, scan.diffBits) << count << " cut " << cut;
                EXPECT_EQ(pieces.valueBits, scan.valueBits) << count << " cut " << cut;
                EXPECT_EQ(pieces.peak, scan.peak) << count << " cut " << cut;
                EXPECT_EQ(pieces.sumSquares, scan.sumSquares) << count << " cut " << cut;
            }
            // The shift alone, the shift in place, and the shift written
            // while the values are scanned (the scan's figures unchanged).
            for (int shift = 0; shift <= 15; ++shift) {
                std::vector<int16_t> out(static_cast<size_t>(count));
                iqpush::shiftDown16(values->data(), out.data(), count, shift);
                std::vector<int16_t> inPlace(values->begin(), values->begin() + count);
                iqpush::shiftDown16(inPlace.data(), inPlace.data(), count, shift);
                std::vector<int16_t> scanned(static_cast<size_t>(count), int16_t{-7});
                const iqpush::ValueScan both =
                    iqpush::scanShift16(values->data(), scanned.data(), count, first, shift);
                EXPECT_EQ(both.diffBits, scan.diffBits) << count << " shift " << shift;
                EXPECT_EQ(both.valueBits, scan.valueBits) << count << " shift " << shift;
                EXPECT_EQ(both.peak, scan.peak) << count << " shift " << shift;
                EXPECT_EQ(both.sumSquares, scan.sumSquares) << count << " shift " << shift;
                for (int i = 0; i < count; ++i) {
                    const int32_t v = (*values)[i];
                    const int32_t half = shift > 0 ? 1 << (shift - 1) : 0;
                    const int32_t expected =
                        std::clamp((v + half) >> shift, -(32768 >> shift), 32767 >> shift);
                    ASSERT_EQ(out[i], expected) << v << " >> " << shift << " in " << count;
                    ASSERT_EQ(inPlace[i], expected) << v << " >> " << shift << " in place, in " << count;
                    ASSERT_EQ(scanned[i], expected) << v << " >> " << shift << " while scanned, in " << count;
                }
            }
        }
    }
}

}  // namespace
