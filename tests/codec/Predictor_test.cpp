#include "codec/Predictor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "codec/Complex16Kernel.h"
#include "codec/RiceCoder.h"
#include "codec/TestSignals.h"
#include "core/platform/CpuFeatures.h"

namespace {

// The residual fixtures' random numbers: a linear congruential sequence
// from a seed, the same on every platform.
auto sequenceFrom(uint32_t seed) {
    return [seed]() mutable {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
}

// writeRiceBelow appended to out: true with the payload, or false with out
// as it was.
bool riceBelow(const int32_t* residuals, int count, int k, uint64_t limitBytes, std::vector<uint8_t>& out,
               iqpush::RiceLanes lanes = iqpush::hostRiceLanes()) {
    const size_t start = out.size();
    out.resize(start + limitBytes + 8);
    const size_t written = iqpush::writeRiceBelow(residuals, count, k, limitBytes, out.data() + start, lanes);
    out.resize(start + written);
    return written > 0;
}

using iqpush::MonoStage;
using iqpush::Predictor;
using iqpush::StereoStage;

TEST(Predictor, UnknownProfileFails) {
    Predictor p;
    std::string err;
    EXPECT_FALSE(p.selectProfile(3, &err));
    EXPECT_EQ(err, "unknown profile id");
    EXPECT_TRUE(p.selectProfile(1, &err));
    EXPECT_EQ(p.monoStages().size(), 4u);
    EXPECT_TRUE(p.selectProfile(2, &err));
    ASSERT_EQ(p.stereoStages().size(), 1u);
    EXPECT_EQ(p.stereoStages()[0].order, 16);
}

// A new cascade predicts zero, so the first residuals are the values.
TEST(Predictor, FirstResidualsAreTheValues) {
    for (int profile : {0, 1}) {
        Predictor p;
        ASSERT_TRUE(p.selectProfile(profile, nullptr));
        if (profile == 0) {
            int64_t i = -1234, q = 77;
            p.stepComplex(i, q);
            EXPECT_EQ(i, -1234);
            EXPECT_EQ(q, 77);
        } else {
            int64_t x = 999;
            for (auto& st : const_cast<std::vector<MonoStage>&>(p.monoStages())) x = st.step1(x);
            EXPECT_EQ(x, 999);
        }
    }
}

// A zero residual leaves a one-channel stage's weights alone, leak included;
// a complex stage only stands still when both residuals are zero.
TEST(PredictorStages, ZeroResidualLeavesWeights) {
    MonoStage mono(4, 16);
    mono.weights = {70000, -70000, 131072, 5};
    const auto before = mono.weights;
    EXPECT_EQ(mono.step1(0), 0);  // zero history predicts 0
    EXPECT_EQ(mono.weights, before);
    EXPECT_EQ(mono.step1(3), 3);  // history (0,0,0,0) still predicts 0
    // Leak only: the zero history signs add nothing.
    EXPECT_EQ(mono.weights, (std::vector<int64_t>{70000 - 1, -70000 + 1, 131072 - 2, 5}));

    const struct {
        int64_t i, q;
        bool moves;
    } cases[] = {{0, 0, false}, {0, 5, true}, {-5, 0, true}};
    for (const auto& c : cases) {
        StereoStage st(2, 16);
        st.weightsRe = {40000, -40000};
        st.weightsIm = {20000, 0};
        const auto re = st.weightsRe;
        const auto im = st.weightsIm;
        int64_t i = c.i, q = c.q;
        st.step1(i, q);
        EXPECT_EQ(st.weightsRe != re || st.weightsIm != im, c.moves) << c.i << "," << c.q;
    }
}

TEST(PredictorStages, LongStreamKeepsNewestHistoryAcrossWindowMoves) {
    // Capacity 64 for order 2: run past several moves and compare with a
    // stage that is given the same values from scratch.
    MonoStage a(2, 32);
    std::vector<int64_t> seen;
    for (int n = 0; n < 300; ++n) {
        const int64_t x = (n * 37) % 101 - 50;
        a.step1(x);
        seen.push_back(x);
    }
    const auto base = static_cast<size_t>(a.writeIndex - a.order);
    EXPECT_EQ(a.history[base], seen[seen.size() - 2]);
    EXPECT_EQ(a.history[base + 1], seen.back());
    EXPECT_EQ(a.signs[base + 1], seen.back() > 0 ? 1 : (seen.back() < 0 ? -1 : 0));
}

// The one-pass coder must write what the two-pass one does whenever the
// payload stays below the limit, and refuse, leaving what came before,
// exactly from the size at which the values would go raw.
TEST(RiceCoder, OnePassMatchesTwoPassAndStopsAtTheLimit) {
    const struct {
        const char* name;
        std::vector<int32_t> residuals;
    } cases[] = {
        {"small mixed", {3, -4, 0, 7, -1, 2, 5, -9}},
        {"long unary runs", {0, 0, 0, 100, -70, 0, 1, 0}},      // k 0 puts runs over 32 bits
        {"extremes", {INT32_MIN, INT32_MAX, 0, -1, 1, INT32_MIN, 5, 6}},
        {"one value", {12345}},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.residuals.size());
        const int k = iqpush::riceParameter(c.residuals.data(), n);
        std::vector<uint8_t> twoPass = {0xAB};
        iqpush::appendRice(c.residuals.data(), n, k, twoPass);
        const uint64_t size = iqpush::riceSize(c.residuals.data(), n, k);
        std::vector<uint8_t> onePass = {0xAB};
        EXPECT_TRUE(riceBelow(c.residuals.data(), n, k, size + 1, onePass)) << c.name;
        EXPECT_EQ(onePass, twoPass) << c.name;
        std::vector<uint8_t> refused = {0xAB};
        EXPECT_FALSE(riceBelow(c.residuals.data(), n, k, size, refused)) << c.name;
        EXPECT_EQ(refused, std::vector<uint8_t>{0xAB}) << c.name;
    }
}

// Reads a Rice stream back one bit at a time (bit n is bit n % 8 of byte
// n / 8): per value ones up to a zero-bit, then k bits lowest first.
std::vector<int32_t> readRiceBits(const std::vector<uint8_t>& bytes, size_t from, int k, size_t count) {
    uint64_t pos = 8 * from;
    const auto bit = [&]() { return (bytes.at(pos / 8) >> (pos % 8)) & 1u; };
    std::vector<int32_t> out;
    for (size_t i = 0; i < count; ++i) {
        uint64_t q = 0;
        for (; bit() != 0; ++pos) {
            ++q;
        }
        ++pos;
        uint64_t low = 0;
        for (int b = 0; b < k; ++b, ++pos) {
            low |= uint64_t{bit()} << b;
        }
        const auto u = static_cast<uint32_t>((q << k) | low);
        out.push_back(static_cast<int32_t>((u >> 1) ^ (0u - (u & 1))));
    }
    EXPECT_EQ((pos + 7) / 8, bytes.size());
    return out;
}

// Codes are packed in pairs where two fit one store: the stream must read
// back the same whichever way each pair went, for odd counts, pairs just
// inside and just past 56 bits, and short codes beside long ones.
TEST(RiceCoder, CodesReadBackValueByValue) {
    const struct {
        const char* name;
        int k;
        std::vector<int32_t> residuals;
    } cases[] = {
        {"short pairs, odd count", 3, {1, -2, 3, 0, -5, 7, 2}},
        // Code lengths 28 + 28 = 56 (joined), then 29 + 28 = 57 (one by one).
        {"pairs of 56 and 57 bits", 26, {1 << 25, -(1 << 25) - 1, 1 << 26, 1 << 25}},
        {"long code beside short ones", 2, {1, 40, -1, 2, 0, -100, 3}},
        // At a small k a group of eight goes in one store where it fits 56
        // bits: here a group of 112 bits in two fours, a short group in one
        // store, a group whose fours pass 56 bits in pairs, and groups of
        // 60 bits, just past one store, at two bit offsets.
        {"small k, groups past one store",
         3,
         {40, -41, 39, -40, 38, -37, 36, -35, 1,  -2,  0,  1,   -1, 2,   0,  -1,  60, -61, 59, -60, 1,  2,   3,  4,
          12, -13, 14,  -15, 16, -17, 18,  -19, 12, -13, 14, -15, 16, -17, 18, -19, 1,  2,   3,  4,   5,  -6, 7,  -8,
          12, -13, 14,  -15, 16, -17, 18,  -19}},
        {"k zero", 0, {0, 0, 1, -1, 0, 15, -16, 0}},
        {"largest k", 30, {INT32_MIN, INT32_MAX, 0, -1, 1}},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.residuals.size());
        std::vector<uint8_t> out = {0xAB};
        iqpush::appendRice(c.residuals.data(), n, c.k, out);
        ASSERT_EQ(out[1], c.k) << c.name;
        EXPECT_EQ(readRiceBits(out, 2, c.k, c.residuals.size()), c.residuals) << c.name;
        EXPECT_EQ(out.size(), 1 + iqpush::riceSize(c.residuals.data(), n, c.k)) << c.name;
    }
}

