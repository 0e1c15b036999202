/*
 * Recent frame powers sit in a few slots reused in turn, and sample rings are lent out by
 * reference count, so engines whose keys or starts match reuse one another's work.
 */
#include "sdrdsp/rx/FrameShare.h"

namespace sdrdsp_rx {

const float* FrameShare::find(const FrameKey& key) {
    for (const Entry& entry : entries_) {
        if (entry.used && entry.key == key) {
            ++hits_;
            return entry.powers.data();
        }
    }
    return nullptr;
}

float* FrameShare::fill(const FrameKey& key, std::size_t n) {
    Entry& entry = entries_[next_];
    // The slots turn over oldest first, so the ninth fill takes the first one again and a pointer
    // from find or fill into it no longer holds the old frame.
    next_ = (next_ + 1) % kEntries;
    entry.powers.resize(n);
    entry.key = key;
    entry.used = true;
    return entry.powers.data();
}

std::shared_ptr<GridRing> FrameShare::claimGrid(const GridStart& start, bool* leading) {
    for (const std::shared_ptr<GridRing>& grid : grids_) {
        // A count above 1 means an engine holds the ring besides this array.
        if (grid != nullptr && grid.use_count() > 1 && grid->start == start) {
            *leading = false;
            return grid;
        }
    }
    // A ring nobody holds any more (only this share), or a new one.
    for (std::shared_ptr<GridRing>& grid : grids_) {
        if (grid == nullptr) {
            grid = std::make_shared<GridRing>();
        } else if (grid.use_count() > 1) {
            continue;
        }
        grid->start = start;
        grid->samples.resize(static_cast<std::size_t>(start.size));
        grid->runs.clear();
        *leading = true;
        return grid;
    }
    return nullptr;
}

}  // namespace sdrdsp_rx
