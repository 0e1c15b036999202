// Sizes whose only prime factors are 2, 3 and 5: the only sizes the bank,
// its taps and the channelizer transform.
#pragma once

#include <cstdint>

namespace sdrdsp_chan {

// True when n > 0 and 2, 3 and 5 divided out completely leave 1.
bool isSmooth235(std::int64_t n);
bool isSmooth235(std::int32_t n);

// The largest 2/3/5-smooth value not above floor(a / b), counting down to 1;
// a start at or below 0 (or one that is not a number) gives 1.
std::int64_t largestSmoothFactor(double a, double b);

}  // namespace sdrdsp_chan
