// 2:1 half-band decimator stage for I and Q.
#pragma once

#include "sdrdsp/blocks/HalfbandDesign.h"

#include <cstddef>
#include <vector>

namespace sdrdsp_blocks {

// The work buffers hold a history of 4n-2 samples followed by the block being
// processed, so a caller (or the stage before) writes straight after the
// history through inputI/inputQ and no copy is made.
class HalfbandDecimator {
public:
    // Installs the taps (an empty set becomes the single tap 0.25) and resets.
    void setTaps(const HalfbandTaps& taps);

    // Zero history, phase 1; the taps stay.
    void reset();

    // Room for count samples after the history; the write positions.
    float* inputI(std::size_t count);
    float* inputQ(std::size_t count);

    // Decimates the count samples written at the input positions; returns the
    // outputs written (about count/2, an odd sample carried by the phase).
    std::size_t process(std::size_t count, float* outI, float* outQ);

    // Copies the inputs in and runs process.
    std::size_t feed(const float* inI, const float* inQ, std::size_t count, float* outI, float* outQ);

    int tapCount() const { return tapCount_; }
    int phase() const { return phase_; }

private:
    std::size_t historyLength() const { return static_cast<std::size_t>(4 * tapCount_ - 2); }
    void grow(std::size_t count);
    void filter(const float* buffer, std::size_t phase, std::size_t outputs, float* out);

    int tapCount_ = 1;
    HalfbandTaps taps_{{0.25f}};
    int phase_ = 1;
    std::vector<float> bufI_;
    std::vector<float> bufQ_;
    // The two parities of the buffer being filtered.
    std::vector<float> even_;
    std::vector<float> odd_;
};

}  // namespace sdrdsp_blocks
