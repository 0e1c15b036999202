// Second-order section (direct form I) and the two designers of the
// multiplex measurements.
#pragma once

namespace sdrdsp_fm {

struct Biquad {
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    // A result that is not finite zeroes the state and counts as 0.
    float run(float x) {
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        if (!(y - y == 0.0f)) {
            x1 = x2 = y1 = y2 = 0.0f;
            return 0.0f;
        }
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void clearState() { x1 = x2 = y1 = y2 = 0.0f; }
    // |H(e^jw)|², 0 when the denominator is not positive.
    double powerGainAt(double w) const;
};

// Band-pass with a 0 dB peak; all zero for a frequency outside (0, rate/2).
Biquad designBandpassBiquad(double rate, double centreHz, double q);
Biquad designLowpassBiquad(double rate, double cornerHz, double q);

}  // namespace sdrdsp_fm
