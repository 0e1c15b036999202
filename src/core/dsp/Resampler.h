// Conversion of an int16 I/Q stream between two arbitrary sample rates: a
// polyphase interpolator over a 32-tap Kaiser-windowed sinc, tabulated at 128
// fractional phases plus one, with linear interpolation between phases.
//
// It works in single-precision float, unlike the rest of the pipeline: the
// phases it lands on are not a fixed pattern, so no integer table would do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zovizid::dsp {

class Resampler {
public:
    static constexpr std::uint32_t kTaps = 32;
    static constexpr std::uint32_t kPhases = 128;

    // Stores the rates (Hz, or any common unit) and restarts with a silent
    // history. Equal rates, or a rate that is not positive, pass through.
    void configure(double inRate, double outRate);
    // A silent history and phase 0; rates and table are kept.
    void reset();
    // Appends the resampled block to outI and outQ; returns the samples
    // appended to each. The inputs are not modified.
    std::size_t process(const std::int16_t* inI, const std::int16_t* inQ, std::size_t count,
                        std::vector<std::int16_t>& outI, std::vector<std::int16_t>& outQ);

    bool active = false;
    double inRate = 0.0;
    double outRate = 0.0;
    double step = 0.0;      // input samples per output sample
    double position = 0.0;  // next output, in input samples from the start of the history
    std::vector<float> table;  // (kPhases + 1) rows of kTaps, row-major
    std::vector<float> histI;  // the last kTaps inputs between calls
    std::vector<float> histQ;

private:
    void buildTable();

    // The history followed by the block being resampled; grows to the
    // largest block seen and is never cleared, so a call neither allocates
    // nor fills it twice.
    std::vector<float> workI_;
    std::vector<float> workQ_;
};

}  // namespace zovizid::dsp
