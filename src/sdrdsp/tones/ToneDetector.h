// CTCSS and DCS detection in demodulated narrow-band FM audio, and the
// high-pass that strips the sub-audible band from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_tones {

// y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2, direct form I in double.
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void clearState() { x1 = x2 = y1 = y2 = 0.0; }
};

class ToneDetector {
public:
    static constexpr int kRingLength = 1800;  // 1.5 s at 1200 Hz
    static constexpr int kSlicerBlock = 205;
    static constexpr int kHoldBits = 69;

    // fs: the audio rate in Hz. Reset at once.
    explicit ToneDetector(double fs);

    // Designs the filters for fs and clears every finding and state.
    void reset();

    // Runs count samples through the detector; with filter set each sample is
    // replaced by the output of the tone high-pass.
    void process(float* samples, std::size_t count, bool filter);

    // Only the tone high-pass, in place, with the detector's filter state.
    void filter(float* samples, std::size_t count);

    // The CTCSS decision over the ring; process runs it every 300 values at
    // 1200 Hz.
    void evaluateCtcss();

    double sampleRate() const { return fs_; }
    // Index into ctcssTones, -1 for none.
    std::int32_t ctcssResult() const { return ctcssResult_; }
    std::int32_t ctcssCandidate() const { return ctcssCandidate_; }
    // A table code, its negation for an inverted word without a normal
    // equivalent, 0 for none.
    std::int32_t dcsResult() const { return dcsResult_; }
    std::int64_t bitCount() const { return bitCount_; }
    std::int64_t lastMatchBit() const { return lastMatchBit_; }
    std::int64_t evaluations() const { return evaluations_; }

private:
    void sliceBit(float v);
    void matchWord();
    void reportCandidate();
    double goertzel(double hz, int values, const std::vector<float>& window) const;

    double fs_;
    std::array<Biquad, 2> subAudio_{};
    std::array<Biquad, 2> decimated_{};
    std::array<Biquad, 3> toneFilter_{};
    double decimationPhase_ = 0.0;

    std::vector<float> ring_;
    int writeIndex_ = 0;
    std::vector<float> window1800_;
    std::vector<float> window600_;
    std::int32_t evaluationCounter_ = 0;
    std::int32_t ctcssResult_ = -1;
    std::int32_t ctcssCandidate_ = -1;
    std::int64_t evaluations_ = 0;

    std::vector<float> slicerBlock_;
    int slicerFill_ = 0;
    double threshold_ = 0.0;
    double bitPhase_ = 0.0;
    double integrator_ = 0.0;
    bool polarity_ = false;
    std::uint32_t register_ = 0;
    std::int64_t bitCount_ = 0;
    std::int64_t lastMatchBit_ = 0;

    std::int32_t dcsResult_ = 0;
    std::int32_t candidateEntry_ = -1;
    std::int32_t candidatePhase_ = 0;
    std::int32_t consecutive_ = 0;
    std::int32_t hold_ = 0;
};

}  // namespace sdrdsp_tones
