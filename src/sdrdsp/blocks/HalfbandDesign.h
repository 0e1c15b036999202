// Half-band filter designs for the zoom cascade and their response.
#pragma once

#include <vector>

namespace sdrdsp_blocks {

// One side of a symmetric half-band filter of 4n-1 points: element i is the tap
// 2n-1-2i samples from the centre (outermost first). The centre tap 0.5 is
// implied; the even-distance taps are zero and not stored.
struct HalfbandTaps {
    std::vector<float> taps;

    // |H(f)| of the whole filter, f in cycles per input sample; 0.5 when empty.
    double responseAt(double f) const;
};

// Kaiser-windowed sinc with max(n, 1) side taps for the attenuation, scaled so
// that the side taps sum to 0.25 (unit gain at 0 Hz).
HalfbandTaps designHalfband(int n, double attenuationDb);

// Maximally flat design with max(n, 1) side taps: half the Lagrange weights of
// the odd nodes for interpolating at 0.
HalfbandTaps designLagrangeHalfband(int n);

}  // namespace sdrdsp_blocks
