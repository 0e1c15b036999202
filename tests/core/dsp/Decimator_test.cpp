// The integer decimator: its settings table, the rounding of the averages,
// and every factor from 2 to 32 in every mode against an integer reference
// computed by numpy, under each kernel set, over two consecutive calls.
#include "core/dsp/Decimator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/dsp/KernelSet.h"
#include "support/ReferencePython.h"

namespace zovizid::dsp {
namespace {

// Scope guard around the override that kernel lookup honours: the constructor installs a set and
// the destructor clears it with nullptr, also when an ASSERT returns early from the test. It
// clears rather than restoring what was installed before, so two guards must not be nested.
class KernelOverride {
public:
    explicit KernelOverride(const KernelSet* set) { setKernelOverride(set); }
    ~KernelOverride() { setKernelOverride(nullptr); }
};

// For a supported factor, stages is its base-2 logarithm and roundUp half of the factor: 8 gives 3
// and 4. Other factors, and a disabled decimator, get 0 for both, while factor and mode are stored
// as passed. 64 is a power of two but lies beyond the limit, so it has no stages.
TEST(DecimationParams, StagesAndRoundingFollowTheFactor) {
    struct Case {
        bool enable;
        std::uint8_t factor;
        std::uint32_t stages;
        std::int32_t roundUp;
    };
    const Case cases[] = {{true, 2, 1, 1},  {true, 4, 2, 2},  {true, 8, 3, 4},   {true, 16, 4, 8},
                          {true, 32, 5, 16}, {true, 3, 0, 0},  {true, 1, 0, 0},   {true, 0, 0, 0},
                          {true, 33, 0, 0},  {true, 64, 0, 0}, {false, 8, 0, 0}, {true, 255, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enable << " x" << int(c.factor));
        const DecimationParams p = decimationParams(c.enable, c.factor, 1);
        EXPECT_EQ(p.enable, c.enable ? 1 : 0);
        EXPECT_EQ(p.factor, c.factor);
        EXPECT_EQ(p.mode, 1);
        EXPECT_EQ(p.stages, c.stages);
        EXPECT_EQ(p.roundUp, c.roundUp);
        EXPECT_EQ(p.roundDown, -c.roundUp);
    }
}

std::vector<std::int16_t> decimateWith(std::vector<std::int16_t> i, std::vector<std::int16_t> q, std::uint8_t factor,
                                       std::uint8_t mode, std::vector<std::int16_t>* qOut = nullptr) {
    Decimator d;
    d.reset();
    d.params = decimationParams(true, factor, mode);
    d.process(IqPlanes{i.data(), q.data(), i.size(), q.size()}, static_cast<std::uint32_t>(i.size()), true, false);
    // Only the front of the plane holds output: 4 samples at factor 4 have 2 stages and leave 4 >>
    // 2 = 1. The shortened length also sizes the Q copy below, so this has to come first.
    i.resize(i.size() >> d.params.stages);
    if (qOut != nullptr) {
        *qOut = std::vector<std::int16_t>(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(i.size()));
    }
    return i;
}

// The range runs to 64 so that the next power of two above the limit is tried as well.
TEST(DecimationParams, OnlyPowersOfTwoUpTo32HaveStages) {
    for (std::uint32_t factor = 0; factor <= 64; ++factor) {
        const bool expected = factor == 2 || factor == 4 || factor == 8 || factor == 16 || factor == 32;
        EXPECT_EQ(hasStages(factor), expected) << factor;
    }
}

// Mode 0 is plain averaging, and each input holds exactly one group, so there is one output to
// check. {1, 2, 3, 4} sums to 10, and (10 + 2) >> 2 = 3; the negated group must give -3, where an
// arithmetic shift of -10 + 2 would give -2.
TEST(Decimator, AveragesRoundHalfAwayFromZero) {
    struct Case {
        std::vector<std::int16_t> in;
        std::uint8_t factor;
        std::int16_t expected;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, 4, 3},        // 2.5
        {{-1, -2, -3, -4}, 4, -3},   // -2.5
        {{-1, 0, 0, 0}, 4, 0},       // -0.25
        {{-3, 0, 0, 0}, 4, -1},      // -0.75
        {{-2, 0, 0, 0}, 4, -1},      // -0.5
        {{2, 0, 0, 0}, 4, 1},        // 0.5
        {{-1, 0}, 2, -1},            // -0.5
        {{-1, -1}, 2, -1},
        // A full-scale negative group stays at -32768 instead of wrapping.
        {std::vector<std::int16_t>(32, -32768), 32, -32768},
        {std::vector<std::int16_t>(32, 32767), 32, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x" << int(c.factor) << " first " << c.in[0]);
        const auto out = decimateWith(c.in, c.in, c.factor, 0);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.expected);
    }
}

// The factors include 6, which is even but no power of two, and 31, next to the limit. In all
// three modes both planes must come back sample for sample.
TEST(Decimator, UnsupportedFactorsAndDisabledLeaveThePlanes) {
    std::vector<std::int16_t> i{1, 2, 3, 4, 5, 6}, q{7, 8, 9, 10, 11, 12};
    for (std::uint8_t factor : {std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{6}, std::uint8_t{31}}) {
        for (std::uint8_t mode = 0; mode < 3; ++mode) {
            Decimator d;
            d.reset();
            d.params = decimationParams(true, factor, mode);
            // The call gets copies, so that the untouched originals can serve as the expected
            // values.
            auto ci = i;
            auto cq = q;
            d.process(IqPlanes{ci.data(), cq.data(), ci.size(), cq.size()}, 6, true, false);
            EXPECT_EQ(ci, i);
            EXPECT_EQ(cq, q);
        }
    }
    // Here params is never assigned, so the decimator runs with the settings that construction and
    // reset leave behind.
    Decimator off;
    off.reset();
    auto ci = i;
    off.process(IqPlanes{ci.data(), q.data(), 6, 6}, 6, true, false);
    EXPECT_EQ(ci, i);
}

TEST(Decimator, SingleNeitherReadsNorWritesQ) {
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(int(mode));
        std::vector<std::int16_t> source(256);
        for (std::size_t k = 0; k < source.size(); ++k) {
            // The subtraction is unsigned and wraps for small k; the cast brings it back into
            // range, so k = 0 gives -1000. The values span -1000 to 999, well away from the
            // sentinel 12345.
            source[k] = static_cast<std::int16_t>(k * 97 % 2000 - 1000);
        }
        std::vector<std::int16_t> both = source, q = source;
        std::vector<std::int16_t> single = source, sentinel(256, 12345);
        Decimator a, b;
        a.reset();
        b.reset();
        a.params = b.params = decimationParams(true, 8, mode);
        a.process(IqPlanes{both.data(), q.data(), 256, 256}, 256, true, false);
        b.process(IqPlanes{single.data(), sentinel.data(), 256, 256}, 256, true, true);
        // This compares all 256 entries, not just the 32 outputs, so what is left behind the
        // outputs has to agree too.
        EXPECT_EQ(single, both);
        EXPECT_EQ(sentinel, std::vector<std::int16_t>(256, 12345));
    }
}

