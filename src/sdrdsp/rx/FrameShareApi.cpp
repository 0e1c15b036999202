// The frame share's handle functions.
#include "sdrdsp/rx/FrameShare.h"
#include "sdrdsp/rx/HandleCall.h"
#include "sdrdsp/rx/Receiver.h"
#include "sdrdsp/rx/ReceiverApi.h"

#include <new>

using sdrdsp_rx::FrameShare;
using sdrdsp_rx::Receiver;
using sdrdsp_rx::handle::guarded;

extern "C" {

// Gives null rather than an exception when there is no memory for the object.
sdrdsp_rx_frame_share* sdrdsp_rx_frame_share_create(void) {
    return reinterpret_cast<sdrdsp_rx_frame_share*>(new (std::nothrow) FrameShare());
}

// Null is allowed, as delete ignores it. Grid rings still held by engines outlive the share
// through their shared pointers.
void sdrdsp_rx_frame_share_destroy(sdrdsp_rx_frame_share* share) {
    delete reinterpret_cast<FrameShare*>(share);
}

uint64_t sdrdsp_rx_frame_share_hits(const sdrdsp_rx_frame_share* share) {
    return share != nullptr ? reinterpret_cast<const FrameShare*>(share)->hits() : 0;
}

uint64_t sdrdsp_rx_frame_share_samples_followed(const sdrdsp_rx_frame_share* share) {
    return share != nullptr ? reinterpret_cast<const FrameShare*>(share)->samplesFollowed() : 0;
}

// Returns -1 for a null engine or when the feed throws; a null track or share is passed on as it
// is.
int sdrdsp_rx_feed_iq16_shared(sdrdsp_rx_engine* rx, const int16_t* i, const int16_t* q, int count,
                               const sdrdsp_rx_dc_track* track, uint64_t position, sdrdsp_rx_frame_share* share) {
    // The C struct is read in place, so it and DcTrack must keep the same layout.
    const auto* t = reinterpret_cast<const sdrdsp_rx::DcTrack*>(track);
    auto* s = reinterpret_cast<FrameShare*>(share);
    return guarded(rx, -1, [&](Receiver& r) { return r.feedIq16Shared(i, q, count, t, position, s); });
}

}  // extern "C"
