/*
 * Removes the constant part of a signal block by block, carrying the last input and output over so
 * that block borders leave no step.
 */
#include "sdrdsp/fm/DcBlocker.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_fm {

void DcBlocker::configure(double rate, double cornerHz) {
    double w = 2 * std::numbers::pi * cornerHz;
    if (rate > 1.0) {
        w /= rate;
    }
    const double r = 1.0 - w;
    pole = r > 0.0 ? static_cast<float>(r) : 0.0f;
    previousInput = 0.0f;
    previousOutput = 0.0f;
}

void DcBlocker::process(float* x, std::size_t n) {
    float xi = previousInput;
    float yo = previousOutput;
    for (std::size_t k = 0; k < n; ++k) {
        const float in = x[k];
        yo = in - xi + pole * yo;
        xi = in;
        x[k] = yo;
    }
    // Without this, a NaN output would feed back through the pole into every later block.
    if (!std::isfinite(xi) || !std::isfinite(yo)) {
        xi = 0.0f;
        yo = 0.0f;
    }
    previousInput = xi;
    previousOutput = yo;
}

}  // namespace sdrdsp_fm
