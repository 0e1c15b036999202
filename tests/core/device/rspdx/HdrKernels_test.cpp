// The 16-bit HDR kernels at every width this processor runs, against plain
// loops, at every size up to a few vectors past the widest: the lanes left
// over and the masked ends are where a wide kernel goes wrong. The buffers
// are exactly as long as the kernels may read and write, so a sanitised
// build sees any access past them.
#include "core/device/rspdx/HdrKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/device/rspdx/HdrTaps.h"
#include "core/dsp/KernelSet.h"

namespace zovizid::device::rspdx {
namespace {

constexpr uint32_t kLargestSize = 150;

std::vector<int16_t> noise(size_t n, uint32_t seed) {
    std::vector<int16_t> x(n);
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(seed >> 16);
    }
    return x;
}

// (sum of taps[t] * x[stride k + nTaps-1 - t] + 0x4000) >> 15, the sum
// wrapping in 32 bits.
int32_t firReference(const int16_t* x, uint32_t k, uint32_t stride, const std::vector<int32_t>& taps) {
    const size_t n = taps.size();
    uint32_t sum = 0x4000;
    for (size_t t = 0; t < n; ++t) sum += static_cast<uint32_t>(taps[t] * x[stride * k + n - 1 - t]);
    return static_cast<int32_t>(sum) >> 15;
}

struct TapCase {
    const char* name;
    std::vector<int32_t> taps;
};

std::vector<TapCase> tapCases() {
    std::vector<TapCase> cases;
    cases.push_back({"first stage", {kHdrFirstStage, kHdrFirstStage + kHdrFirstStageTaps}});
    const HdrFullTaps& second = hdrSecondStageTaps(3);
    cases.push_back({"second stage", {second.taps, second.taps + second.count}});
    const HdrFullTaps& bank = hdrBankTaps(0);
    cases.push_back({"bank", {bank.taps, bank.taps + bank.count}});
    // Full-scale taps, odd and even counts: the sums wrap. No filter of the
    // receiver has these counts, so the 512-bit width hands them on to the
    // 256-bit filters.
    for (uint32_t count : {37u, 38u}) {
        std::vector<int32_t> taps;
        for (int16_t t : noise(count, count)) taps.push_back(t);
        cases.push_back({count % 2 ? "37 full-scale taps" : "38 full-scale taps", taps});
    }
    return cases;
}

class HdrKernels : public testing::Test {
protected:
    void SetUp() override {
        if (dsp::avx2Kernels() == nullptr) GTEST_SKIP() << "no AVX2 here: the 16-bit kernels never run";
    }
    void TearDown() override { setHdrWidthOverride(nullptr); }
};

TEST_F(HdrKernels, MixEqualsPlainLoopsAtEverySize) {
    for (const HdrWidth& width : hdrWidths()) {
        setHdrWidthOverride(&width);
        for (uint32_t n = 0; n <= kLargestSize; ++n) {
            SCOPED_TRACE(testing::Message() << "width " << int(width) << ", " << n << " samples");
            const std::vector<int16_t> x = noise(n, n);
            std::vector<int32_t> c;
            for (int16_t v : noise(n, n + 1000)) c.push_back(v == -32768 ? 32767 : v);
            std::vector<int16_t> out(n);
            hdrMix16(x.data(), n, c.data(), out.data());
            for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(out[k], (c[k] * x[k] + 0x4000) >> 15) << k;
        }
    }
}

TEST_F(HdrKernels, FiltersEqualPlainLoopsAtEverySize) {
    for (const HdrWidth& width : hdrWidths()) {
        setHdrWidthOverride(&width);
        for (const TapCase& c : tapCases()) {
            const auto nTaps = static_cast<uint32_t>(c.taps.size());
            for (uint32_t nOut = 0; nOut <= kLargestSize; ++nOut) {
                SCOPED_TRACE(testing::Message() << "width " << int(width) << ", " << c.name << ", " << nOut);
                // By 2: an odd count reads one input past the last output's newest.
                const std::vector<int16_t> x2 =
                    noise(nOut == 0 ? 0 : 2 * (nOut - 1) + nTaps + nTaps % 2, nOut);
                std::vector<int32_t> out(nOut);
                hdrFirDecimate2(x2.data(), nOut, c.taps.data(), nTaps, out.data());
                for (uint32_t k = 0; k < nOut; ++k)
                    ASSERT_EQ(out[k], firReference(x2.data(), k, 2, c.taps)) << k;
                if (nTaps % 2) continue;
                // By 3: nothing past the last output's newest input.
                const std::vector<int16_t> x3 = noise(nOut == 0 ? 0 : 3 * (nOut - 1) + nTaps, nOut + 7);
                std::vector<int32_t> planes(3 * (nOut + nTaps / 3 + kHdrPlanePad));
                hdrFirDecimate3(x3.data(), nOut, c.taps.data(), nTaps, planes.data(), out.data());
                for (uint32_t k = 0; k < nOut; ++k)
                    ASSERT_EQ(out[k], firReference(x3.data(), k, 3, c.taps)) << k;
            }
        }
    }
}

// The decimate-by-2 filter storing 16-bit outputs as well (saying whether
// all fitted) or alone (saturated), over inputs scaled so that the outputs
// of one size all fit and those of the next do not: the lanes a wide
// kernel computes past the last output must neither be stored nor counted.
TEST_F(HdrKernels, NarrowingFiltersStoreWhatThe32BitFilterGivesAtEverySize) {
    for (const HdrWidth& width : hdrWidths()) {
        setHdrWidthOverride(&width);
        for (const TapCase& c : tapCases()) {
            const auto nTaps = static_cast<uint32_t>(c.taps.size());
            for (int32_t shift : {0, 2, 3, 4, 6}) {
                for (uint32_t nOut = 0; nOut <= kLargestSize; ++nOut) {
                    SCOPED_TRACE(testing::Message() << "width " << int(width) << ", " << c.name << ", inputs >> "
                                                    << shift << ", " << nOut);
                    std::vector<int16_t> x = noise(nOut == 0 ? 0 : 2 * (nOut - 1) + nTaps + nTaps % 2, nOut);
                    for (auto& v : x) v = static_cast<int16_t>(v >> shift);
                    bool fit = true;
                    std::vector<int32_t> expected(nOut);
                    std::vector<int16_t> saturated(nOut);
                    for (uint32_t k = 0; k < nOut; ++k) {
                        expected[k] = firReference(x.data(), k, 2, c.taps);
                        saturated[k] = static_cast<int16_t>(std::clamp(expected[k], -32768, 32767));
                        fit = fit && saturated[k] == expected[k];
                    }
                    std::vector<int32_t> out(nOut);
                    std::vector<int16_t> out16(nOut), alone16(nOut);
                    EXPECT_EQ(hdrFirDecimate2Narrowed(x.data(), nOut, c.taps.data(), nTaps, out.data(),
                                                      out16.data()),
                              fit);
                    hdrFirDecimate2Saturated(x.data(), nOut, c.taps.data(), nTaps, alone16.data());
                    ASSERT_EQ(out, expected);
                    ASSERT_EQ(out16, saturated);
                    ASSERT_EQ(alone16, saturated);
                }
            }
        }
    }
}

TEST_F(HdrKernels, NarrowingCopiesOnlyWhatFitsAtEverySize) {
    for (const HdrWidth& width : hdrWidths()) {
        setHdrWidthOverride(&width);
        for (uint32_t n = 0; n <= kLargestSize; ++n) {
            SCOPED_TRACE(testing::Message() << "width " << int(width) << ", " << n << " values");
            std::vector<int32_t> x;
            for (int16_t v : noise(n, n)) x.push_back(v);
            if (n > 1) x[n / 2] = -32768, x[n - 1] = 32767;
            std::vector<int16_t> out(n);
            ASSERT_TRUE(hdrNarrowExact(x.data(), n, out.data()));
            for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(out[k], x[k]) << k;
            // One value out of range, first, in the middle or last, either side.
            for (uint32_t at : {0u, n / 2, n - 1}) {
                for (int32_t bad : {32768, -32769, INT32_MIN}) {
                    if (n == 0) continue;
                    std::vector<int32_t> y = x;
                    y[at] = bad;
                    EXPECT_FALSE(hdrNarrowExact(y.data(), n, out.data())) << at << " " << bad;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zovizid::device::rspdx
