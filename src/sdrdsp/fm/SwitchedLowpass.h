// I/Q low-pass that is designed only when its bandwidth changes and switches
// itself off when the bandwidth is not narrower than the signal.
#pragma once

#include "sdrdsp/blocks/DecimatingFir.h"

#include <cstddef>
#include <cstdint>

namespace sdrdsp_fm {

class SwitchedLowpass {
public:
    void init(double rate);
    // Two-sided bandwidth in Hz; off when not positive or at least 0.8 × rate.
    void setBandwidth(double hz);
    // In place when enabled.
    void process(float* i, float* q, std::size_t n);

    double rateHz = 0.0;
    double bandwidthHz = -1.0;
    std::int32_t changes = 0;
    bool enabled = false;

private:
    sdrdsp_blocks::DecimatingFir filter_;
};

}  // namespace sdrdsp_fm
