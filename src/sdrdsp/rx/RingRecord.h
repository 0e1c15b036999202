// What a spectrum engine's ring holds towards its coming frame: the stream
// positions of the samples stored since the last frame, and how they were
// corrected. The frame's powers can be shared (FrameShare) only when the
// ring holds exactly the frame's N samples, stored one run after another,
// each corrected from its block's DC track.
#pragma once

#include "sdrdsp/rx/FrameShare.h"

#include <cstddef>
#include <cstdint>

namespace sdrdsp_rx {

class RingRecord {
public:
    // A new frame's samples begin with the next store.
    void clear() {
        const FrameShare* share = share_;
        *this = RingRecord{};
        share_ = share;
    }
    // Samples at position.. passed over without being stored.
    void skipped(std::uint64_t position, std::size_t n);
    // Samples at position.. stored, corrected from the block's track or not,
    // from the DC estimate (I, Q) at the first of them, at the coefficient alpha.
    void stored(std::uint64_t position, std::size_t n, bool tracked, double estimateI, double estimateQ,
                double alpha);
    // Samples that reach the ring in a way the record cannot follow.
    void lose() { clean_ = false; }
    // The samples that follow come through this share, whose stream the
    // positions count: samples of another stream already in the ring cannot
    // be told apart from its by position.
    void feedThrough(const FrameShare* share) {
        if (share != share_ && stored_ > 0) {
            clean_ = false;
        }
        share_ = share;
    }
    bool empty() const { return stored_ == 0; }

    // The key of a frame of n samples that ends with the last store, when
    // the ring holds exactly those; false when it holds anything else.
    bool key(std::size_t n, FrameKey* key) const;

private:
    const FrameShare* share_ = nullptr;  // the stream the positions count
    bool clean_ = true;
    std::uint64_t first_ = 0;   // position of the first stored sample
    std::uint64_t next_ = 0;    // position just past the last stored
    std::uint64_t stored_ = 0;  // samples stored
    std::uint64_t estimateI_ = 0;
    std::uint64_t estimateQ_ = 0;
    std::uint64_t alpha_ = 0;
    std::uint64_t runs_ = 0;
};

}  // namespace sdrdsp_rx