// Modes 1 and 2 filter across calls and so keep a history; mode 0 averages each group by itself
// and is left out.
TEST(Decimator, RestartClearsTheHistories) {
    for (std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{2}}) {
        std::vector<std::int16_t> loud(512, 20000), silent(512, 0);
        Decimator d;
        d.reset();
        d.params = decimationParams(true, 16, mode);
        auto block = loud;
        // One buffer can stand for both planes because single is set and Q is then left alone.
        d.process(IqPlanes{block.data(), block.data(), 512, 512}, 512, true, true);
        block = silent;
        d.process(IqPlanes{block.data(), block.data(), 512, 512}, 512, false, true);
        EXPECT_NE(block[0], 0) << "the history carries over without restart";
        block = silent;
        // The silent block before this does not flush the history by itself. At factor 16 it
        // brings 512 / 8 = 64 samples to the last filter, whose 108 taps look back over 107, so
        // loud samples would still be within reach without the restart.
        d.process(IqPlanes{block.data(), block.data(), 512, 512}, 512, true, true);
        for (std::size_t k = 0; k < 32; ++k) {
            ASSERT_EQ(block[k], 0) << int(mode) << " " << k;
        }
    }
}

TEST(Decimator, ReadsStopAtThePlaneCapacity) {
    // The samples beyond the capacity must read as 0, whatever the memory holds.
    std::vector<std::int16_t> i(64, 1000), q(64, 1000);
    // The vector really is 64 long, so a read past the stated capacity of 16 shows up as a wrong
    // average, (16 * 1000 + 16 * 30000) / 32 = 15500, rather than as undefined behaviour.
    std::fill(i.begin() + 16, i.end(), 30000);
    Decimator d;
    d.reset();
    d.params = decimationParams(true, 32, 0);
    d.process(IqPlanes{i.data(), q.data(), 16, 64}, 32, true, false);
    EXPECT_EQ(i[0], 500);   // 16 * 1000 / 32
    EXPECT_EQ(q[0], 1000);
}

