/*
 * Steps through the multiples of 16 from the smallest size that is fine enough for the wanted bin
 * width, and returns the first one that pffftSupports and slotBinsFit both accept.
 */
#include "sdrdsp/chan/FilterBankSize.h"

#include "sdrdsp/chan/PffftPlan.h"
#include "sdrdsp/chan/Smooth235.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sdrdsp_chan {
namespace {

bool slotBinsFit(int n, double inputRateHz, double slotRateHz) {
    const double m = n * slotRateHz / inputRateHz;
    const double whole = std::round(m);
    // The tolerance absorbs rounding in the division. At 1024000 Hz in and 16000 Hz per slot, n =
    // 1024 gives 16 bins and passes.
    if (std::fabs(m - whole) > 1e-9 || whole < 8.0) {
        return false;
    }
    const auto bins = static_cast<std::int64_t>(whole);
    return bins % 4 == 0 && isSmooth235(bins);
}

}  // namespace

int chooseFilterBankFftSize(double inputRateHz, double slotRateHz, double resolutionHz) {
    // Written as negated comparisons so that NaN is refused too.
    if (!(inputRateHz > 0.0) || !(slotRateHz > 0.0) || !(resolutionHz > 0.0)) {
        return 0;
    }
    const double ratio = std::ceil(inputRateHz / resolutionHz);
    // Past the largest size there is nothing to search (and the count would
    // not fit an int).
    if (!(ratio <= kMaxPffftSize)) {
        return 0;
    }
    const auto d = static_cast<std::int64_t>(ratio);
    // Rounds d up to a multiple of 16: 100 becomes 112.
    const std::int64_t first = std::max<std::int64_t>(16, (d + 15) / 16 * 16);
    const std::int64_t last = std::min<std::int64_t>(16 * (d + 16), kMaxPffftSize);
    for (std::int64_t n = first; n <= last; n += 16) {
        const int size = static_cast<int>(n);
        if (pffftSupports(size) && slotBinsFit(size, inputRateHz, slotRateHz)) {
            return size;
        }
    }
    return 0;
}

}  // namespace sdrdsp_chan
