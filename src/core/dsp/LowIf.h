// Low-IF streams: whether and how a real stream at 450, 1620 or 2048 kHz IF
// is mixed to zero IF and decimated to complex I/Q, the block length that goes
// with it, and the down-converter that does the work in fixed point.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dsp/FirPlan.h"

namespace zovizid::dsp {

struct LowIfPlan {
    bool enabled = false;      // the IF is not 0: the stream is real
    bool downconvert = false;  // the down-conversion stage runs
    std::uint8_t kind = 0;     // 0 none, 1 mix and halve, 2 mix and divide by 3, 3 mix and quarter
    std::uint32_t shift = 0;   // log2 of the power-of-two rate reduction
    std::uint32_t divisor = 1; // further rate divisor (1 or 3)
    bool adsbCapable = false;  // 8 MHz at 2048 kHz IF: an ADS-B mode keeps the input rate
    bool realOnly = false;     // a low IF without conversion: only I carries signal
    std::uint32_t ifKHz = 0;   // the IF as given
    double ifHz = 0.0;         // what the plan mixes (or would mix)
};

// The plan for an IF filter bandwidth (kHz), an IF (kHz) and a rate (MHz).
void lowIfPlan(std::int32_t bandwidthKHz, std::int32_t ifKHz, double rateMHz, LowIfPlan& plan);

// Packets per block, so that a block always divides into whole output samples.
std::uint32_t blockPackets(const LowIfPlan& plan, bool decimationEnable, std::uint8_t decimationFactor);

// One filter input line: `history` older samples in front of the new ones.
class HistoryBuffer {
public:
    // history = taps - 1; room for capacity new samples; all zero.
    void configure(std::uint32_t taps, std::uint32_t capacity);
    void clearHistory();
    void release();
    // Where the next call's new samples go.
    std::int32_t* fresh() { return data.data() + history; }
    // Filters count new samples with the given stride (shift 15) into out,
    // keeps the last `history` samples for the next call; returns the outputs.
    std::uint32_t decimate(std::uint32_t count, std::uint32_t stride, const std::int32_t* taps,
                           std::uint32_t tapCount, std::int32_t* out);

    // The same filter at stride 1 (shift 15), worked out as its even and its
    // odd outputs, two filters of stride 2 whose results are interleaved into
    // out: where every other input is zero (a quarter-rate mix), each reads
    // only the inputs that are not. count is even; even and odd hold count / 2.
    std::uint32_t filterByPhases(std::uint32_t count, const std::int32_t* taps, std::uint32_t tapCount,
                                 std::int32_t* out, std::int32_t* even, std::int32_t* odd);

    std::vector<std::int32_t> data;
    std::uint32_t history = 0;
    // The filter's preparation, kept: a line meets the same taps block after
    // block (the odd outputs' inputs have their own zero phases).
    FirTermCache terms;
    FirTermCache oddTerms;
};

class Downconverter {
public:
    // The largest block one call converts, in input samples (32 packets of 504).
    static constexpr std::uint32_t kMaxSamples = 16128;

    Downconverter();
    // Frees the working buffers; the converter must not run afterwards.
    void releaseBuffers();
    // Clears every history and the mixer phases.
    void reset();
    // Converts count real samples in the I plane to zero IF as the plan says,
    // writing the results to the start of the I and Q planes; returns the
    // output count. count is a multiple of 4 and at most kMaxSamples.
    std::uint32_t process(const LowIfPlan& plan, std::int16_t* i, std::int16_t* q, std::uint32_t count,
                          bool restart, std::int32_t adsbMode);

    // Members in signal-flow order.
    HistoryBuffer mixI, mixQ;          // mixer outputs of kinds 1 and 3
    HistoryBuffer halfI, halfQ;        // half-rate signal of kind 3
    HistoryBuffer thirdI, thirdQ;      // mixer outputs of kind 2
    HistoryBuffer adsbI, adsbQ;        // mixer outputs of ADS-B mode 1
    HistoryBuffer adsbReal;            // real input of ADS-B modes 2 and 3
    HistoryBuffer adsbMixI, adsbMixQ;  // mixed band of ADS-B modes 2 and 3
    std::vector<std::int32_t> outI, outQ;  // filter outputs before narrowing
    std::vector<std::int32_t> evenOut, oddOut;  // ADS-B mode 1: a line's outputs by phase
    std::uint32_t phase40 = 0;
    std::uint32_t phase300I = 0;
    std::uint32_t phase300Q = 75;

private:
    std::uint32_t divideByThree(std::int16_t* i, std::int16_t* q, std::uint32_t count, bool restart);
    void clearMixHistories();
    std::uint32_t adsbLowPass(std::int16_t* i, std::int16_t* q, std::uint32_t count);
    std::uint32_t adsbBandPass(std::int16_t* i, std::int16_t* q, std::uint32_t count, std::int32_t adsbMode);
    std::uint32_t mixAndHalve(const LowIfPlan& plan, std::int16_t* i, std::int16_t* q, std::uint32_t count);
};

}  // namespace zovizid::dsp
