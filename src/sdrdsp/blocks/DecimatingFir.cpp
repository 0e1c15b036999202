#include "sdrdsp/blocks/DecimatingFir.h"

#include "sdrdsp/blocks/Dot8.h"

#include <algorithm>
#include <cstring>

namespace sdrdsp_blocks {

namespace {

// reset sizes the histories for blocks up to this length, so process allocates nothing until a
// longer block arrives.
constexpr std::size_t kReserve = 4096;

}  // namespace

void DecimatingFir::init(const std::vector<float>& re, const std::vector<float>& im, int decimation) {
    tapCount = static_cast<std::int32_t>(re.size());
    // Rounded up to a multiple of 8 for dot8: 5 taps give 8, with tap 0 in element 7 and tap 4 in
    // element 3; 0 taps stay 0.
    padded_ = (tapCount + 7) / 8 * 8;
    decimation_ = std::max(decimation, 1);
    complex_ = !im.empty();
    tapsRe_.assign(static_cast<std::size_t>(padded_), 0.0f);
    tapsIm_.clear();
    for (int k = 0; k < tapCount; ++k) {
        tapsRe_[static_cast<std::size_t>(padded_ - 1 - k)] = re[static_cast<std::size_t>(k)];
    }
    if (complex_) {
        tapsIm_.assign(static_cast<std::size_t>(padded_), 0.0f);
        for (int k = 0; k < tapCount && k < static_cast<int>(im.size()); ++k) {
            tapsIm_[static_cast<std::size_t>(padded_ - 1 - k)] = im[static_cast<std::size_t>(k)];
        }
    }
    histI_.clear();
    histQ_.clear();
    reset();
}

void DecimatingFir::ensureHistory(std::size_t count) {
    const std::size_t need = static_cast<std::size_t>(std::max(padded_ - 1, 0)) + count;
    if (histI_.size() < need) {
        histI_.resize(need, 0.0f);
        histQ_.resize(need, 0.0f);
    }
}

void DecimatingFir::reset() {
    ensureHistory(kReserve);
    std::fill(histI_.begin(), histI_.end(), 0.0f);
    std::fill(histQ_.begin(), histQ_.end(), 0.0f);
    phase_ = 0;
}

std::size_t DecimatingFir::process(const float* inI, const float* inQ, std::size_t count, float* outI,
                                   float* outQ) {
    if (count == 0) {
        return 0;
    }
    ensureHistory(count);
    const std::size_t p = static_cast<std::size_t>(padded_);
    const std::size_t keep = p > 0 ? p - 1 : 0;
    // memmove: the outputs of an earlier call may be these very inputs.
    std::memmove(histI_.data() + keep, inI, count * sizeof(float));
    std::memmove(histQ_.data() + keep, inQ, count * sizeof(float));

    std::size_t outputs = 0;
    // Index of the newest sample under the window; phase_ is the number of new samples to skip
    // before the first output.
    std::size_t c = keep + static_cast<std::size_t>(phase_);
    const std::size_t end = count + keep;
    if (p == 0) {
        // No taps: the filter is zero; keep the output grid anyway.
        for (; c < end; c += static_cast<std::size_t>(decimation_)) {
            outI[outputs] = 0.0f;
            outQ[outputs] = 0.0f;
            ++outputs;
        }
    } else if (!complex_) {
        for (; c < end; c += static_cast<std::size_t>(decimation_)) {
            const std::size_t w = c + 1 - p;
            outI[outputs] = dot8(tapsRe_.data(), histI_.data() + w, padded_);
            outQ[outputs] = dot8(tapsRe_.data(), histQ_.data() + w, padded_);
            ++outputs;
        }
    } else {
        for (; c < end; c += static_cast<std::size_t>(decimation_)) {
            const std::size_t w = c + 1 - p;
            const float* bi = histI_.data() + w;
            const float* bq = histQ_.data() + w;
            outI[outputs] = dot8(tapsRe_.data(), bi, padded_) - dot8(tapsIm_.data(), bq, padded_);
            outQ[outputs] = dot8(tapsRe_.data(), bq, padded_) + dot8(tapsIm_.data(), bi, padded_);
            ++outputs;
        }
    }
    // With factor 4, phase 0 and 10 samples, outputs fall on samples 0, 4 and 8; the next is due
    // at 12, so 2 samples of the next block are skipped.
    phase_ = static_cast<int>(c - end);
    if (keep > 0) {
        // The newest padded_-1 samples become the history; for blocks shorter than that the two
        // ranges overlap, hence memmove.
        std::memmove(histI_.data(), histI_.data() + count, keep * sizeof(float));
        std::memmove(histQ_.data(), histQ_.data() + count, keep * sizeof(float));
    }
    return outputs;
}

}  // namespace sdrdsp_blocks
