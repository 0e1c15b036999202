// Fine-resolution spectrum of a narrow part of the band: shift to 0 Hz, a
// cascade of 2:1 half-band stages, and averaged Blackman-Harris spectra of the
// decimated stream.
#pragma once

#include "sdrdsp/blocks/HalfbandDecimator.h"
#include "sdrdsp/blocks/IqRotator.h"
#include "sdrdsp/rx/PowerTransform.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_rx {

class ZoomEngine {
public:
    ZoomEngine();

    // Sets the whole path up for bins over span Hz around centre Hz (relative
    // to the tuner centre) at an input rate in Hz.
    void configure(int bins, double rate, double centre, double span);

    // Clears the running state: stages, ring, average, settle countdown.
    void restart();

    // Switches the zoom off: span 0, no stages, ring and average emptied.
    void switchOff();

    // Moves the centre by m whole bins: the ring is rotated to the new shift
    // and a valid average shifted by m display bins.
    void shiftByBins(long m);

    // Runs the path over one block; true when at least one frame was computed.
    bool process(const float* i, const float* q, std::size_t count, float fps, float alpha);

    // Frame in dB (2R values) from the newest average.
    void frameDb(float* out) const;

    // The transforms use this work area while it is lent (null: their own).
    void lendWork(TransformWork* work) { fft_.lendWork(work); }

    // Keeps the zoom on the same radio frequency after the tuner moved.
    void moveCentre(double centre);

    bool on() const { return span_ > 0.0; }
    double rate() const { return rate_; }
    double span() const { return span_; }
    double centre() const { return centre_; }
    double decimatedRate() const { return decimatedRate_; }
    int requestedBins() const { return bins_; }
    int fftSize() const { return fftSize_; }
    int halfWidth() const { return halfWidth_; }
    int stageCount() const { return static_cast<int>(stages_.size()); }
    const std::vector<sdrdsp_blocks::HalfbandDecimator>& stages() const { return stages_; }
    std::uint64_t settleCount() const { return settleCount_; }
    bool averageValid() const { return averageValid_; }
    const std::vector<float>& average() const { return average_; }
    double binWidth() const { return decimatedRate_ / fftSize_; }

private:
    void buildStages(double rate, double span, double& settleSeconds);
    void buildTransform();
    void computeFrame();
    void writeRing(std::size_t from, std::size_t count);

    double rate_ = 2000000.0;
    double span_ = 0.0;
    double centre_ = 0.0;
    double decimatedRate_ = 1.0;
    int bins_ = 0;
    int fftSize_ = 256;
    int halfWidth_ = 1;
    sdrdsp_blocks::IqRotator shifter_;
    std::vector<sdrdsp_blocks::HalfbandDecimator> stages_;
    PowerTransform fft_;
    std::vector<float> window_;
    double windowSum_ = 1.0;
    std::vector<std::complex<float>> ring_;
    std::vector<float> average_;  // negative: empty bin
    std::uint64_t writeIndex_ = 0;
    std::uint64_t fill_ = 0;
    std::uint64_t settleCountdown_ = 0;
    std::uint64_t settleCount_ = 0;
    double hop_ = 0.0;
    bool averageValid_ = false;
    double weightAlpha_ = 1.0;  // averaging factor of the frames of this block
    // The decimated I and Q of a block.
    std::vector<float> outI_;
    std::vector<float> outQ_;
};

}  // namespace sdrdsp_rx
