/*
 * Moves spectrum bins by way of a copy in display order, because shifting in place would overwrite
 * bins still to be read.
 */
#include "sdrdsp/rx/DisplayShift.h"

namespace sdrdsp_rx {

void shiftDisplayBins(std::vector<float>& average, long s) {
    const long n = static_cast<long>(average.size());
    if (s == 0 || n == 0) {
        return;
    }
    const long half = n / 2;
    std::vector<float> display(static_cast<std::size_t>(n));
    for (long d = 0; d < n; ++d) {
        display[static_cast<std::size_t>(d)] = average[static_cast<std::size_t>((d + half) % n)];
    }
    // With n = 4 and s = 1, display bin 0 takes old bin 1 and bin 3 becomes -1.
    for (long d = 0; d < n; ++d) {
        const long src = d + s;
        average[static_cast<std::size_t>((d + half) % n)] =
            (src >= 0 && src < n) ? display[static_cast<std::size_t>(src)] : -1.0f;
    }
}

}  // namespace sdrdsp_rx