// Every factor 2..32 in every mode, decimated in two calls of 2016 samples
// under each kernel set, against numpy's integer model of the same filters.
TEST(Decimator, MatchesNumpyForEveryFactorModeAndKernelSet) {
    // 2016 is 63 * 32, so no supported factor leaves a partial group at the end of a call, and the
    // two calls can be joined and compared with the model's single pass over 4032 samples.
    constexpr std::uint32_t kHalf = 2016;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<std::int16_t> i(2 * kHalf), q(2 * kHalf);
    for (std::size_t k = 0; k < i.size(); ++k) {
        // A loud tone plus noise: large enough to drive the filters to saturation now and then.
        i[k] = static_cast<std::int16_t>(std::clamp(dist(rng) / 2 + static_cast<int>(20000 * std::cos(0.01 * k)),
                                                    -32768, 32767));
        q[k] = static_cast<std::int16_t>(dist(rng));
    }
    // The model starts from zero history. halve convolves, keeps every second output from the
    // first, adds 16384, wraps to 32 bits, shifts and clips; the order matters because the wrap
    // comes before the clip. In mode 1 at factor 32 the chain is an average of 8, then two
    // halvings. sym mirrors half a filter, sharing the centre tap when the length is odd. Results
    // are written by mode, then factor, then plane, and an unsupported factor writes its input
    // unchanged.
    const std::string script = R"(
import sys, numpy as np
raw = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.int16).astype(np.int64)
n = len(raw) // 2
planes = [raw[:n], raw[n:]]
def sym(half, odd):
    return np.array(half + half[-2::-1] if odd else half + half[::-1], dtype=np.int64)
half23 = sym([-6, 0, 53, 0, -257, 0, 881, 0, -2567, 0, 10088, 16383], True)
half31 = sym([-7, 0, 38, 0, -124, 0, 315, 0, -695, 0, 1426, 0, -3037, 0, 10275, 16383], True)
final_a = sym([-45, 30, 46, 7, -31, 4, 51, 13, -54, -21, 64, 39, -68, -57, 71, 80, -69, -105, 63, 133, -50,
  -163, 30, 194, -1, -224, -37, 252, 86, -275, -146, 292, 219, -300, -305, 296, 406, -275, -524, 233, 663,
  -163, -830, 52, 1039, 122, -1319, -408, 1748, 941, -2581, -2288, 5444, 14096], False)
final_b = sym([0, 0, 0, 0, 0, 0, -1, -1, 1, 1, -3, -3, 5, 5, -9, -9, 14, 14, -22, -23, 34, 35, -51, -52, 73,
  75, -103, -107, 143, 148, -194, -203, 260, 272, -344, -362, 451, 477, -586, -626, 761, 821, -991, -1084,
  1308, 1460, -1774, -2045, 2545, 3110, -4138, -5791, 9819, 29454], False)
