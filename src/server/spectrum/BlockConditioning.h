// One tuner block's input conditioning, worked out once for all the
// spectra fed that block: the DC estimate's course through it (the engine's
// DC removal, which each spectrum would otherwise run over every sample),
// computed at the first spectrum that asks for it and kept for the others.
//
// Threads: one at a time (the thread that hands the block to the spectra).
#pragma once

#include <cstdint>

struct sdrdsp_rx_dc_track;

namespace sarv {

class BlockConditioning {
public:
    BlockConditioning();
    ~BlockConditioning();
    BlockConditioning(const BlockConditioning&) = delete;
    BlockConditioning& operator=(const BlockConditioning&) = delete;

    // A new block; nothing is worked out until asked. The arrays must stay
    // until the next begin.
    void begin(const int16_t* i, const int16_t* q, int count);
    // The block's DC course at rateHz; null when there is none to give (no
    // rate, or the track could not be made): the spectrum then runs its own.
    const sdrdsp_rx_dc_track* dcTrack(double rateHz);
    // How many times the course was worked out since construction.
    uint64_t tracksMade() const { return made_; }

private:
    sdrdsp_rx_dc_track* track_;
    const int16_t* i_ = nullptr;
    const int16_t* q_ = nullptr;
    int count_ = 0;
    double trackRate_ = 0.0;  // the rate of the track made for this block; 0 none yet
    uint64_t made_ = 0;
};

}  // namespace sarv
