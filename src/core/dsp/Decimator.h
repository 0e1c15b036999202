// Integer decimation of int16 I/Q planes, in place, by 2, 4, 8, 16 or 32, in
// three filter modes: a plain average of each group (mode 0), a cheap average
// then sharp half-band stages (mode 1), or a cascade of half-bands (mode 2).
// The FIR stages keep their histories, so consecutive blocks decimate as one
// continuous signal.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/dsp/FirPlan.h"
#include "core/dsp/IqPlanes.h"

namespace zovizid::dsp {

struct DecimationParams {
    std::uint8_t enable = 0;
    std::uint8_t factor = 1;
    std::uint8_t mode = 0;       // 0 average, 1 average then half-band, other cascade
    std::uint32_t stages = 0;    // log2 of the factor; 0 when nothing decimates
    std::int32_t roundUp = 0;    // 2^(stages-1)
    std::int32_t roundDown = 0;  // -roundUp
};

// The settings for a factor and mode; stages stay 0 unless enable is set and
// the factor is 2, 4, 8, 16 or 32.
DecimationParams decimationParams(bool enable, std::uint8_t factor, std::uint8_t mode);

// True exactly for the factors that decimate (2, 4, 8, 16, 32).
bool hasStages(std::uint32_t factor);

class Decimator {
public:
    static constexpr std::uint32_t kRingWords = 257;
    static constexpr std::uint32_t kIndexSlot = 256;
    static constexpr std::uint32_t kQOffset = 128;
    static constexpr std::uint32_t kCascadeRings = 4;

    // Back to off (factor 1, mode 0) with silent histories.
    void reset();
    // Decimates the first count samples of I and, unless single, of Q in
    // place; the outputs are elements 0 to (count >> stages) - 1. Reads stop at
    // each plane's capacity (samples beyond it read as 0).
    void process(const IqPlanes& planes, std::uint32_t count, bool restart, bool single);

    DecimationParams params{};
    std::array<std::int32_t, kRingWords> ringHalf23{};  // mode 1 half-band; ring of 32
    std::array<std::int32_t, kRingWords> ringFinal{};   // final stage of modes 1 and 2; ring of 128
    std::array<std::array<std::int32_t, kRingWords>, kCascadeRings> ringsHalf31{};  // mode 2; rings of 32
    std::vector<std::int32_t> scratchIn;   // linear copy of a stage's input
    std::vector<std::int32_t> scratchOut;

private:
    struct Stage;
    void processAverage(const IqPlanes& planes, std::uint32_t count, bool single);
    void processHalfThenFinal(const IqPlanes& planes, std::uint32_t count, bool restart, bool single);
    void processCascade(const IqPlanes& planes, std::uint32_t count, bool restart, bool single);
    void runStage(const Stage& stage, std::int32_t* ring, FirTermCache& terms, const IqPlanes& planes,
                  std::uint32_t inCount, bool single);
    void runStageKernel(const Stage& stage, std::int32_t* ring, FirTermCache& terms, std::int16_t* plane,
                        std::uint32_t offset, std::uint32_t readable, std::uint32_t outputs, std::uint32_t w);

    // The stages' filter preparation, kept between blocks: the half-bands
    // share their taps, and so do the final stages of a mode.
    FirTermCache halfTerms_;
    FirTermCache finalTerms_;
};

}  // namespace zovizid::dsp
