// Complex FFT of any 2/3/5-smooth size: a Stockham autosort transform in
// float, used for every size PFFFT cannot take.
#pragma once

#include <cstdint>
#include <vector>

namespace sdrdsp_chan {

class MixedRadixFft {
public:
    struct Stage {
        std::uint32_t radix = 0;        // 2, 3, 4 or 5
        std::int32_t span = 0;          // product of the radices of all earlier stages
        std::int64_t twiddleOffset = 0; // first factor of this stage in `twiddles`
        // First factor in the vector kernels' layout, -1 when the span is odd
        // and the stage runs on the scalar kernel.
        std::int64_t pairTwiddleOffset = -1;
    };

    // Plans a transform of size n (forward: sign -1; backward: sign +1). A
    // size that is not 2/3/5-smooth leaves the plan empty (size() == 0).
    void plan(int n, bool backward);

    // X[k] = sum x[n] e^(sign 2 pi i n k / N), unnormalised, natural order.
    // `input`, `output` and `scratch` each hold size() interleaved complex
    // floats and are distinct; `input` is only read, `scratch` overwritten.
    void execute(const float* input, float* output, float* scratch) const;

    std::int32_t size() const { return size_; }
    bool backward() const { return backward_; }
    const std::vector<Stage>& stages() const { return stages_; }
    const std::vector<float>& twiddles() const { return twiddles_; }

private:
    void runStage(const Stage& stage, const float* src, float* dst) const;

    std::int32_t size_ = 0;
    bool backward_ = false;
    std::vector<Stage> stages_;
    std::vector<float> twiddles_;       // per stage and q: span cosines, then span sines
    std::vector<float> pairTwiddles_;   // the same factors for the vector kernels
};

}  // namespace sdrdsp_chan
