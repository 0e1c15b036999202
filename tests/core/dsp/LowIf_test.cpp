// The low-IF plan, the block sizes that go with it, the mixing tables, and
// real tones at each IF coming out at the expected frequency at zero IF.
#include "core/dsp/LowIf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/dsp/FilterTaps.h"
#include "core/dsp/KernelSet.h"
#include "core/dsp/MixTables.h"
#include "core/dsp/ProcessorRun.h"

namespace zovizid::dsp {
namespace {

TEST(LowIfPlan, FollowsIfBandwidthAndRate) {
    struct Case {
        std::int32_t bandwidthKHz, ifKHz;
        double rateMHz;
        bool downconvert;
        std::uint8_t kind;
        std::uint32_t shift, divisor;
        double ifHz;
        bool adsbCapable, realOnly;
    };
    // The mixing frequency is a fixed fraction of the rate, so it can differ from the nominal IF:
    // 6 MHz * 79 / 300 = 1,580,000 Hz for 1620 kHz, and 8 MHz / 4 = 2,000,000 Hz for 2048 kHz.
    // Where a non-zero IF has no conversion at the given rate and bandwidth, realOnly is set. The
    // NaN rate ends there as well.
    const Case cases[] = {
        {200, 0, 2.0, false, 0, 0, 1, 0.0, false, false},
        {5000, 0, 8.0, false, 0, 0, 1, 0.0, false, false},
        {1536, 2048, 8.192, true, 3, 2, 1, 2048000.0, false, false},
        {5000, 2048, 8.192, false, 0, 0, 1, 2048000.0, false, true},
        {5000, 2048, 8.0, true, 3, 2, 1, 2000000.0, true, false},
        {1536, 2048, 8.0, true, 3, 2, 1, 2000000.0, true, false},
        {600, 2048, 8.0, false, 0, 0, 1, 2048000.0, false, true},
        {5000, 2048, 7.9999996, true, 3, 2, 1, 2000000.0, true, false},  // rounded to the Hz
        {1536, 1620, 6.0, true, 2, 0, 3, 1580000.0, false, false},
        {200, 1620, 6.0, true, 2, 0, 3, 1580000.0, false, false},
        {5000, 1620, 6.0, false, 0, 0, 1, 1620000.0, false, true},
        {1536, 1620, 7.0, false, 0, 0, 1, 1620000.0, false, true},
        {600, 450, 2.0, true, 1, 1, 1, 450000.0, false, false},
        {1536, 450, 2.0, false, 0, 0, 1, 450000.0, false, true},
        {200, 450, 2.0, true, 3, 2, 1, 450000.0, false, false},
        {300, 450, 2.0, true, 3, 2, 1, 450000.0, false, false},
        {200, 450, 3.0, false, 0, 0, 1, 450000.0, false, true},
        {200, 1000, 2.0, false, 0, 0, 1, 0.0, false, true},
        {200, 450, std::nan(""), false, 0, 0, 1, 450000.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bandwidthKHz << " kHz at IF " << c.ifKHz << ", " << c.rateMHz << " MHz");
        LowIfPlan plan;
        plan.kind = 99;  // every member is written
        lowIfPlan(c.bandwidthKHz, c.ifKHz, c.rateMHz, plan);
        EXPECT_EQ(plan.enabled, c.ifKHz != 0);
        EXPECT_EQ(plan.downconvert, c.downconvert);
        EXPECT_EQ(plan.kind, c.kind);
        // Together with the divisor this gives the output rate, rate / (divisor << shift): 8.192
        // MHz with shift 2 becomes 2.048 MHz, and 6 MHz with divisor 3 becomes 2 MHz.
        EXPECT_EQ(plan.shift, c.shift);
        EXPECT_EQ(plan.divisor, c.divisor);
        EXPECT_EQ(plan.ifHz, c.ifHz);
        EXPECT_EQ(plan.adsbCapable, c.adsbCapable);
        EXPECT_EQ(plan.realOnly, c.realOnly);
        EXPECT_EQ(plan.ifKHz, static_cast<std::uint32_t>(c.ifKHz));
    }
}

TEST(LowIfPlan, BlockPacketsDivideIntoWholeOutputs) {
    LowIfPlan none, kind1, kind2, kind3;
    lowIfPlan(200, 0, 2.0, none);
    lowIfPlan(600, 450, 2.0, kind1);
    lowIfPlan(1536, 1620, 6.0, kind2);
    lowIfPlan(200, 450, 2.0, kind3);
    struct Case {
        const LowIfPlan* plan;
        bool enable;
        std::uint8_t factor;
        std::uint32_t packets;
    };
    // With 504 samples per packet, kind 2 at factor 32 takes 24 * 504 = 12096 samples, a third of
    // which is 4032, or 126 outputs after decimation. Factors 3 and 5 get the same block as no
    // decimation, and so does any listed factor while enable is false.
    const Case cases[] = {
        {&none, false, 1, 4},  {&none, true, 2, 4},   {&none, true, 16, 4},  {&none, true, 32, 8},
        {&none, true, 3, 4},   {&none, false, 32, 4}, {&kind1, false, 1, 4}, {&kind1, true, 8, 16},
        {&kind1, true, 32, 32}, {&kind3, true, 4, 16}, {&kind3, true, 32, 32}, {&kind2, false, 1, 3},
        {&kind2, true, 2, 12}, {&kind2, true, 32, 24}, {&kind2, true, 5, 3},
    };
    for (const Case& c : cases) {
        // The casts make the 8-bit members print as numbers instead of characters.
        SCOPED_TRACE(testing::Message() << "kind " << int(c.plan->kind) << " x" << int(c.factor) << " " << c.enable);
        EXPECT_EQ(blockPackets(*c.plan, c.enable, c.factor), c.packets);
    }
}

TEST(MixTables, EntriesAsTheReceiverUsesThem) {
    const MixTables& t = mixTables();
    EXPECT_EQ(t.cos40[0], 32767);
    EXPECT_EQ(t.sin40[0], 0);
    // Entry 1 is 9/40 of a turn, or 81 degrees: 32767 * cos = 5125.9 and 32767 * sin = 32363.6,
    // both cut to the integer below. That step is 450 kHz at 2 MHz.
    EXPECT_EQ(t.cos40[1], 5125);
    EXPECT_EQ(t.sin40[1], 32363);
    EXPECT_EQ(t.mix300[0], 32767);
    // Entry 50 is 50 * 79 / 300 turns, which leaves 60 degrees, so the exact value is 16383.5.
    // This and the next three entries sit on such a half and go either way, so their integers are
    // pinned one by one.
    EXPECT_EQ(t.mix300[50], 16384);
    EXPECT_EQ(t.mix300[100], -16383);
    EXPECT_EQ(t.mix300[200], -16384);
    EXPECT_EQ(t.mix300[250], 16383);
    // 75 entries on, the table is the sine of the same angle.
    for (std::uint32_t k = 0; k < 300; ++k) {
        const double sine = 32767.0 * std::sin(2.0 * M_PI * 79.0 * k / 300.0);
        EXPECT_NEAR(t.mix300[(k + 75) % 300], sine, 1.0) << k;
    }
}

TEST(Downconverter, PhasesRestartWithAResetAndCarryOn) {
    LowIfPlan kind2;
    lowIfPlan(1536, 1620, 6.0, kind2);
    Downconverter d;
    std::vector<std::int16_t> i(1512, 1000), q(1512, 0);
    // Values that differ from the start phases, so the checks after reset() can't pass by chance.
    d.phase300I = 17;
    d.phase300Q = 3;
    d.reset();
    EXPECT_EQ(d.phase300I, 0u);
    // Q starts a quarter of the table ahead of I, which makes it read the sine.
    EXPECT_EQ(d.phase300Q, 75u);
    EXPECT_EQ(d.process(kind2, i.data(), q.data(), 1512, false, 0), 504u);
    // The phases advance by input samples, not by the 504 outputs: 1512 % 300 = 12 for I, and 75 +
    // 12 = 87 for Q.
    EXPECT_EQ(d.phase300I, 1512u % 300u);
    EXPECT_EQ(d.phase300Q, (75u + 1512u) % 300u);
}

// One conversion of a long stretch and the same stretch in blocks give the
// same samples: histories and phases carry the signal across calls.
TEST(Downconverter, BlocksConvertAsOneContinuousSignal) {
    struct Case {
        std::int32_t bandwidthKHz, ifKHz;
        double rateMHz;
        std::int32_t adsbMode;
        std::uint32_t block;  // input samples per call
    };
    const Case cases[] = {
        {600, 450, 2.0, 0, 1008},  {200, 450, 2.0, 0, 4032},  {1536, 1620, 6.0, 0, 1512},
        {1536, 2048, 8.192, 0, 2016}, {5000, 2048, 8.0, 1, 2016}, {5000, 2048, 8.0, 2, 2016},
        {5000, 2048, 8.0, 3, 2016},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "IF " << c.ifKHz << " bw " << c.bandwidthKHz << " adsb " << c.adsbMode);
        LowIfPlan plan;
        lowIfPlan(c.bandwidthKHz, c.ifKHz, c.rateMHz, plan);
        // The single call has to take all four blocks at once, hence the check against kMaxSamples
        // below.
        const std::uint32_t total = 4 * c.block;
        ASSERT_LE(total, Downconverter::kMaxSamples);
        std::vector<std::int16_t> x(total);
        for (std::uint32_t k = 0; k < total; ++k) {
            // The two parts add up to at most 21000, so the cast to int16 can't overflow. The
            // largest k is 16127, whose square still fits 32 bits.
            x[k] = static_cast<std::int16_t>(12000 * std::sin(0.37 * k) + 9000 * std::cos(0.011 * (k * k % 6283)));
        }
        Downconverter whole;
        std::vector<std::int16_t> wi = x, wq(total, 0);
        // The conversion works in place and returns how many outputs now stand at the front of the
        // buffers; what lies behind them is not compared.
        const std::uint32_t n = whole.process(plan, wi.data(), wq.data(), total, true, c.adsbMode);
        Downconverter parts;
        std::vector<std::int16_t> pi, pq;
        for (std::uint32_t b = 0; b < 4; ++b) {
            std::vector<std::int16_t> bi(x.begin() + b * c.block, x.begin() + (b + 1) * c.block), bq(c.block, 0);
            // The flag is set for the first block alone. Setting it again later would drop the
            // history and break the match with the single call.
            const std::uint32_t m = parts.process(plan, bi.data(), bq.data(), c.block, b == 0, c.adsbMode);
            pi.insert(pi.end(), bi.begin(), bi.begin() + m);
            pq.insert(pq.end(), bq.begin(), bq.begin() + m);
        }
        ASSERT_EQ(pi.size(), n);
        EXPECT_EQ(pi, std::vector<std::int16_t>(wi.begin(), wi.begin() + n));
        EXPECT_EQ(pq, std::vector<std::int16_t>(wq.begin(), wq.begin() + n));
    }
}

// The ADS-B conversions computed directly, output by output, from their
// definition: the quarter-rate mix, each FIR as its plain sum over a silent
// history and the inputs so far, (sum + 16384) >> 15 in int32 arithmetic,
// saturated to int16. Every kernel set, over blocks, must give these
// samples (the converter filters the mixed lines by phase).
std::vector<std::int32_t> directFir(const std::vector<std::int32_t>& x, const std::int32_t* taps, std::size_t n) {
    std::vector<std::int32_t> y(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) {
        // Unsigned arithmetic gives the wrap of int32 sums without undefined behaviour.
        std::uint32_t sum = 0;
        // Stopping at k = j leaves out the samples before the first input, which is the same as a
        // history of zeros.
        for (std::size_t k = 0; k < n && k <= j; ++k) {
            sum += static_cast<std::uint32_t>(taps[k]) * static_cast<std::uint32_t>(x[j - k]);
        }
        // Adding 16384 before the shift rounds to nearest with halves going up: 49152 (1.5) gives
        // 65536 >> 15 = 2, and -49152 (-1.5) gives -32768 >> 15 = -1.
        y[j] = static_cast<std::int32_t>(sum + 16384u) >> 15;
    }
    return y;
}

std::int16_t saturated(std::int32_t v) { return static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

TEST(Downconverter, AdsbModesGiveTheDirectSums) {
    LowIfPlan plan;
    lowIfPlan(5000, 2048, 8.0, plan);
    ASSERT_TRUE(plan.adsbCapable);
    constexpr std::uint32_t kBlock = 2016;
    constexpr std::uint32_t kBlocks = 3;
    std::vector<std::int16_t> x(kBlock * kBlocks);
    std::uint32_t seed = 9;
    for (auto& v : x) {
        // A fixed generator whose upper 16 bits cover the full int16 range, so the input is the
        // same on each run.
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(seed >> 16);
    }
    // Index 6 is negated into re and index 7 into im, so both lines meet the value.
    x[6] = x[7] = -32768;  // mixed to +32768 on the way: beyond int16 before the filter
    for (std::int32_t mode : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "ADS-B mode " << mode);
        std::vector<std::int32_t> re(x.size()), im(x.size());
        for (std::size_t k = 0; k < x.size(); ++k) {
            // Each block's mix starts again at its first sample; the blocks are multiples of 4.
            const std::int32_t v = x[k];
            // This multiplies by a quarter turn forward per sample: re takes v, 0, -v, 0 and im
            // takes 0, v, 0, -v. The negative half of a real tone's spectrum moves to zero, which
            // is why tones come out with their sign reversed.
            re[k] = k % 4 == 0 ? v : (k % 4 == 2 ? -v : 0);
            im[k] = k % 4 == 1 ? v : (k % 4 == 3 ? -v : 0);
        }
        std::vector<std::int32_t> wantI, wantQ;
        if (mode == 1) {
            wantI = directFir(re, taps::kAdsbLow51.data(), taps::kAdsbLow51.size());
            wantQ = directFir(im, taps::kAdsbLow51.data(), taps::kAdsbLow51.size());
        } else {
            // Modes 2 and 3 filter the real signal first and mix afterwards, while mode 1 mixes
            // first. The filtered values stay in int32 between the two steps; saturation comes
            // just once, at the end.
            const auto& band = mode == 2 ? taps::kAdsbBand2 : taps::kAdsbBand3;
            const std::vector<std::int32_t> real(x.begin(), x.end());
            const std::vector<std::int32_t> v = directFir(real, band.data(), band.size());
            std::vector<std::int32_t> mi(v.size()), mq(v.size());
            for (std::size_t k = 0; k < v.size(); ++k) {
                const auto minus = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v[k]));
                mi[k] = k % 4 == 0 ? v[k] : (k % 4 == 2 ? minus : 0);
                mq[k] = k % 4 == 1 ? v[k] : (k % 4 == 3 ? minus : 0);
            }
            wantI = directFir(mi, taps::kHalf23.data(), taps::kHalf23.size());
            wantQ = directFir(mq, taps::kHalf23.data(), taps::kHalf23.size());
        }
        for (const KernelSet* set : kernelRegistry()) {
            // Replaces the set that kernels() returns, so the same conversion can be repeated with
            // each set in the registry.
            setKernelOverride(set);
            // A new converter per set starts from silent history, as directFir assumes.
            Downconverter d;
            for (std::uint32_t b = 0; b < kBlocks; ++b) {
                std::vector<std::int16_t> bi(x.begin() + b * kBlock, x.begin() + (b + 1) * kBlock), bq(kBlock, 0);
                // These modes give one output per input, so block b lines up with the direct sums
                // from index b * kBlock.
                ASSERT_EQ(d.process(plan, bi.data(), bq.data(), kBlock, b == 0, mode), kBlock);
                for (std::uint32_t k = 0; k < kBlock; ++k) {
                    ASSERT_EQ(bi[k], saturated(wantI[b * kBlock + k])) << set->name << " I " << b * kBlock + k;
                    ASSERT_EQ(bq[k], saturated(wantQ[b * kBlock + k])) << set->name << " Q " << b * kBlock + k;
                }
            }
            setKernelOverride(nullptr);
        }
    }
}

