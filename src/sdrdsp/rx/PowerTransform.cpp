#include "sdrdsp/rx/PowerTransform.h"

#include "sdrdsp/rx/FrameKernels.h"

#include <algorithm>

namespace sdrdsp_rx {

void PowerTransform::plan(int n) {
    size_ = n;
    buffer_ = SimdComplexVector{};
    fallback_.init(0);
    pffft_.release();
    made_ = false;
    pffftTakes_ = n > 0 && (n & (n - 1)) == 0 && sdrdsp_chan::pffftSupports(n);
}

void PowerTransform::make() {
    if (made_) {
        return;
    }
    made_ = true;
    const int n = size_;
    // The work area is lent by the thread that runs the transforms (the
    // spectra of many pages run on one, and each would otherwise keep a
    // work area of its own), or made on the first transform without one.
    if (pffftTakes_ && pffft_.createSetupOnly(n)) {
        return;
    }
    pffft_.release();
    fallback_.init(n);
}

std::complex<float>* PowerTransform::input() {
    if (buffer_.size() != static_cast<std::size_t>(size_ > 0 ? size_ : 0)) {
        buffer_.assign(static_cast<std::size_t>(size_ > 0 ? size_ : 0), {0.0f, 0.0f});
    }
    return buffer_.data();
}

float* PowerTransform::work() {
    TransformWork& area = lent_ != nullptr ? *lent_ : own_;
    return area.floats(static_cast<std::size_t>(size_));
}

void PowerTransform::runOn(std::complex<float>* data) {
    make();
    if (pffft_.ready()) {
        pffft_.forwardOrderedOn(reinterpret_cast<float*>(data), work());
        return;
    }
    fallback_.transform(data);
}

// PFFFT's vector build puts its bins in order in a pass of its own; the
// powers need no order but the average's, so they are folded from the blocks
// where the transform leaves them.
void PowerTransform::foldPowersOn(std::complex<float>* data, float scale, float weight, const float* previous,
                                  float* average, float* power) {
    const std::size_t n = static_cast<std::size_t>(size_);
    make();
    if (pffft_.ready() && sdrdsp_chan::PffftPlan::internalBlocks()) {
        float* floats = reinterpret_cast<float*>(data);
        pffft_.forwardInternalOn(floats, work());
        foldPowersBlockedFrom(floats, n, scale, weight, previous, average, power);
        return;
    }
    runOn(data);
    if (previous != average) {
        std::copy(previous, previous + n, average);
    }
    foldPowers(data, n, scale, weight, average, power);
}

}  // namespace sdrdsp_rx