// The coder makes codes eight at a time where the processor allows and
// packs them in fours, pairs or one by one by length, falling back to one at
// a time for a group holding a code over 32 bits: every mixture must read
// back, and the one-pass coder must still stop exactly at its limit.
TEST(RiceCoder, LongRunsReadBackAtEveryParameter) {
    auto next = sequenceFrom(12345);
    for (int k : {0, 1, 4, 7, 12, 20, 26, 30}) {
        std::vector<int32_t> residuals(203);  // 25 groups and a tail
        for (size_t i = 0; i < residuals.size(); ++i) {
            // Mostly around 2^k, now and then a value 2^10 times larger
            // (a code over 32 bits for small k).
            const int bitsWide = std::min(31, k + 1 + (next() % 23 == 0 ? 10 : 0));
            const auto magnitude = static_cast<int32_t>(next() >> (32 - bitsWide));
            residuals[i] = (next() & 1) ? magnitude : -magnitude - 1;
        }
        const int n = static_cast<int>(residuals.size());
        std::vector<uint8_t> out = {0xAB};
        iqpush::appendRice(residuals.data(), n, k, out);
        EXPECT_EQ(readRiceBits(out, 2, k, residuals.size()), residuals) << "k " << k;
        const uint64_t size = iqpush::riceSize(residuals.data(), n, k);
        EXPECT_EQ(out.size(), 1 + size) << "k " << k;
        std::vector<uint8_t> onePass = {0xAB};
        EXPECT_TRUE(riceBelow(residuals.data(), n, k, size + 1, onePass)) << "k " << k;
        EXPECT_EQ(onePass, out) << "k " << k;
        std::vector<uint8_t> refused = {0xAB};
        EXPECT_FALSE(riceBelow(residuals.data(), n, k, size, refused)) << "k " << k;
        EXPECT_EQ(refused, std::vector<uint8_t>{0xAB}) << "k " << k;
    }
}

