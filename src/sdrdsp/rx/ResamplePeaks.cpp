// Fits a row of spectrum values to a display width.
#include "sdrdsp/rx/ReceiverApi.h"

#include <algorithm>
#include <cmath>

extern "C" void sdrdsp_rx_resample_peaks(const float* src, int n, float* dst, int w) {
    if (src == nullptr || dst == nullptr || w <= 0 || n < 1) {
        return;
    }
    if (n > w) {
        // Shrinking keeps each group's peak, so narrow carriers stay visible.
        for (int i = 0; i < w; ++i) {
            const long first = static_cast<long>(i) * n / w;
            const long end = std::max(static_cast<long>(i + 1) * n / w, first + 1);
            dst[i] = *std::max_element(src + first, src + end);
        }
        return;
    }
    if (w == 1) {
        dst[0] = src[0];
        return;
    }
    for (int i = 0; i < w; ++i) {
        const double x = static_cast<double>(i) * (n - 1) / (w - 1);
        const int k = static_cast<int>(std::floor(x));
        dst[i] = k < n - 1 ? static_cast<float>(src[k] + (x - k) * (src[k + 1] - src[k])) : src[n - 1];
    }
}
