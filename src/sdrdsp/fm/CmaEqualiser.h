// Constant-modulus equaliser of configurable odd length with its reference
// tap at the centre; adapts every sample, normalised by the larger of the
// output power and the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_fm {

class CmaEqualiser {
public:
    // length | 1, at least 3; unit centre tap, zero history.
    void init(int length);
    // In place; nothing before init.
    void process(float* i, float* q, std::size_t n, float step);
    float deviation() const;

    int length() const { return length_; }

private:
    void unitTaps();

    std::int32_t length_ = 0;
    std::int32_t position_ = 0;
    float powerReference_ = 0.0f;
    bool primed_ = false;
    std::vector<float> tapRe_;
    std::vector<float> tapIm_;
    std::vector<float> histRe_;  // n samples stored twice
    std::vector<float> histIm_;
};

}  // namespace sdrdsp_fm