assert len(half23) == 23 and len(half31) == 31 and len(final_a) == 108 and final_a.sum() == 32750
assert len(final_b) == 108 and final_b.sum() == 65528
def avg(x, shift):
    g = 1 << shift
    s = x[: len(x) // g * g].reshape(-1, g).sum(axis=1)
    half = g >> 1
    m = np.where(s < 0, -((-s + half) >> shift), (s + half) >> shift)
    return np.clip(m, -32768, 32767)
def halve(x, h, shift):
    c = np.convolve(x, h)[: len(x)][0::2]
    c = (c + 16384) & 0xFFFFFFFF
    c = np.where(c >= 2**31, c - 2**32, c) >> shift
    return np.clip(c, -32768, 32767)
def decimate(x, factor, mode):
    if factor not in (2, 4, 8, 16, 32):
        return x
    stages = factor.bit_length() - 1
    if mode == 0:
        return avg(x, stages)
    if mode == 1:
        if stages == 5:
            x = halve(avg(x, 3), half23, 15)
        elif stages > 1:
            x = avg(x, stages - 1)
        return halve(x, final_a, 15)
    for _ in range(stages - 1):
        x = halve(x, half31, 15)
    return halve(x, final_b, 16)
out = []
for mode in range(3):
    for factor in range(2, 33):
        for p in planes:
            out.append(decimate(p, factor, mode))
open(sys.argv[2], 'wb').write(np.concatenate(out).astype(np.int16).tobytes())
)";
    const vs_test::PythonRun run = vs_test::runReferencePython(script, vs_test::toBytes(i) + vs_test::toBytes(q));
    ASSERT_TRUE(run.ok) << run.error;
    const auto expected = vs_test::fromBytes<std::int16_t>(run.output);

    for (const KernelSet* set : kernelRegistry()) {
        // Lives for one pass of the loop, so each set is cleared before the next is installed.
        KernelOverride use(set);
        std::size_t at = 0;
        for (std::uint8_t mode = 0; mode < 3; ++mode) {
            for (std::uint8_t factor = 2; factor <= 32; ++factor) {
                SCOPED_TRACE(testing::Message() << set->name << " mode " << int(mode) << " x" << int(factor));
                Decimator d;
                d.reset();
                d.params = decimationParams(true, factor, mode);
                std::vector<std::int16_t> outI, outQ;
                for (std::uint32_t call = 0; call < 2; ++call) {
                    std::vector<std::int16_t> bi(i.begin() + call * kHalf, i.begin() + (call + 1) * kHalf);
                    std::vector<std::int16_t> bq(q.begin() + call * kHalf, q.begin() + (call + 1) * kHalf);
                    // Only the first call restarts. The buffers are new in each call, so the
                    // history that the second call needs can come only from the decimator itself.
                    d.process(IqPlanes{bi.data(), bq.data(), bi.size(), bq.size()}, kHalf, call == 0, false);
                    // Factors without stages shift by 0 and contribute all 2016 samples, as in the
                    // model.
                    const std::uint32_t n = kHalf >> d.params.stages;
                    outI.insert(outI.end(), bi.begin(), bi.begin() + n);
                    outQ.insert(outQ.end(), bq.begin(), bq.begin() + n);
                }
                // Guards the iterator arithmetic below, which would run past the end if the model
                // gave fewer samples. Q has the same length as I, hence the factor 2.
                ASSERT_LE(at + 2 * outI.size(), expected.size());
                const std::vector<std::int16_t> wantI(expected.begin() + at, expected.begin() + at + outI.size());
                at += outI.size();
                const std::vector<std::int16_t> wantQ(expected.begin() + at, expected.begin() + at + outQ.size());
                at += outQ.size();
                EXPECT_EQ(outI, wantI);
                EXPECT_EQ(outQ, wantQ);
            }
        }
        // The whole reference must have been used up; a remainder would mean that the two sides
        // disagree on lengths.
        EXPECT_EQ(at, expected.size());
    }
}

}  // namespace
}  // namespace zovizid::dsp
