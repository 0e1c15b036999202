/*
 * Low-passes I/Q in place, designing taps only when setBandwidth sees a new value; init supplies
 * the rate and must come first.
 */
#include "sdrdsp/fm/SwitchedLowpass.h"

#include "sdrdsp/fm/WindowedLowpass.h"

namespace sdrdsp_fm {

void SwitchedLowpass::init(double rate) {
    rateHz = rate;
    bandwidthHz = -1.0;
    changes = 0;
    enabled = false;
}

void SwitchedLowpass::setBandwidth(double hz) {
    if (hz == bandwidthHz) {
        return;
    }
    ++changes;
    bandwidthHz = hz;
    if (!(rateHz > 0.0) || !(hz > 0.0) || hz >= 0.8 * rateHz) {
        enabled = false;
        return;
    }
    // Half the two-sided width in cycles per sample: 100000 at rate 200000 gives 0.25.
    const double fc = hz / 2 / rateHz;
    filter_.init(designWindowedLowpass(false, fc, 0.25 * fc), {}, 1);
    enabled = true;
}

void SwitchedLowpass::process(float* i, float* q, std::size_t n) {
    if (enabled && n > 0) {
        filter_.process(i, q, n, i, q);
    }
}

}  // namespace sdrdsp_fm
