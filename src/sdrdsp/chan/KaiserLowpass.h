// Kaiser-windowed sinc low-pass design: the filter bank's prototypes.
#pragma once

#include "sdrdsp/blocks/KaiserDesign.h"

#include <vector>

namespace sdrdsp_chan {

// Kaiser's window parameter, its Bessel function and the window, shared
// with the other designs.
using sdrdsp_blocks::besselI0;
using sdrdsp_blocks::kaiserBeta;
using sdrdsp_blocks::kaiserWindow;

// Odd-length low-pass (an even request gets one tap more) with the cutoff
// half-way between the pass and stop edges, normalised to unit gain at 0 Hz.
// A request for 0 or 1 taps gives the single tap 1; a negative tap count, a
// rate that is not above 0 or a cutoff at 0 Hz gives nothing.
std::vector<float> designKaiserLowpass(int taps, double rateHz, double passHz, double stopHz,
                                       double attenuationDb);

}  // namespace sdrdsp_chan
