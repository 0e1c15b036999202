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
#include <memory>
#include <utility>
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

// How a frame's samples begin to be stored: engines whose frames begin
// alike (the same first sample, ring slot and DC estimate, on the same
// schedule) store the same samples, corrected alike, run for run.
struct GridStart {
    std::uint64_t position = 0;   // stream position of the first sample stored
    std::int32_t size = 0;        // N
    std::uint32_t ringStart = 0;  // the ring index it goes to
    std::uint64_t estimateI = 0;  // the DC estimate's bits there
    std::uint64_t estimateQ = 0;
    std::uint64_t dcAlpha = 0;
    std::uint64_t counted = 0;  // the schedule's samples counted towards the frame, its bits
    std::uint64_t period = 0;   // and its period, its bits

    bool operator==(const GridStart&) const = default;
};

// One frame's samples as the first engine to store them (the leader) laid
// them in its ring, kept for the engines whose frames begin alike (the
// followers), which store none of their own while each of their runs is
// one the leader stored. A follower that departs copies what it followed
// into its own ring and goes on alone; held through a shared pointer by
// the engines that lead or follow it, so the samples stay until the last
// of them is done, whatever becomes of the share.
struct GridRing {
    GridStart start;
    SimdComplexVector samples;  // N slots, laid as the leader's ring
    std::vector<std::pair<std::uint64_t, std::size_t>> runs;  // (position, count) in the order stored
};

class FrameShare {
public:
    static constexpr std::size_t kEntries = 8;
    static constexpr std::size_t kGridRings = 4;

    // The powers of a frame with this key, or null.
    const float* find(const FrameKey& key);
    // Room for the n powers of a frame with this key, which the caller
    // writes at once (before any other call); replaces the oldest entry.
    float* fill(const FrameKey& key, std::size_t n);

    std::uint64_t hits() const { return hits_; }

    // The ring of a frame beginning at start: one a leader is filling with
    // a frame that begins alike (*leading false), or a fresh one for the
    // caller to lead (*leading true); null when every ring is held.
    std::shared_ptr<GridRing> claimGrid(const GridStart& start, bool* leading);
    // Samples stored instead of copied so far: followers' runs.
    std::uint64_t samplesFollowed() const { return followed_; }
    void countFollowed(std::size_t n) { followed_ += n; }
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
    std::array<std::shared_ptr<GridRing>, kGridRings> grids_;
    std::uint64_t followed_ = 0;
};

}  // namespace sdrdsp_rx
