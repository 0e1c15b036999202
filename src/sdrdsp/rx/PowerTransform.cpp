#include "sdrdsp/rx/PowerTransform.h"

#include <pffft.h>

namespace sdrdsp_rx {

namespace {

bool pffftTakes(int n) { return n >= 16 && n % 16 == 0 && (n & (n - 1)) == 0; }

}  // namespace

PowerTransform::~PowerTransform() { release(); }

void PowerTransform::release() {
    if (setup_ != nullptr) {
        pffft_destroy_setup(setup_);
        setup_ = nullptr;
    }
    pffft_aligned_free(alignedIn_);
    pffft_aligned_free(alignedOut_);
    pffft_aligned_free(work_);
    alignedIn_ = nullptr;
    alignedOut_ = nullptr;
    work_ = nullptr;
}

void PowerTransform::plan(int n) {
    release();
    size_ = n;
    fallbackData_.clear();
    fallback_.init(0);
    if (pffftTakes(n)) {
        const std::size_t bytes = static_cast<std::size_t>(n) * 2 * sizeof(float);
        setup_ = pffft_new_setup(n, PFFFT_COMPLEX);
        alignedIn_ = static_cast<float*>(pffft_aligned_malloc(bytes));
        alignedOut_ = static_cast<float*>(pffft_aligned_malloc(bytes));
        work_ = static_cast<float*>(pffft_aligned_malloc(bytes));
        if (setup_ != nullptr && alignedIn_ != nullptr && alignedOut_ != nullptr && work_ != nullptr) {
            for (std::size_t k = 0; k < 2 * static_cast<std::size_t>(n); ++k) {
                alignedIn_[k] = 0.0f;
                alignedOut_[k] = 0.0f;
            }
            in_ = reinterpret_cast<std::complex<float>*>(alignedIn_);
            out_ = reinterpret_cast<std::complex<float>*>(alignedOut_);
            return;
        }
        release();
    }
    fallback_.init(n);
    fallbackData_.assign(static_cast<std::size_t>(n > 0 ? n : 0), {0.0f, 0.0f});
    in_ = fallbackData_.data();
    out_ = fallbackData_.data();
}

void PowerTransform::run() {
    if (setup_ != nullptr) {
        pffft_transform_ordered(setup_, alignedIn_, alignedOut_, work_, PFFFT_FORWARD);
        return;
    }
    fallback_.transform(fallbackData_.data());
}

}  // namespace sdrdsp_rx
