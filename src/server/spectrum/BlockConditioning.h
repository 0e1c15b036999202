// One tuner block's input conditioning, worked out once for all the
// spectra fed that block: the DC estimate's course through it (the engine's
// DC removal, which each spectrum would otherwise run over every sample),
// computed at the first spectrum that asks for it and kept for the others;
// and the frame powers the spectra fed the same stream share, with the
// block's position in the stream that tells their samples apart.
//
// Threads: one at a time (the thread that hands the block to the spectra).
#pragma once

#include <cstdint>

struct sdrdsp_rx_dc_track;
struct sdrdsp_rx_frame_share;

namespace sarv {

class BlockConditioning {
public:
    BlockConditioning();
    ~BlockConditioning();
    BlockConditioning(const BlockConditioning&) = delete;
    BlockConditioning& operator=(const BlockConditioning&) = delete;

    // A new block, whose sample 0 is at position of the stream (positions
    // are never reused for other samples of the conditioning's life);
    // nothing is worked out until asked. The arrays must stay until the
    // next begin.
    void begin(const int16_t* i, const int16_t* q, int count, uint64_t position);
    uint64_t position() const { return position_; }
    // The frame powers shared by the spectra this conditioning serves; null
    // when it could not be made.
    sdrdsp_rx_frame_share* frameShare() const { return share_; }
    // The block's DC course at rateHz; null when there is none to give (no
    // rate, or the track could not be made): the spectrum then runs its own.
    const sdrdsp_rx_dc_track* dcTrack(double rateHz);
    // How many times the course was worked out since construction.
    uint64_t tracksMade() const { return made_; }
    // Frames a spectrum took from the share instead of making them.
    uint64_t framesShared() const;

private:
    sdrdsp_rx_dc_track* track_;
    sdrdsp_rx_frame_share* share_;
    uint64_t position_ = 0;
    const int16_t* i_ = nullptr;
    const int16_t* q_ = nullptr;
    int count_ = 0;
    double trackRate_ = 0.0;  // the rate of the track made for this block; 0 none yet
    uint64_t made_ = 0;
};

}  // namespace sarv
