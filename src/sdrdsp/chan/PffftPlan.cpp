/*
 * Owns a PFFFT setup and its aligned buffers, and passes each transform on to the library. create
 * builds on createSetupOnly, which releases whatever was held, so a plan can be set up again at
 * another size. The transforms do not check for a setup: those on in() and out() need a successful
 * create first, the ones on caller data at least createSetupOnly.
 */
#include "sdrdsp/chan/PffftPlan.h"

#include "sdrdsp/chan/Smooth235.h"

#include <pffft.h>

#include <initializer_list>
#include <utility>

namespace sdrdsp_chan {

bool pffftSupports(int n) {
    // 48 = 16·3 passes, while 112 = 16·7 does not.
    return n >= 16 && n <= kMaxPffftSize && n % 16 == 0 && isSmooth235(static_cast<std::int32_t>(n / 16));
}

// The source is left empty, so its destructor does not free what this plan now owns.
PffftPlan::PffftPlan(PffftPlan&& other) noexcept
    : setup_(std::exchange(other.setup_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      in_(std::exchange(other.in_, nullptr)),
      out_(std::exchange(other.out_, nullptr)),
      work_(std::exchange(other.work_, nullptr)) {}

PffftPlan& PffftPlan::operator=(PffftPlan&& other) noexcept {
    if (this != &other) {
        // Frees the old setup and buffers before their pointers are overwritten; the self-check
        // above keeps a self-move from destroying them.
        release();
        setup_ = std::exchange(other.setup_, nullptr);
        size_ = std::exchange(other.size_, 0);
        in_ = std::exchange(other.in_, nullptr);
        out_ = std::exchange(other.out_, nullptr);
        work_ = std::exchange(other.work_, nullptr);
    }
    return *this;
}

PffftPlan::~PffftPlan() { release(); }

bool PffftPlan::create(int n, bool inPlace) {
    if (!createSetupOnly(n)) {
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(n) * 2 * sizeof(float);
    in_ = static_cast<float*>(pffft_aligned_malloc(bytes));
    out_ = inPlace ? in_ : static_cast<float*>(pffft_aligned_malloc(bytes));
    work_ = static_cast<float*>(pffft_aligned_malloc(bytes));
    // release skips null pointers, so it also cleans up when only some allocations succeeded.
    if (in_ == nullptr || out_ == nullptr || work_ == nullptr) {
        release();
        return false;
    }
    return true;
}

bool PffftPlan::createSetupOnly(int n) {
    release();
    if (!pffftSupports(n)) {
        return false;
    }
    setup_ = pffft_new_setup(n, PFFFT_COMPLEX);
    if (setup_ == nullptr) {
        return false;
    }
    size_ = n;
    return true;
}

void PffftPlan::release() {
    if (setup_ != nullptr) {
        pffft_destroy_setup(setup_);
    }
    // In an in-place plan out_ is the same pointer as in_ and must be freed once only.
    for (float* p : {in_, out_ != in_ ? out_ : nullptr, work_}) {
        if (p != nullptr) {
            pffft_aligned_free(p);
        }
    }
    // Clearing the members makes a repeated release, such as the destructor's, do nothing.
    setup_ = nullptr;
    in_ = out_ = work_ = nullptr;
    size_ = 0;
}

void PffftPlan::forwardInternal() {
    pffft_transform(setup_, in_, out_, work_, PFFFT_FORWARD);
}

void PffftPlan::forwardOrdered() {
    pffft_transform_ordered(setup_, in_, out_, work_, PFFFT_FORWARD);
}

void PffftPlan::forwardOrderedOn(float* data, float* work) {
    pffft_transform_ordered(setup_, data, data, work, PFFFT_FORWARD);
}

void PffftPlan::forwardInternalOn(float* data, float* work) {
    pffft_transform(setup_, data, data, work, PFFFT_FORWARD);
}

bool PffftPlan::internalBlocks() { return pffft_simd_size() == 4; }

void PffftPlan::backwardOrdered() {
    pffft_transform_ordered(setup_, in_, out_, work_, PFFFT_BACKWARD);
}

void PffftPlan::toInternalOrder(const float* src, float* dst) const {
    // In pffft_zreorder the backward direction means canonical to internal order; src and dst must
    // not alias.
    pffft_zreorder(setup_, src, dst, PFFFT_BACKWARD);
}

}  // namespace sdrdsp_chan
