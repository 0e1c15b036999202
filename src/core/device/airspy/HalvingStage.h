// Halving of an int16 I/Q stream's rate with the 47-tap half-band kernel the
// converter uses: one output for every second input, integer only. Every
// second tap of a half-band kernel is zero, but the kernel is run as 48
// contiguous 16-bit taps (the last one zero) so that the dot product needs no
// gathering of even samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zovizid::device::airspy {

class HalvingStage {
public:
    static constexpr size_t kTaps = 48;

    HalvingStage();
    // A silent history; the next output is centred on an even input.
    void reset();
    // At most count / 2 + 1 outputs for count inputs.
    static constexpr size_t maxOutputs(size_t count) { return count / 2 + 1; }
    // Writes count / 2 outputs, give or take one (an odd input waits for its
    // partner), to outI and outQ, which hold maxOutputs(count); returns how
    // many.
    size_t process(const int16_t* inI, const int16_t* inQ, size_t count, int16_t* outI, int16_t* outQ);

private:
    // Inputs still needed by a later output, then the block; grows to the
    // largest block seen.
    std::vector<int16_t> bufI_, bufQ_;
    size_t held_ = 0;
    // A plane's even and odd inputs apart, for the vector filter.
    std::vector<int16_t> even_, odd_;
};

}  // namespace zovizid::device::airspy