// The coders of 32 codes at a time (AVX-512, codes of 16 bits or fewer),
// sixteen (AVX-512), eight (AVX2) and one or two (scalar) hand groups to
// each other at a code over 16 or 32 bits and at the tail, and join a group's codes into one, two, four,
// eight or sixteen stores by its parameter and lengths: every form the processor has writes the scalar
// coder's bytes and refuses at the same size, at every parameter and at counts on and off the group sizes.
TEST(RiceCoder, EveryVectorFormWritesTheScalarBytes) {
    using iqpush::RiceLanes;
    auto next = sequenceFrom(777);
    std::vector<RiceLanes> forms = {RiceLanes::Avx2, RiceLanes::Avx512};
    std::erase_if(forms, [](RiceLanes l) { return l > iqpush::hostRiceLanes(); });
    if (forms.empty()) GTEST_SKIP() << "no vector coder on this processor";
    for (int k : {0, 1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 16, 20, 26, 30}) {
        for (int count : {1, 2, 7, 8, 15, 16, 17, 24, 31, 32, 33, 47, 63, 64, 65, 200, 1027}) {
            // Mostly about 2^k, spread a few bits either way so that groups
            // fall on both sides of each join's 56 bits, and now and then a
            // value 2^10 larger (a code over 32 bits at a small k).
            std::vector<int32_t> r(static_cast<size_t>(count));
            for (auto& x : r) {
                const int wide = std::clamp(k + static_cast<int>(next() % 4) - 1 + (next() % 29 == 0 ? 10 : 0), 1, 31);
                const auto magnitude = static_cast<int32_t>(next() >> (32 - wide));
                x = (next() & 1) ? magnitude : -magnitude - 1;
            }
            SCOPED_TRACE(::testing::Message() << "k " << k << ", " << count << " residuals");
            const uint64_t size = iqpush::riceSize(r.data(), count, k);
            std::vector<uint8_t> scalar;
            ASSERT_TRUE(riceBelow(r.data(), count, k, size + 1, scalar, RiceLanes::Scalar));
            EXPECT_EQ(readRiceBits(scalar, 1, k, r.size()), r);
            for (RiceLanes form : forms) {
                std::vector<uint8_t> out;
                EXPECT_TRUE(riceBelow(r.data(), count, k, size + 1, out, form)) << static_cast<int>(form);
                EXPECT_EQ(out, scalar) << static_cast<int>(form);
                std::vector<uint8_t> refused;
                EXPECT_FALSE(riceBelow(r.data(), count, k, size, refused, form)) << static_cast<int>(form);
                EXPECT_EQ(iqpush::riceParameter(r.data(), count, form),
                          iqpush::riceParameter(r.data(), count, RiceLanes::Scalar))
                    << static_cast<int>(form);
            }
        }
    }
}

