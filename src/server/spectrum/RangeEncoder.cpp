/*
 * Flushes by shifting five times: the cached byte, then low_'s four.
 */
#include "server/spectrum/RangeEncoder.h"

namespace sarv {

void RangeEncoder::finish() {
    for (int i = 0; i < 5; ++i) shiftLow();
}

}  // namespace sarv
