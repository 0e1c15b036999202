// Polyphase fractional resampler of one real stream (128 phases, linear blend
// between neighbouring phases).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_blocks {

class Resampler {
public:
    // Designs the prototype for the rates and band edges (Hz) and resets the
    // history.
    void configure(double inRate, double outRate, double passHz, double stopHz, double attenDb);

    // History of L zeros, position L/2 - 1, no cross-fade.
    void resetHistory();

    // Moves the band edges while the stream runs: the new design takes over
    // linearly over crossfadeOutputs outputs (0 = at once). Nothing when both
    // edges are unchanged.
    void setPassband(std::uint64_t crossfadeOutputs, double passHz, double stopHz);

    // Appends the outputs that count more inputs allow to out; returns how many.
    std::size_t process(const float* in, std::size_t count, std::vector<float>& out);

    // Two streams kept in step: the first with this object, the second with q.
    void processIq(Resampler& q, const float* inI, const float* inQ, std::size_t count, std::vector<float>& outI,
                   std::vector<float>& outQ);

    // First member by design: the receiver reads the taps per phase.
    std::int32_t tapsPerPhase = 8;

    double step() const { return step_; }
    double position() const { return position_; }
    std::size_t historyLength() const { return history_.size(); }
    double passHz() const { return passHz_; }
    double stopHz() const { return stopHz_; }

private:
    static constexpr int kPhases = 128;

    void design();
    bool inStepWith(const Resampler& other) const;
    float outputAt(const std::vector<float>& table, int taps, const float* history, std::size_t e,
                   double position) const;
    void trimHistory();

    double step_ = 1.0;
    double position_ = 0.0;
    std::vector<float> table_;  // (kPhases + 1) rows of tapsPerPhase
    std::vector<float> previousTable_;
    std::int32_t previousTaps_ = 0;
    std::uint64_t crossfadeLeft_ = 0;
    std::uint64_t crossfadeLength_ = 0;
    double inRate_ = 1.0;
    double outRate_ = 1.0;
    double passHz_ = 0.0;
    double stopHz_ = 0.0;
    double attenDb_ = 60.0;
    std::vector<float> history_;
};

}  // namespace sdrdsp_blocks
