#include "sdrdsp/rx/FrameShare.h"

#include <cstring>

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
    next_ = (next_ + 1) % kEntries;
    entry.used = false;
    entry.powers.resize(n);
    entry.key = key;
    entry.used = true;
    return entry.powers.data();
}

std::shared_ptr<GridRing> FrameShare::claimGrid(const GridStart& start, bool* leading) {
    for (const std::shared_ptr<GridRing>& grid : grids_) {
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

namespace {

typedef float Floats __attribute__((vector_size(16)));
typedef int Ints __attribute__((vector_size(16)));

}  // namespace

// The operations of foldPowers after its powers, in the same order and
// width, so that both give the same floats.
void foldPowerAverage(const float* power, std::size_t count, float weight, float* average) {
    foldPowerAverageFrom(power, count, weight, average, average);
}

void foldPowerAverageFrom(const float* power, std::size_t count, float weight, const float* previous,
                          float* average) {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        Floats p, avg;
        std::memcpy(&p, power + k, sizeof p);
        std::memcpy(&avg, previous + k, sizeof avg);
        const Ints empty = avg < 0.0f;
        const Floats next = empty ? p : avg + (p - avg) * weight;
        std::memcpy(average + k, &next, sizeof next);
    }
    for (; k < count; ++k) {
        const float p = power[k];
        const float avg = previous[k];
        average[k] = avg < 0.0f ? p : avg + (p - avg) * weight;
    }
}

}  // namespace sdrdsp_rx