// A real tone a little above the IF, through the whole processor: it must
// come out at -(tone - mixed IF) at the output rate, at half its amplitude,
// with its image far below.
TEST(LowIfStream, ToneComesOutInTheExpectedBinAtZeroIf) {
    struct Case {
        std::int32_t bandwidthKHz, ifKHz;
        double rateMHz;
        double toneHz;
        double outRateHz;
        double expectedHz;
    };
    // The expected frequency follows from the mixed IF, not the nominal one: 1670 - 1580 gives -90
    // kHz, and 2148 - 2000 gives -148 kHz.
    const Case cases[] = {
        {200, 450, 2.0, 480e3, 500e3, -30e3},          // mix and quarter
        {600, 450, 2.0, 550e3, 1e6, -100e3},           // mix and halve
        {1536, 1620, 6.0, 1670e3, 2e6, -90e3},         // mix and divide by 3 (mixed as 1580 kHz)
        {1536, 2048, 8.192, 2248e3, 2.048e6, -200e3},  // quarter-rate mixer
        {5000, 2048, 8.0, 2148e3, 2e6, -148e3},        // mixed as 2 MHz
    };
    constexpr double kAmplitude = 16000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "IF " << c.ifKHz << " bw " << c.bandwidthKHz << " at " << c.rateMHz);
        StreamProcessor p;
        // The IF and bandwidth are set before reset(), and the plan it leaves behind is checked
        // straight after.
        p.ifKHz = static_cast<std::uint32_t>(c.ifKHz);
        p.bandwidthKHz = static_cast<std::uint32_t>(c.bandwidthKHz);
        p.samplesPerPacket = 504;
        p.fsHz = c.rateMHz * 1e6;
        p.reset(c.rateMHz);
        ASSERT_TRUE(p.plan.downconvert);
        // The tone is given in cycles per input sample: 480 kHz at 2 MHz is 0.24. The outputs
        // below are measured in cycles per output sample instead, so they divide by outRateHz.
        vs_test::PacketStream stream(4, vs_test::tone(c.toneHz / p.fsHz, kAmplitude));
        const vs_test::ProcessorOutput out = vs_test::runBlocks(p, stream, 24);
        ASSERT_GT(out.i.size(), 4096u);
        const double wanted = vs_test::toneAmplitude(out, c.expectedHz / c.outRateHz, 1024);
        const double image = vs_test::toneAmplitude(out, -c.expectedHz / c.outRateHz, 1024);
        // A real tone has half its amplitude at each of +f and -f, and one half is kept, so 8000
        // is expected. Within 1 dB means roughly 7130 to 8976.
        EXPECT_NEAR(20 * std::log10(wanted / (kAmplitude / 2)), 0.0, 1.0);
        // -50 dB is a ratio of about 1 to 316, so beside a tone of 8000 the image must stay below
        // about 25.
        EXPECT_LT(20 * std::log10(image / wanted), -50.0);
    }
}

}  // namespace
}  // namespace zovizid::dsp
