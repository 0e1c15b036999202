#include "sdrdsp/rx/PowerTransform.h"

#include <algorithm>

namespace sdrdsp_rx {

void PowerTransform::plan(int n) {
    size_ = n;
    fallbackData_.clear();
    fallback_.init(0);
    const bool powerOfTwo = n > 0 && (n & (n - 1)) == 0;
    // In place: the windowed input is not needed once transformed. The work
    // area is the caller's stack (at most 512 KiB, for the zoom's 65536
    // points): the spectra of many pages run on one thread, and each would
    // otherwise keep a work area of its own.
    if (powerOfTwo && pffft_.create(n, true, true)) {
        std::fill_n(pffft_.in(), 2 * static_cast<std::size_t>(n), 0.0f);
        in_ = reinterpret_cast<std::complex<float>*>(pffft_.in());
        out_ = reinterpret_cast<std::complex<float>*>(pffft_.out());
        return;
    }
    pffft_.release();
    fallback_.init(n);
    fallbackData_.assign(static_cast<std::size_t>(n > 0 ? n : 0), {0.0f, 0.0f});
    in_ = fallbackData_.data();
    out_ = fallbackData_.data();
}

void PowerTransform::run() {
    if (pffft_.ready()) {
        pffft_.forwardOrdered();
        return;
    }
    fallback_.transform(fallbackData_.data());
}

}  // namespace sdrdsp_rx
