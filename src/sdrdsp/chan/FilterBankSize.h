// The forward size of a filter bank for an input rate, a slot rate and a
// wanted bin width.
#pragma once

namespace sdrdsp_chan {

// The smallest multiple of 16 from ceil(input / resolution) that PFFFT takes
// and that gives a slot of a whole number of bins, a multiple of 4, at least
// 8 and 2/3/5-smooth; 0 when none up to 16·(d + 16) or 262144 fits, or when
// a rate is not above 0.
int chooseFilterBankFftSize(double inputRateHz, double slotRateHz, double resolutionHz);

}  // namespace sdrdsp_chan
