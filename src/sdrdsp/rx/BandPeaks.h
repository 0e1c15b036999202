// The strongest carriers of the band in the averaged power spectrum, for the
// tone scan.
#pragma once

#include "sdrdsp/tones/ToneScan.h"

#include <vector>

namespace sdrdsp_rx {

// band: the 2b + 1 averaged powers of bins -b..b in frequency order; floor:
// the noise floor. Peaks at 10 times the floor, highest in ±3 kHz, refined to
// the power-weighted centre within ±4 kHz, strongest first, at most eight and
// none within 8 kHz of a stronger one; levels in dB above the floor.
std::vector<sdrdsp_tones::ToneScan::Carrier> findBandPeaks(const std::vector<double>& band, int b, double binHz,
                                                           double floor);

}  // namespace sdrdsp_rx
