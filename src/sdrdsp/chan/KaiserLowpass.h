// Kaiser-windowed sinc low-pass design: the filter bank's prototypes.
#pragma once

#include "sdrdsp/blocks/KaiserDesign.h"

#include <vector>

namespace sdrdsp_chan {

// Kaiser's window parameter, shared with the other designs.
using sdrdsp_blocks::kaiserBeta;

// Zeroth-order modified Bessel function of the first kind, by its series:
// stops once a term falls below 1e-12 of the sum, after at most k = 49.
double besselI0(double x);

// Odd-length low-pass (an even request gets one tap more) with the cutoff
// half-way between the pass and stop edges, normalised to unit gain at 0 Hz.
// A request for 0 or 1 taps gives the single tap 1; a negative tap count, a
// rate that is not above 0 or a cutoff at 0 Hz gives nothing.
std::vector<float> designKaiserLowpass(int taps, double rateHz, double passHz, double stopHz,
                                       double attenuationDb);

}  // namespace sdrdsp_chan
