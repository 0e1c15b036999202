/*
 * Computes a block's DC track on demand and keeps it: begin only records the block, and dcTrack
 * does the work when the rate differs from the last one made.
 */
#include "server/spectrum/BlockConditioning.h"

#include "sdrdsp/rx/ReceiverApi.h"

namespace sarv {

BlockConditioning::BlockConditioning()
    : track_(sdrdsp_rx_dc_track_create()), share_(sdrdsp_rx_frame_share_create()) {}

BlockConditioning::~BlockConditioning() {
    sdrdsp_rx_frame_share_destroy(share_);
    sdrdsp_rx_dc_track_destroy(track_);
}

void BlockConditioning::begin(const int16_t* i, const int16_t* q, int count, uint64_t position) {
    position_ = position;
    i_ = i;
    q_ = q;
    count_ = count;
    trackRate_ = 0.0;
}

const sdrdsp_rx_dc_track* BlockConditioning::dcTrack(double rateHz) {
    // The negated comparison also turns away a NaN rate.
    if (track_ == nullptr || i_ == nullptr || !(rateHz > 0.0)) return nullptr;
    if (trackRate_ == rateHz) return track_;
    if (sdrdsp_rx_dc_track_process(track_, i_, q_, count_, rateHz) != 0) return nullptr;
    // Recorded only on success, so a failed rate is tried again at the next call.
    trackRate_ = rateHz;
    ++made_;
    return track_;
}

uint64_t BlockConditioning::framesShared() const {
    return sdrdsp_rx_frame_share_hits(share_);
}

}  // namespace sarv
