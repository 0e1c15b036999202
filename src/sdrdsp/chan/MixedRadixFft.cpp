/*
 * Factors a size into small radices, tabulates the twiddles of each stage, and runs the stages as
 * Stockham passes, which reorder the data as they go and need no bit reversal. plan must succeed
 * before execute does any work; execute only reads the plan and writes to the caller's buffers.
 * runStage turns the stored radix into a template argument, and runPass picks the kernel.
 */
#include "sdrdsp/chan/MixedRadixFft.h"

#include "sdrdsp/chan/MixedRadixKernels.h"
#include "sdrdsp/chan/Smooth235.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace sdrdsp_chan {
namespace {

template <std::uint32_t R>
void runPass(const MixedRadixFft::Stage& stage, std::int64_t n, const float* twiddles, const float* pairTwiddles,
             float sign, const float* src, float* dst) {
    const std::int64_t m = stage.span;
    // At span 1 every twiddle is 1, so this kernel takes none, but it handles two groups at once.
    // For n = 12 the first radix is 4 with 3 groups, an odd number, and the stage falls through to
    // scalarPass.
    if (m == 1 && (n / R) % 2 == 0) {
        kernels::vectorFirstPass<R>(n, sign, src, dst);
    } else if (stage.pairTwiddleOffset >= 0) {
        kernels::vectorPass<R>(n, m, pairTwiddles + stage.pairTwiddleOffset, sign, src, dst);
    } else {
        kernels::scalarPass<R>(n, m, twiddles + stage.twiddleOffset, sign, src, dst);
    }
}

}  // namespace

void MixedRadixFft::plan(int n, bool backward) {
    size_ = 0;
    stages_.clear();
    twiddles_.clear();
    pairTwiddles_.clear();
    if (!isSmooth235(static_cast<std::int32_t>(n))) {
        return;
    }
    size_ = n;
    backward_ = backward;

    std::vector<std::uint32_t> radices;
    int left = n;
    // Fours go first, so at most one 2 remains: 120 gives 4, 2, 3, 5 with spans 1, 4, 8, 24. An
    // even size thus has an even span in every stage after the first.
    for (int r : {4, 2, 3, 5}) {
        while (left % r == 0) {
            radices.push_back(static_cast<std::uint32_t>(r));
            left /= r;
        }
    }

    const double sigma = backward ? 1.0 : -1.0;
    std::int64_t m = 1;
    for (std::uint32_t r : radices) {
        Stage stage{r, static_cast<std::int32_t>(m), static_cast<std::int64_t>(twiddles_.size()), -1};
        auto angle = [&](std::uint32_t k, std::int64_t j) {
            return sigma * 2.0 * std::numbers::pi * k * j / static_cast<double>(m * r);
        };
        for (std::uint32_t k = 1; k < r; ++k) {
            for (std::int64_t j = 0; j < m; ++j) {
                twiddles_.push_back(static_cast<float>(std::cos(angle(k, j))));
            }
            for (std::int64_t j = 0; j < m; ++j) {
                twiddles_.push_back(static_cast<float>(std::sin(angle(k, j))));
            }
        }
        // The vector kernels take the same factors laid out per pair of
        // positions, ready for two complex products at once.
        if (m % 2 == 0) {
            // The offset counts floats and is taken before the stage's factors are appended, so it
            // marks the first of them.
            stage.pairTwiddleOffset = static_cast<std::int64_t>(pairTwiddles_.size());
            for (std::uint32_t k = 1; k < r; ++k) {
                for (std::int64_t j = 0; j < m; j += 2) {
                    const auto c0 = static_cast<float>(std::cos(angle(k, j)));
                    const auto c1 = static_cast<float>(std::cos(angle(k, j + 1)));
                    const auto s0 = static_cast<float>(std::sin(angle(k, j)));
                    const auto s1 = static_cast<float>(std::sin(angle(k, j + 1)));
                    // For a value (a, b), vectorPass adds (a, b)·(c, c) and (b, a)·(−s, s), which
                    // gives (ac − bs, bc + as), the complex product.
                    pairTwiddles_.insert(pairTwiddles_.end(), {c0, c0, c1, c1, -s0, s0, -s1, s1});
                }
            }
        }
        stages_.push_back(stage);
        m *= r;
    }
}

void MixedRadixFft::execute(const float* input, float* output, float* scratch) const {
    if (size_ <= 0) {
        return;
    }
    // Size 1 has no stages, so the loop below would never write output.
    if (size_ == 1) {
        output[0] = input[0];
        output[1] = input[1];
        return;
    }
    if (stages_.empty()) {
        return;
    }
    // Ping-pong so that the last stage lands in `output`.
    float* dst = (stages_.size() % 2 == 1) ? output : scratch;
    const float* src = input;
    for (const Stage& stage : stages_) {
        runStage(stage, src, dst);
        src = dst;
        // Three stages write output, scratch, output; two write scratch, output. No stage writes
        // to input.
        dst = (dst == output) ? scratch : output;
    }
}

void MixedRadixFft::runStage(const Stage& stage, const float* src, float* dst) const {
    const float sign = backward_ ? 1.0f : -1.0f;
    const float* tw = twiddles_.data();
    const float* pairs = pairTwiddles_.data();
    switch (stage.radix) {
    case 2: runPass<2>(stage, size_, tw, pairs, sign, src, dst); break;
    case 3: runPass<3>(stage, size_, tw, pairs, sign, src, dst); break;
    case 4: runPass<4>(stage, size_, tw, pairs, sign, src, dst); break;
    // plan stores no radix other than 2, 3, 4 and 5, so the default is 5.
    default: runPass<5>(stage, size_, tw, pairs, sign, src, dst); break;
    }
}

}  // namespace sdrdsp_chan
