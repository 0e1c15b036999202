// RMS level in a narrow band: five identical resonators (Q = 8) in series.
#pragma once

#include <cstddef>

namespace sdrdsp_fm {

class BandpassMeter {
public:
    static constexpr int kSections = 5;

    // Enabled above 44 kHz; a disabled meter keeps its old coefficients.
    void configure(double rate, double centreHz);
    // State and level 0.
    void reset();
    void process(const float* x, std::size_t n, bool measure);
    // Takes the block's output energy: clears a non-finite state, then moves
    // the level (fast up, slow down) when measuring.
    void update(std::size_t n, bool measure, double energy);
    // Four meters side by side, measuring; the same readings as four process
    // calls.
    static void processFour(BandpassMeter* meters[4], const float* const inputs[4], std::size_t n);

    bool enabled = false;
    float b0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    // Per section: the last two inputs, then the last two outputs.
    struct Section {
        float u1 = 0.0f, u2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    } sections[kSections];
    float level = 0.0f;  // the reading
};

}  // namespace sdrdsp_fm
