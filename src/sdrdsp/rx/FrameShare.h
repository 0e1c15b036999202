// A spectrum frame's bin powers, shared by the engines of one receiver's
// pages: engines fed the same samples, corrected from the same DC estimate,
// laid the same way in rings of the same size, make the same powers bit for
// bit, so the first engine whose frame falls there transforms its ring and
// leaves the powers here, and the others fold them into their own averages.
// An engine whose frame differs in any of these computes its own.
//
// Threads: one at a time (the thread that feeds the engines a block).
#pragma once

#include "sdrdsp/rx/PowerTransform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_rx {

// Everything a frame's powers depend on besides the transform's code.
struct FrameKey {
    std::uint64_t end = 0;        // stream position just past the frame's last sample
    std::int32_t size = 0;        // N
    std::uint32_t ringStart = 0;  // ring index of the frame's oldest sample
    std::uint64_t estimateI = 0;  // the DC estimate's bits at the frame's oldest sample
    std::uint64_t estimateQ = 0;
    std::uint64_t dcAlpha = 0;    // the DC estimate's coefficient, its bits
    std::uint64_t runs = 0;       // where the ring's stores began and ended, mixed
    bool pffft = false;           // which transform made the bins

    bool operator==(const FrameKey&) const = default;
};

class FrameShare {
public:
    static constexpr std::size_t kEntries = 8;

    // The powers of a frame with this key, or null.
    const float* find(const FrameKey& key);
    // Room for the n powers of a frame with this key, which the caller
    // writes at once (before any other call); replaces the oldest entry.
    float* fill(const FrameKey& key, std::size_t n);

    std::uint64_t hits() const { return hits_; }
    // The work area of every transform the engines fed through this share
    // run while they are fed (one thread at a time, as the share).
    TransformWork& work() { return work_; }

private:
    struct Entry {
        FrameKey key;
        bool used = false;
        std::vector<float> powers;
    };
    std::array<Entry, kEntries> entries_;
    std::size_t next_ = 0;  // the entry fill replaces next
    std::uint64_t hits_ = 0;
    TransformWork work_;
};

// average[k] = p where it is negative (an empty bin), else average[k] +
// (p − average[k]) · weight, with p = power[k]: the average foldPowers makes
// of the bins whose powers these are, float for float.
void foldPowerAverage(const float* power, std::size_t count, float weight, float* average);

}  // namespace sdrdsp_rx
