// The kept-preparation filter: one cache carried through a run of calls whose
// taps, stride and zero phases change under it must give, call by call, the
// outputs of the filter that prepares afresh.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/dsp/FirPlan.h"
#include "core/dsp/KernelSet.h"

namespace zovizid::dsp {
namespace {

struct Step {
    const char* what;
    std::uint32_t stride;
    std::uint32_t nTaps;
    std::uint32_t nOut;
    int zeroPhase;       // phase of the stride whose inputs are all zero, or -1
    bool changeOneTap;   // the same tap array with one value changed first
};

// Each step differs from the one before in what the cache is keyed on.
constexpr Step kSteps[] = {
    {"one phase all zero", 3, 58, 252, 0, false},
    {"zeros gone", 3, 58, 252, -1, false},
    {"same filter again", 3, 58, 252, -1, false},
    {"tap changed in place", 3, 58, 252, -1, true},
    {"other stride", 2, 58, 300, -1, false},
    {"stride one", 1, 58, 100, -1, false},
    {"fewer taps, same prefix, last phase zero", 3, 23, 700, 2, false},
    {"two chunks, zeros gone", 3, 23, 700, -1, false},
};

std::vector<std::int32_t> inputFor(const Step& s, std::mt19937& rng) {
    const std::uint32_t history = s.nTaps - 1;
    std::vector<std::int32_t> x(history + static_cast<std::size_t>(s.nOut) * s.stride);
    for (std::size_t j = 0; j < x.size(); ++j) {
        const auto rel = static_cast<std::int64_t>(j) - history;
        const auto phase = ((-rel) % s.stride + s.stride) % s.stride;
        x[j] = s.zeroPhase == static_cast<int>(phase) ? 0 : static_cast<std::int16_t>(rng());
    }
    return x;
}

TEST(FirTermCache, KeptPreparationGivesTheFreshOutputsThroughChanges) {
    for (const KernelSet* set : kernelRegistry()) {
        std::mt19937 rng(11);
        std::vector<std::int32_t> taps(58);
        for (std::size_t k = 0; k < taps.size(); ++k) {
            taps[k] = taps[taps.size() - 1 - k] = static_cast<std::int16_t>(rng()) / 4;
        }
        taps[7] = 0;  // a zero tap, dropped from the terms
        FirTermCache cache;
        for (const Step& s : kSteps) {
            if (s.changeOneTap) {
                taps[3] += 1001;  // breaks a mirror pair too
            }
            const std::vector<std::int32_t> x = inputFor(s, rng);
            const std::int32_t* newest = x.data() + s.nTaps - 1;
            std::vector<std::int32_t> expected(s.nOut);
            scalarKernels()->firDecimate(newest, s.nOut, s.stride, taps.data(), s.nTaps, 15, expected.data());
            std::vector<std::int32_t> out(s.nOut);
            set->firDecimateKept(newest, s.nOut, s.stride, taps.data(), s.nTaps, 15, out.data(), cache);
            EXPECT_EQ(out, expected) << set->name << ": " << s.what;
        }
    }
}

}  // namespace
}  // namespace zovizid::dsp
