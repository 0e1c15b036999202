// One-pole DC blocker y = x - x[-1] + R·y[-1], in place.
#pragma once

#include <cstddef>

namespace sdrdsp_fm {

class DcBlocker {
public:
    // R = 1 - 2π·corner/rate (the rate divides only when above 1), at least 0.
    void configure(double rate, double cornerHz);
    // Clears a non-finite state at the end of the block.
    void process(float* x, std::size_t n);

    float pole = 0.0f;
    float previousInput = 0.0f;
    float previousOutput = 0.0f;
};

}  // namespace sdrdsp_fm
