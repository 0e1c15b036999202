// Where a spectrum fed through a frame share starts: on the stream's frame
// grid, so that the frames of engines started at different moments fall on
// the same samples.
#include "sdrdsp/rx/Receiver.h"

#include <cmath>

namespace sdrdsp_rx {

std::size_t Receiver::frameGridStart(std::uint64_t position, std::size_t count) {
    if (spectrum_.generation() == gridGeneration_) {
        return 0;
    }
    const double period = spectrum_.fps > 0.0f ? inputRate_ / static_cast<double>(spectrum_.fps) : 0.0;
    const bool onGrid = period >= static_cast<double>(spectrum_.size()) && period == std::floor(period) &&
                        period < 1e15 && spectrum_.untouched();
    std::size_t first = 0;
    if (onGrid) {
        const std::uint64_t p = static_cast<std::uint64_t>(period);
        const std::uint64_t ahead = (p - position % p) % p;
        // The grid's next point lies beyond this block: the spectrum waits
        // for it, fed nothing.
        if (ahead >= count) {
            return count;
        }
        first = static_cast<std::size_t>(ahead);
    }
    gridGeneration_ = spectrum_.generation();
    spectrum_.alignRing(position + first);
    return first;
}

}  // namespace sdrdsp_rx
