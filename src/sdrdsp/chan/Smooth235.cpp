/*
 * Tests a size by dividing out 2, 3 and 5, and finds the nearest such size at or below a ratio by
 * stepping down from its floor.
 */
#include "sdrdsp/chan/Smooth235.h"

#include <cmath>
#include <initializer_list>

namespace sdrdsp_chan {

bool isSmooth235(std::int64_t n) {
    if (n <= 0) {
        return false;
    }
    for (std::int64_t p : {2, 3, 5}) {
        while (n % p == 0) {
            n /= p;
        }
    }
    return n == 1;
}

bool isSmooth235(std::int32_t n) {
    return isSmooth235(static_cast<std::int64_t>(n));
}

std::int64_t largestSmoothFactor(double a, double b) {
    const double start = std::floor(a / b);
    // Beyond 2^62 the count-down would not fit; nothing sensible asks for it.
    if (!(start >= 1.0) || start > 4.0e18) {
        return 1;
    }
    // With a / b = 7.9 this starts at 7, which the test rejects, and returns 6.
    for (auto n = static_cast<std::int64_t>(start); n > 1; --n) {
        if (isSmooth235(n)) {
            return n;
        }
    }
    return 1;
}

}  // namespace sdrdsp_chan