// The parameter's sum takes four residuals at a time and the rest one by
// one: every length from 1 to 21, over residuals small and at the ends of
// the range, against k = floor(log2(S / n)) with S the sum of zigzags.
TEST(RiceCoder, ParameterAtEveryLengthFollowsTheMeanOfTheZigzags) {
    const std::vector<int32_t> pool = {INT32_MIN, 3, -4, INT32_MAX, 0, -1, 1, 700, -70000, INT32_MIN,
                                       5, 6, 9, -12, 0, 0, 1 << 20, -(1 << 24), 2, -3, INT32_MAX};
    const std::vector<int32_t> small = {0, 1, -1, 0, 2, 0, 0, -1, 1, 0, 0, 3, 0, -2, 0, 1, 0, 0, 1, -1, 0};
    for (const std::vector<int32_t>* residuals : {&pool, &small}) {
        for (int n = 1; n <= static_cast<int>(residuals->size()); ++n) {
            uint64_t sum = 0;
            for (int i = 0; i < n; ++i) {
                const int64_t r = (*residuals)[i];
                sum += static_cast<uint64_t>(r >= 0 ? 2 * r : -2 * r - 1);
            }
            int expected = 0;
            if (sum >= static_cast<uint64_t>(n)) {
                for (uint64_t mean = sum / static_cast<uint64_t>(n); mean > 1; mean >>= 1) ++expected;
            }
            EXPECT_EQ(iqpush::riceParameter(residuals->data(), n), std::min(expected, 30)) << n;
        }
    }
}

TEST(RiceCoder, ParameterLimits) {
    std::vector<int32_t> small = {0, 0, 0, -1};  // zigzag sum 1 < 4
    EXPECT_EQ(iqpush::riceParameter(small.data(), 4), 0);
    std::vector<int32_t> huge(8, INT32_MIN);     // zigzag 2^32 - 1 each
    EXPECT_EQ(iqpush::riceParameter(huge.data(), 8), 30);
    std::vector<uint8_t> out;
    iqpush::appendRice(huge.data(), 8, 30, out);
    EXPECT_EQ(out.size(), iqpush::riceSize(huge.data(), 8, 30));
    EXPECT_EQ(out[0], 30);
}

