#include "sdrdsp/tones/ToneDetector.h"

#include "sdrdsp/tones/ToneTables.h"
#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace sdrdsp_tones {
namespace {

constexpr double kFs = 24000.0;
constexpr std::size_t kChunk = 240;  // 12 values at 1200 Hz: at most one evaluation

std::vector<float> python(const std::string& body) {
    const std::string script = "import sys, numpy as np\nrng = np.random.default_rng(7)\nfs = " +
                               std::to_string(kFs) + "\n" + body +
                               "open(sys.argv[2], 'wb').write(np.asarray(out, dtype=np.float32).tobytes())\n";
    const vs_test::PythonRun run = vs_test::runReferencePython(script);
    EXPECT_TRUE(run.ok) << run.error;
    return vs_test::fromBytes<float>(run.output);
}

struct Evaluation {
    std::int32_t candidate;
    std::int32_t result;
};

// Feeds in chunks and records the state after every evaluation.
std::vector<Evaluation> feed(ToneDetector& d, std::vector<float> x) {
    std::vector<Evaluation> seen;
    for (std::size_t at = 0; at < x.size(); at += kChunk) {
        const std::int64_t before = d.evaluations();
        d.process(x.data() + at, std::min(kChunk, x.size() - at), false);
        if (d.evaluations() != before) {
            seen.push_back({d.ctcssCandidate(), d.ctcssResult()});
        }
    }
    return seen;
}

// Every tone is reported at the second passing evaluation in a row, never
// another tone, and withdrawn at the first failing one once it stops.
TEST(ToneDetector, EveryCtcssToneReportedAfterTwoPassesAndWithdrawnAtFirstFailure) {
    const std::vector<float> all = python(
        "tones = [" + [] {
            std::string s;
            for (double t : ctcssTones) {
                s += std::to_string(t) + ",";
            }
            return s;
        }() +
        "]\n"
        "out = []\n"
        "for f in tones:\n"
        "    n = np.arange(int(2.0 * fs))\n"
        "    voice = 0.3 * np.sin(2 * np.pi * 1000 * n / fs) + 0.2 * np.sin(2 * np.pi * 1733 * n / fs)\n"
        "    out.append(0.12 * np.sin(2 * np.pi * f * n / fs + 0.4) + voice + 0.01 * rng.standard_normal(len(n)))\n"
        "    out.append(voice[:int(1.25 * fs)] + 0.01 * rng.standard_normal(int(1.25 * fs)))\n"
        "out = np.concatenate(out)\n");
    const std::size_t on = static_cast<std::size_t>(2.0 * kFs);
    const std::size_t off = static_cast<std::size_t>(1.25 * kFs);
    ASSERT_EQ(all.size(), kCtcssToneCount * (on + off));
    for (int t = 0; t < kCtcssToneCount; ++t) {
        ToneDetector d(kFs);
        const float* start = all.data() + static_cast<std::size_t>(t) * (on + off);
        const std::vector<Evaluation> during = feed(d, std::vector<float>(start, start + on));
        bool reported = false;
        for (std::size_t k = 0; k < during.size(); ++k) {
            EXPECT_TRUE(during[k].result == -1 || during[k].result == t) << t;
            if (during[k].result == t && !reported) {
                reported = true;
                // The evaluation before only made it the candidate.
                ASSERT_GT(k, 0u);
                EXPECT_EQ(during[k - 1].candidate, t);
                EXPECT_EQ(during[k - 1].result, -1);
            }
        }
        EXPECT_EQ(d.ctcssResult(), t) << ctcssTones[static_cast<std::size_t>(t)];
        const std::vector<Evaluation> after = feed(d, std::vector<float>(start + on, start + on + off));
        bool failed = false;
        for (const Evaluation& e : after) {
            if (e.candidate == -1) {
                failed = true;
            }
            if (failed) {
                EXPECT_EQ(e.result, -1) << t;
            }
        }
        EXPECT_TRUE(failed) << t;
    }
}

TEST(ToneDetector, NewToneReplacesTheOldOneEvaluationLater) {
    const std::vector<float> x = python(
        "n = np.arange(int(2.0 * fs))\n"
        "m = np.arange(int(2.0 * fs), int(4.0 * fs))\n"
        "out = np.concatenate([0.1 * np.sin(2 * np.pi * 100.0 * n / fs), 0.1 * np.sin(2 * np.pi * 103.5 * m / fs)])\n");
    ToneDetector d(kFs);
    const std::vector<Evaluation> seen = feed(d, x);
    // Find the first evaluation that names 103.5 Hz (index 13).
    std::size_t first = seen.size();
    for (std::size_t k = 0; k < seen.size(); ++k) {
        if (seen[k].candidate == 13 || seen[k].result == 13) {
            first = k;
            break;
        }
    }
    ASSERT_LT(first + 1, seen.size());
    ASSERT_GT(first, 0u);
    // A new passing tone only becomes the candidate: whatever was reported
    // stays for this evaluation (100.0 Hz, or none when the mixed ring failed
    // in between).
    EXPECT_EQ(seen[first].candidate, 13);
    EXPECT_EQ(seen[first].result, seen[first - 1].result);
    EXPECT_EQ(seen[first + 1].result, 13);
}

struct DcsCase {
    std::int32_t code;
    bool inverted;
    std::vector<int> flippedBits;  // positions flipped in every repetition of the word
    double ctcssHz;                // a tone sent beside it, 0 for none
};

// A DCS word sent as NRZ at 134.4 bit/s, first bit first, for 1.2 s, then
// 0.8 s of noise.
std::vector<float> dcsSignal(const DcsCase& c) {
    std::uint32_t w = dcsWord(c.code);
    if (c.inverted) {
        w = ~w & kDcsWordMask;
    }
    for (int b : c.flippedBits) {
        w ^= 1u << (22 - b);
    }
    return python("w = " + std::to_string(w) + "\nbits = [(w >> (22 - k)) & 1 for k in range(23)]\n" +
                  "n = np.arange(int(1.2 * fs))\n"
                  "idx = np.floor(n * 134.4 / fs).astype(int) % 23\n"
                  "nrz = np.where(np.array(bits)[idx] == 1, 0.2, -0.2)\n"
                  "sig = nrz + 0.1 * np.sin(2 * np.pi * " + std::to_string(c.ctcssHz) + " * n / fs)\n"
                  "sig += 0.3 * np.sin(2 * np.pi * 900 * n / fs) + 0.01 * rng.standard_normal(len(n))\n"
                  "out = np.concatenate([sig, 0.01 * rng.standard_normal(int(0.8 * fs))])\n");
}

// Normal and inverted words, with one or two bit errors, are reported (an
// inverted one as the table's equivalent code, else negated), no CTCSS tone
// while a code is held, and the code is held 69 bits after its last match.
TEST(ToneDetector, DcsCodesReportedHeldAndExclusive) {
    const DcsCase cases[] = {
        {23, false, {}, 0.0},        {23, false, {5}, 0.0},      {23, false, {5, 17}, 0.0},
        {754, false, {0, 22}, 0.0},  {23, true, {}, 0.0},        {23, true, {9, 10}, 0.0},
        {114, true, {3}, 0.0},       {411, false, {}, 100.0},    {662, true, {}, 0.0},
    };
    for (const DcsCase& c : cases) {
        std::int32_t expected = c.code;
        if (c.inverted) {
            const std::int32_t eq = normalCodeWithWord(~dcsWord(c.code) & kDcsWordMask);
            expected = eq != 0 ? eq : -c.code;
        }
        const std::vector<float> x = dcsSignal(c);
        const std::size_t on = static_cast<std::size_t>(1.2 * kFs);
        ToneDetector d(kFs);
        std::vector<float> buffer(x.begin(), x.begin() + static_cast<long>(on));
        bool reported = false;
        for (std::size_t at = 0; at < on; at += kChunk) {
            d.process(buffer.data() + at, std::min(kChunk, on - at), false);
            EXPECT_TRUE(d.dcsResult() == 0 || d.dcsResult() == expected) << c.code;
            if (d.dcsResult() != 0) {
                reported = true;
            }
            if (reported) {
                EXPECT_EQ(d.ctcssResult(), -1) << c.code;
            }
        }
        EXPECT_TRUE(reported) << c.code << (c.inverted ? " inverted" : "");
        EXPECT_EQ(d.dcsResult(), expected) << c.code;
        // Sample by sample through the noise: the code drops exactly 69 bits
        // after the last confirming match.
        std::vector<float> tail(x.begin() + static_cast<long>(on), x.end());
        bool dropped = false;
        for (float& s : tail) {
            d.process(&s, 1, false);
            if (d.dcsResult() == 0) {
                EXPECT_EQ(d.bitCount(), d.lastMatchBit() + ToneDetector::kHoldBits) << c.code;
                dropped = true;
                break;
            }
        }
        EXPECT_TRUE(dropped) << c.code;
    }
}

double rmsThroughFilter(double hz) {
    ToneDetector d(48000.0);
    std::vector<float> x(48000);
    for (std::size_t k = 0; k < x.size(); ++k) {
        x[k] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * k / 48000.0));
    }
    d.process(x.data(), x.size(), true);
    double sum = 0.0;
    for (std::size_t k = 24000; k < x.size(); ++k) {
        sum += static_cast<double>(x[k]) * x[k];
    }
    return std::sqrt(sum / 24000.0) * std::sqrt(2.0);
}

TEST(ToneDetector, ToneFilterStripsTheSubAudibleBand) {
    EXPECT_LT(20.0 * std::log10(rmsThroughFilter(100.0)), -30.0);
    EXPECT_LT(20.0 * std::log10(rmsThroughFilter(250.3)), -20.0);
    EXPECT_NEAR(20.0 * std::log10(rmsThroughFilter(1000.0)), 0.0, 1.0);
    EXPECT_NEAR(20.0 * std::log10(rmsThroughFilter(450.0)), 0.0, 3.0);
    // The filter-only path uses the same sections.
    ToneDetector a(48000.0);
    ToneDetector b(48000.0);
    std::vector<float> x(4800);
    for (std::size_t k = 0; k < x.size(); ++k) {
        x[k] = static_cast<float>(std::sin(0.01 * k) + 0.3 * std::sin(0.3 * k));
    }
    std::vector<float> y = x;
    a.process(x.data(), x.size(), true);
    b.filter(y.data(), y.size());
    EXPECT_EQ(x, y);
}

}  // namespace
}  // namespace sdrdsp_tones
