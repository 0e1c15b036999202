// Kaiser-window arithmetic and the windowed-sinc low-pass of the receiver chain.
#pragma once

#include <vector>

#include "dspmath/Kaiser.h"

namespace sdrdsp_blocks {

using dspmath::besselI0;
using dspmath::kaiserWindow;

// Kaiser's window parameter for a stop-band attenuation in dB.
double kaiserBeta(double attenuationDb);

// Odd tap-count estimate (at least 5) for an attenuation in dB and a transition
// width as a fraction of the sample rate (floored at 1e-6).
int kaiserTapCount(double attenuationDb, double transition);

// n taps of a Kaiser-windowed sinc with the cutoff in cycles per sample, scaled
// so that they sum to 1 (unit gain at 0 Hz). n = 0 or a cutoff at 0 gives no
// taps; n must not be negative.
std::vector<float> designKaiserLowpass(int n, double cutoff, double attenuationDb);

}  // namespace sdrdsp_blocks