// writeRiceAtParameter codes with a guessed parameter while the 32-wide
// coder sums the zigzags, and codes again when the sum gives another: the
// bytes, the size and k must be those of the parameter found first, with
// the guess right, one off either way, out of the 32-wide coder's range or
// absent, whether the payload is taken or refused at the raw size. The
// fixtures sit on a parameter's edge, where a zigzag missing from the sum
// gives the parameter below, or mix the 32-wide coder's groups with groups
// it hands on (a code over 16 bits, a residual past int16, a short tail).
TEST(RiceCoder, ParameterFoundWhileCodingIsTheParameterFoundFirst) {
    using iqpush::RiceLanes;
    auto next = sequenceFrom(4242);
    const auto noise = [&next](int count, int bits, int longEvery) {
        std::vector<int32_t> r(static_cast<size_t>(count));
        for (auto& x : r) {
            const int wide =
                std::clamp(bits + static_cast<int>(next() % 3) - 1 +
                               (longEvery > 0 && next() % static_cast<uint32_t>(longEvery) == 0 ? 12 : 0),
                           1, 31);
            const auto magnitude = static_cast<int32_t>(next() >> (32 - wide));
            x = (next() & 1) ? magnitude : -magnitude - 1;
        }
        return r;
    };
    // Zigzag 8 each: a mean of exactly 2^3, and one zigzag less, just below.
    std::vector<int32_t> onEdge(1027, 4);
    std::vector<int32_t> belowEdge = onEdge;
    belowEdge[600] = -4;  // zigzag 7
    const struct {
        const char* name;
        std::vector<int32_t> residuals;
    } cases[] = {
        {"mean on 2^3", onEdge},
        {"mean just below 2^3", belowEdge},
        {"k 0 noise", noise(1000, 1, 0)},
        {"k 2 noise, 2 values", noise(2, 3, 0)},
        {"k 2 noise, 63 values", noise(63, 3, 0)},
        {"k 3 noise with long codes", noise(2053, 4, 40)},
        {"k 4 noise", noise(4096, 5, 0)},
        {"k 5 noise", noise(700, 6, 0)},
        // Held at int16's ends, or cut to 16 bits (65539 to 3, -65536 to 0),
        // these would pass for short codes; enough small ones keep k at 4.
        {"residuals past int16 among short codes",
         [] {
             std::vector<int32_t> r(16384);
             for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<int32_t>(i % 5) - 2;
             r[3] = 65539;
             r[40] = -65536;
             r[77] = 32768;
             r[100] = -32769;
             return r;
         }()},
        {"zeros and a run over 24 ones",
         [] {
             std::vector<int32_t> r(96, 0);
             r[40] = 300;
             return r;
         }()},
    };
    std::vector<RiceLanes> forms = {RiceLanes::Scalar, RiceLanes::Avx2, RiceLanes::Avx512};
    std::erase_if(forms, [](RiceLanes l) { return l > iqpush::hostRiceLanes(); });
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.residuals.size());
        const int32_t* r = c.residuals.data();
        const int k = iqpush::riceParameter(r, n, RiceLanes::Scalar);
        const uint64_t size = iqpush::riceSize(r, n, k);
        std::vector<uint8_t> expected;
        ASSERT_TRUE(riceBelow(r, n, k, size + 1, expected, RiceLanes::Scalar)) << c.name;
        for (RiceLanes form : forms) {
            for (int guess : {k, k - 1, k + 1, iqpush::kRiceNarrowUpToK + 1, -1}) {
                SCOPED_TRACE(::testing::Message()
                             << c.name << ", lanes " << static_cast<int>(form) << ", guess " << guess);
                for (const uint64_t limit : {size + 1, size}) {
                    std::vector<uint8_t> out(limit + 8, 0xEE);
                    int found = -2;
                    const size_t written =
                        iqpush::writeRiceAtParameter(r, n, guess, limit, out.data(), found, form);
                    EXPECT_EQ(found, k);
                    if (limit == size) {
                        EXPECT_EQ(written, 0u);
                        continue;
                    }
                    out.resize(written);
                    EXPECT_EQ(out, expected);
                }
            }
        }
    }
}

// ---- the AVX2 kernel against the per-frame stage ----

constexpr int64_t kSameStart = INT64_MIN;

struct KernelCase {
    const char* name;
    int64_t weightStart;   // every weight starts here, alternating sign when negative
    double rms;
    int frames;
    int64_t step = 16;
    int16_t constant = 0;  // when not 0, every value is this one
    int64_t laterTaps = kSameStart;  // where taps 8-15 start, when not with the others
    int32_t history = 0;   // when not 0, every history value is this one (I) and its negation (Q)
    int spikeFromEnd = 0;  // when not 0, three frames from this far from the end are (30000, -30000)
};

