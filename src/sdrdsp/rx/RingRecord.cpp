#include "sdrdsp/rx/RingRecord.h"

#include <bit>

namespace sdrdsp_rx {

namespace {

// Mixes a store's run into the record's: where a run begins and ends
// decides where the DC estimate is carried from one run to the next, which
// the samples' last bits depend on.
std::uint64_t mixRun(std::uint64_t runs, std::uint64_t position, std::size_t n) {
    std::uint64_t h = runs ^ (position * 0x9e3779b97f4a7c15ull);
    h ^= (static_cast<std::uint64_t>(n) + 0x632be59bd9b4e019ull) * 0xbf58476d1ce4e5b9ull;
    return std::rotl(h, 23) * 0x94d049bb133111ebull;
}

}  // namespace

void RingRecord::skipped(std::uint64_t, std::size_t n) {
    // Samples passed over after some were stored would leave a gap in
    // what the frame is made of.
    if (n > 0 && stored_ > 0) {
        clean_ = false;
    }
}

void RingRecord::stored(std::uint64_t position, std::size_t n, bool tracked, double estimateI, double estimateQ,
                        double alpha) {
    if (n == 0) {
        return;
    }
    if (!tracked) {
        clean_ = false;
    }
    if (stored_ == 0) {
        first_ = position;
        next_ = position;
        estimateI_ = std::bit_cast<std::uint64_t>(estimateI);
        estimateQ_ = std::bit_cast<std::uint64_t>(estimateQ);
        alpha_ = std::bit_cast<std::uint64_t>(alpha);
    }
    if (position != next_) {
        clean_ = false;
    }
    next_ = position + n;
    stored_ += n;
    runs_ = mixRun(runs_, position, n);
}

bool RingRecord::key(std::size_t n, FrameKey* key) const {
    if (!clean_ || stored_ != n || next_ - first_ != n) {
        return false;
    }
    key->end = next_;
    key->size = static_cast<std::int32_t>(n);
    key->estimateI = estimateI_;
    key->estimateQ = estimateQ_;
    key->dcAlpha = alpha_;
    key->runs = runs_;
    return true;
}

}  // namespace sdrdsp_rx
