// Shift of an averaged power spectrum by whole bins, in display order.
#pragma once

#include <vector>

namespace sdrdsp_rx {

// average holds FFT bins (bin k at k·fs/N, the upper half negative); display
// bin d is FFT bin (d + N/2) mod N. After the shift display bin d holds the old
// display bin d + s, and bins without a source are empty (-1). Needs |s| < N.
void shiftDisplayBins(std::vector<float>& average, long s);

}  // namespace sdrdsp_rx