class Complex16Kernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(Complex16Kernel, MatchesPerFrameStage) {
    if (!zovizid::platform::hostHasAvx2()) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    const KernelCase& c = GetParam();
    StereoStage ref(16, static_cast<uint64_t>(c.step));
    iqpush::Complex16State st{};
    for (int j = 0; j < 16; ++j) {
        const int64_t start = j >= 8 && c.laterTaps != kSameStart ? c.laterTaps : c.weightStart;
        const int64_t w = start < 0 && (j % 2) ? -start : start;
        ref.weightsRe[static_cast<size_t>(j)] = w;
        ref.weightsIm[static_cast<size_t>(j)] = -w;
        st.weightsRe[j] = static_cast<int32_t>(w);
        st.weightsIm[j] = static_cast<int32_t>(-w);
    }
    // Give both the same history.
    const auto warm = c.constant != 0 ? std::vector<int16_t>(32, c.constant) : codec_test::fullRange(32, 7);
    for (int j = 0; j < 16; ++j) {
        const int32_t hI = c.history != 0 ? c.history : warm[2 * j];
        const int32_t hQ = c.history != 0 ? -c.history : warm[2 * j + 1];
        ref.append(hI, hQ);
        st.historyI[j] = hI;
        st.historyQ[j] = hQ;
    }
    auto values = c.constant != 0 ? std::vector<int16_t>(2 * static_cast<size_t>(c.frames), c.constant)
                  : c.rms > 20000 ? codec_test::fullRange(2 * c.frames, 11)
                                  : codec_test::noiseIq(c.frames, c.rms, 11, {{0.01, 4 * c.rms}});
    for (int t = c.frames - c.spikeFromEnd; c.spikeFromEnd != 0 && t < c.frames - c.spikeFromEnd + 3; ++t) {
        values[2 * static_cast<size_t>(t)] = 30000;
        values[2 * static_cast<size_t>(t) + 1] = -30000;
    }
    std::vector<int32_t> fast(values.size()), slow(values.size());
    ASSERT_EQ(iqpush::complex16KernelAvx2(&st, values.data(), fast.data(), c.frames, c.step), c.frames);
    for (int t = 0; t < c.frames; ++t) {
        int64_t i = values[2 * t], q = values[2 * t + 1];
        ref.step1(i, q);
        slow[2 * t] = static_cast<int32_t>(i);
        slow[2 * t + 1] = static_cast<int32_t>(q);
    }
    EXPECT_EQ(fast, slow);
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(st.weightsRe[j], ref.weightsRe[static_cast<size_t>(j)]) << j;
        EXPECT_EQ(st.weightsIm[j], ref.weightsIm[static_cast<size_t>(j)]) << j;
        EXPECT_LE(std::abs(st.weightsRe[j]), 1 << 24);
        // The 16 newest history values, oldest first, as the stage holds them
        // before its write index.
        const auto at = static_cast<size_t>(ref.writeIndex - 16 + j);
        EXPECT_EQ(st.historyI[j], ref.historyI[at]) << j;
        EXPECT_EQ(st.historyQ[j], ref.historyQ[at]) << j;
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, Complex16Kernel,
    ::testing::Values(KernelCase{"zero_weights_noise", 0, 300.0, 3000},
                      KernelCase{"at_upper_limit", 1 << 24, 30000.0, 1500},
                      KernelCase{"at_lower_limit_alternating", -(1 << 24), 30000.0, 1500},
                      KernelCase{"near_limit_small_signal", (1 << 24) - 20, 5.0, 700},
                      KernelCase{"sparse_small_values", 0, 0.4, 3000},
                      KernelCase{"one_frame", 65536, 100.0, 1},
                      // The kernel works in 512-frame chunks whose look-ahead
                      // sums slide across the chunk's end.
                      KernelCase{"two_frames", 65536, 100.0, 2},
                      KernelCase{"one_chunk", 0, 3000.0, 512},
                      KernelCase{"chunk_and_one_frame", 0, 3000.0, 513},
                      KernelCase{"chunk_and_two_frames_full_range", 0, 30000.0, 514},
                      // Below 2^14 the weights do not leak, and the kernel
                      // runs such stretches apart; these cross that line
                      // both ways, within chunks and across their ends.
                      KernelCase{"around_the_leak_alternating", -(16384 - 1500), 3000.0, 3000},
                      KernelCase{"just_above_the_leak", 16384 + 64, 1000.0, 1500},
                      KernelCase{"large_step_small_weights", 0, 3000.0, 1500, 1024},
                      KernelCase{"no_step", 4096, 300.0, 700, 0},
                      // Values within 4095 and weights below 2^14 run in
                      // 16-bit lanes and 32-bit sums: small values across
                      // the leak line, and sums at their largest (every
                      // product adding up) on both sides of the value limit.
                      KernelCase{"small_values_around_the_leak", -(16384 - 1500), 300.0, 3000},
                      KernelCase{"small_values_large_step", 0, 300.0, 1500, 1024},
                      KernelCase{"largest_narrow_sums", 15800, 0.0, 1500, 16, 4095},
                      KernelCase{"just_past_the_narrow_values", 15800, 0.0, 1500, 16, 4096},
                      KernelCase{"far_past_the_narrow_values", 15800, 0.0, 1500, 16, 8191},
                      KernelCase{"largest_narrow_sums_negative", 15800, 0.0, 1500, 16, -4095},
                      // Leaking, the weights may take 16 bits while the
                      // values stay within 2047.
                      KernelCase{"small_values_leaking", 20000, 100.0, 3000},
                      KernelCase{"small_values_leaking_alternating", -24000, 100.0, 3000},
                      KernelCase{"small_values_weights_near_16_bits", 32000, 100.0, 1500},
                      KernelCase{"largest_leaking_narrow_sums", 30000, 0.0, 1500, 16, 2047},
                      KernelCase{"just_past_the_leaking_narrow_values", 30000, 0.0, 1500, 16, 2048},
                      KernelCase{"far_past_the_leaking_narrow_values", 30000, 0.0, 1500, 16, -4095},
                      KernelCase{"weights_growing_past_16_bits", -32000, 0.0, 1500, 16, 1000},
                      // Past 16 bits the weights run in 32-bit lanes while
                      // their bound times the values keeps the sums within
                      // 32 bits: 65,535 over 1024, less 15 steps of 32, is
                      // the last start with 16 frames there, one more the
                      // first without; far past it the sums would wrap.
                      KernelCase{"weights_past_16_bits_small_values", 40000, 100.0, 3000},
                      KernelCase{"weights_past_16_bits_alternating", -45000, 60.0, 3000},
                      KernelCase{"weights_past_16_bits_large_values", 40000, 3000.0, 1500},
                      KernelCase{"largest_32_bit_lane_sums", 65055, 0.0, 1500, 16, 1024},
                      KernelCase{"just_past_the_32_bit_lane_sums", 65056, 0.0, 1500, 16, 1024},
                      KernelCase{"far_past_the_32_bit_lane_sums", 70000, 0.0, 1500, 16, 1024},
                      KernelCase{"largest_32_bit_lane_sums_negative", 65055, 0.0, 1500, 16, -1024},
                      // There the leak is a shift of each weight plus a bias
                      // that holds while the weight keeps its sign or stays
                      // within +-8191, found again every hundred frames or
                      // so: weights that start at zero and cross it, and
                      // weights on either side of 4096, where a bias is
                      // taken for a weight that keeps its sign rather than
                      // for a small one, beside weights past 16 bits.
                      KernelCase{"weights_past_16_bits_others_from_zero", 40000, 100.0, 3000, 16, 0, 0},
                      KernelCase{"weights_past_16_bits_others_near_zero", -40000, 100.0, 3000, 16, 0, 300},
                      KernelCase{"weights_past_16_bits_others_at_4096", 40000, 100.0, 3000, 16, 0, 4096},
                      KernelCase{"weights_past_16_bits_others_below_4096", 40000, 100.0, 3000, 16, 0, 4095},
                      KernelCase{"weights_past_16_bits_others_at_minus_4096", 40000, 100.0, 3000, 16, 0, -4096},
                      KernelCase{"weights_past_16_bits_others_large_step", 40000, 30.0, 3000, 256, 0, 0},
                      // Equal values move the imaginary weights by twice the
                      // step each frame, as far as a bias may see them go:
                      // from -4096 across zero, and from -4095.
                      KernelCase{"equal_values_weights_crossing_zero", 40000, 0.0, 1500, 16, 1024, 4096},
                      KernelCase{"equal_values_small_weights_crossing_zero", 40000, 0.0, 1500, 16, 1024, 4095},
                      KernelCase{"equal_large_values_weights_crossing_zero", 40000, 0.0, 1500, 16, 1600, 4096},
                      KernelCase{"equal_values_past_the_narrow_crossing_zero", 30000, 0.0, 1500, 16, 2048, 4096},
                      // Values within 2047 run those weights in 16-bit lanes
                      // as offsets from +-32768 (at or past +-16384) or from
                      // zero, up to 61,439: weights on both sides of 16384
                      // and of that limit, and small values under weights
                      // settled past 2^15.
                      KernelCase{"offsets_at_16384", 40000, 100.0, 3000, 16, 0, 16384},
                      KernelCase{"offsets_below_16384", 40000, 100.0, 3000, 16, 0, 16383},
                      KernelCase{"offsets_at_minus_16384", -40000, 100.0, 3000, 16, 0, -16384},
                      KernelCase{"equal_values_offsets_crossing_16384", 40000, 0.0, 1500, 16, 1024, 16500},
                      KernelCase{"largest_offset_weights", 61400, 0.0, 1500, 16, 1000},
                      KernelCase{"just_past_the_offset_weights", 61440, 0.0, 1500, 16, 1000},
                      KernelCase{"largest_offset_weights_negative", 61400, 0.0, 1500, 16, -1000},
                      KernelCase{"offset_weights_growing_past_the_limit", -58000, 0.0, 1500, 16, 1000},
                      KernelCase{"offset_weights_growing_past_65535", -63000, 0.0, 3000, 16, 1000},
                      // The form is found again every hundred frames or so
                      // from the weights as offsets, whose largest magnitude
                      // is then that of a weight past 16384 grown toward the
                      // limit beside smaller ones.
                      KernelCase{"offset_weights_growing_to_the_limit_beside_smaller", -58000, 0.0, 3000, 16, 300, 20000},
                      KernelCase{"offset_weights_at_the_limit_as_others_cross_16384", -58000, 0.0, 3000, 16, 300, 16600},
                      KernelCase{"weights_settled_past_2_15_small_values", 32700, 30.0, 3000, 16, 0, 33000},
                      // The chunk is read once into 16-bit pairs, from which
                      // its largest value and its leaking stretches' sums
                      // are found four frames at a time: chunks that end
                      // off a group of four or eight, values at both ends
                      // of the 16-bit range under the largest step (the
                      // largest sums), and a history from before the call
                      // that 16 bits do not hold, which the pairs cannot
                      // carry.
                      KernelCase{"leaking_chunk_ends_off_the_groups", 20000, 100.0, 512 + 13},
                      KernelCase{"leaking_chunks_and_three_frames", 40000, 60.0, 1024 + 3},
                      KernelCase{"leaking_short_call", 30000, 300.0, 37},
                      KernelCase{"leaking_full_range_largest_step", 20000, 30000.0, 1500, 1024},
                      KernelCase{"most_negative_values_largest_step", 20000, 0.0, 1500, 1024, -32768},
                      KernelCase{"largest_values_largest_step", -20000, 0.0, 1500, 1024, 32767},
                      KernelCase{"history_past_16_bits", 20000, 100.0, 1500, 16, 0, kSameStart, 40000},
                      KernelCase{"history_past_16_bits_short_call", 20000, 100.0, 7, 16, 0, kSameStart, -70000},
                      KernelCase{"history_past_the_narrow_values", 30000, 100.0, 1500, 16, 0, kSameStart, 3000},
                      KernelCase{"large_value_in_the_last_part_group", 30000, 100.0, 512 + 13, 16, 0, kSameStart, 0, 5},
                      KernelCase{"large_value_in_a_chunk_of_eights", 30000, 100.0, 1024 + 8, 16, 0, kSameStart, 0, 20}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
