// Windowed-sinc low-pass whose length follows from the transition width.
#pragma once

#include <vector>

namespace sdrdsp_fm {

// Cutoff and transition in cycles per sample; Blackman (true) or Hamming
// window; taps scaled to unit gain at 0 Hz. The length is odd and at least 9;
// transitions below 1e-4 give the longest designs (55001 or 33001 taps).
std::vector<float> designWindowedLowpass(bool blackman, double cutoff, double transition);

}  // namespace sdrdsp_fm
