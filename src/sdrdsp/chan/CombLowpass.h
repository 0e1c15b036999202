// Comb-compensated low-pass by frequency sampling: one channel of a comb of
// channels 10500 Hz apart whose raised-cosine edges, divided by the summed
// power of the channel and its neighbours, add up flat.
#pragma once

#include <vector>

namespace sdrdsp_chan {

// The target response at f Hz (sampled every 5 Hz from 0 to 8400 Hz).
double combTarget(double hz);

// Odd-length design (an even request gets one tap more), Kaiser-windowed with
// beta, normalised to unit gain at 0 Hz. A negative tap count or a rate that
// is not above 0 gives nothing.
std::vector<float> designCombLowpass(int taps, double rateHz, double beta);

}  // namespace sdrdsp_chan
