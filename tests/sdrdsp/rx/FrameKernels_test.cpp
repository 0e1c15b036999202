#include "sdrdsp/rx/FrameKernels.h"
#include "sdrdsp/rx/PowerTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace sdrdsp_rx {
namespace {

std::vector<std::complex<float>> samples(std::size_t count) {
    std::vector<std::complex<float>> x(count);
    for (std::size_t k = 0; k < count; ++k) {
        x[k] = {static_cast<float>(std::sin(0.731 * k) * 1e3), static_cast<float>(std::cos(2.17 * k) * 3e-4)};
    }
    return x;
}

// The vector passes give the floats of their reference loops, bin for bin:
// counts that are not whole vectors, a start that is not aligned, empty
// (negative) bins of the average among full ones, the first frame's weight
// of 1 and an averaging one, with and without the powers kept.
TEST(FrameKernels, VectorPassesGiveTheReferenceFloats) {
    for (std::size_t count : {0, 1, 3, 4, 7, 13, 256, 1027}) {
        for (std::size_t offset : {0, 1}) {
            const std::vector<std::complex<float>> x = samples(count + offset);
            std::vector<float> window(count + offset);
            for (std::size_t k = 0; k < window.size(); ++k) {
                window[k] = static_cast<float>(0.5 - 0.5 * std::cos(0.01 * k));
            }
            std::vector<std::complex<float>> fast(count), ref(count);
            applyWindow(x.data() + offset, window.data() + offset, fast.data(), count);
            applyWindowReference(x.data() + offset, window.data() + offset, ref.data(), count);
            ASSERT_EQ(fast, ref) << count << " " << offset;
            for (float weight : {1.0f, 0.35f}) {
                for (bool keep : {false, true}) {
                    std::vector<float> avgFast(count), avgRef(count), powFast(count, -7.0f), powRef(count, -7.0f);
                    for (std::size_t k = 0; k < count; ++k) {
                        avgFast[k] = avgRef[k] = k % 5 == 2 ? -1.0f : static_cast<float>(k) * 0.125f;
                    }
                    foldPowers(x.data() + offset, count, 1.7e-5f, weight, avgFast.data(),
                               keep ? powFast.data() : nullptr);
                    foldPowersReference(x.data() + offset, count, 1.7e-5f, weight, avgRef.data(),
                                        keep ? powRef.data() : nullptr);
                    ASSERT_EQ(avgFast, avgRef) << count << " " << offset << " " << weight;
                    ASSERT_EQ(powFast, powRef) << count << " " << offset << " " << keep;
                }
            }
        }
    }
}

// The baseline build of each pass gives the floats of the processor's own
// (AVX2 where it has it): counts that are not whole vectors and a start that
// is not aligned for the window, and for the blocked fold every size from one
// pair of block rows upwards, with empty bins, weights and powers kept.
TEST(FrameKernels, BothBuildsGiveTheSameFloats) {
    for (std::size_t count : {0, 3, 4, 13, 16, 32, 48, 1024, 4112}) {
        const std::vector<std::complex<float>> x = samples(count + 1);
        std::vector<float> window(count + 1);
        for (std::size_t k = 0; k < window.size(); ++k) {
            window[k] = static_cast<float>(0.5 - 0.5 * std::cos(0.01 * k));
        }
        std::vector<std::complex<float>> best(count), baseline(count);
        applyWindow(x.data() + 1, window.data() + 1, best.data(), count, VectorBuild::Best);
        applyWindow(x.data() + 1, window.data() + 1, baseline.data(), count, VectorBuild::Baseline);
        ASSERT_EQ(best, baseline) << count;
        if (count % 16 != 0) {
            continue;
        }
        const float* blocks = reinterpret_cast<const float*>(x.data());
        for (float weight : {1.0f, 0.35f}) {
            std::vector<float> avgBest(count), avgBaseline(count), powBest(count), powBaseline(count);
            for (std::size_t k = 0; k < count; ++k) {
                avgBest[k] = avgBaseline[k] = k % 5 == 2 ? -1.0f : static_cast<float>(k) * 0.125f;
            }
            foldPowersBlocked(blocks, count, 1.7e-5f, weight, avgBest.data(), powBest.data(), VectorBuild::Best);
            foldPowersBlocked(blocks, count, 1.7e-5f, weight, avgBaseline.data(), powBaseline.data(),
                              VectorBuild::Baseline);
            ASSERT_EQ(avgBest, avgBaseline) << count << " " << weight;
            ASSERT_EQ(powBest, powBaseline) << count << " " << weight;
        }
    }
}

// Powers folded where the transform leaves its bins land on the bins, and
// with the floats, of powers folded from the bins put in order: sizes from
// the smallest plan to the zoom's largest, an average with empty bins, and
// a size below the vector transform's smallest (the radix-2 plan's order);
// folded from the average into another place, the same floats there and
// the average read left as it was.
TEST(FrameKernels, PowersFoldedFromTheTransformsOwnOrderAreThoseOfTheOrderedBins) {
    for (int n : {8, 16, 32, 256, 4096, 32768, 65536}) {
        PowerTransform transform;
        transform.plan(n);
        const std::size_t count = static_cast<std::size_t>(n);
        const std::vector<std::complex<float>> x = samples(count);
        SimdComplexVector ordered(x.begin(), x.end()), own(x.begin(), x.end()), apart(x.begin(), x.end());
        std::vector<float> avgOrdered(count), avgOwn(count), powOrdered(count), powOwn(count);
        for (std::size_t k = 0; k < count; ++k) {
            avgOrdered[k] = avgOwn[k] = k % 7 == 3 ? -1.0f : static_cast<float>(k % 97) * 3.0f;
        }
        const std::vector<float> start = avgOwn;
        std::vector<float> previous = start, avgApart(count, 7.0f), powApart(count);
        transform.runOn(ordered.data());
        foldPowers(ordered.data(), count, 2.5e-3f, 0.4f, avgOrdered.data(), powOrdered.data());
        transform.foldPowersOn(own.data(), 2.5e-3f, 0.4f, avgOwn.data(), powOwn.data());
        ASSERT_EQ(avgOwn, avgOrdered) << n;
        ASSERT_EQ(powOwn, powOrdered) << n;
        transform.foldPowersOn(apart.data(), 2.5e-3f, 0.4f, previous.data(), avgApart.data(), powApart.data());
        ASSERT_EQ(avgApart, avgOrdered) << n;
        ASSERT_EQ(powApart, powOrdered) << n;
        ASSERT_EQ(previous, start) << n;
    }
}

}  // namespace
}  // namespace sdrdsp_rx
