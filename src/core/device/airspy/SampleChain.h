// The Airspy's conversion from bus bytes to IQ at the asked rate, without
// threads or locks: 12-bit samples unpacked, converted to complex at half
// the real rate, doubled with saturation, and brought down to the wanted
// rate by half-band halving stages and a last fractional resampler. Output waits in a
// queue from which blocks are taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/device/airspy/HalvingStage.h"
#include "core/device/airspy/IqConverter.h"
#include "core/dsp/Resampler.h"

namespace zovizid::device::airspy {

class SampleChain {
public:
    SampleChain();
    ~SampleChain();
    SampleChain(const SampleChain&) = delete;
    SampleChain& operator=(const SampleChain&) = delete;

    // A new run: the converter reset, the stages rebuilt from the device's
    // complex rate to the wanted one, the queue emptied.
    void configure(uint32_t deviceFsHz, double wantedFsHz, bool packing);
    // Whole sample groups of n bytes of the bus stream.
    void process(const uint8_t* bytes, size_t n);
    // Samples queued and not yet taken.
    size_t available() const { return outI_.size() - consumed_; }
    // Takes count <= available() samples into two planes.
    void take(size_t count, int16_t* i, int16_t* q);
    size_t stageCount() const { return halvers_.size() + (last_.active ? 1 : 0); }

private:
    airspy_iq_converter* converter_;
    bool packing_ = false;
    // In signal-flow order.
    std::vector<int16_t> real_;
    std::vector<int16_t> workI_, workQ_, stageI_, stageQ_;  // grown only
    std::vector<int16_t> lastI_, lastQ_;                   // the fractional stage's output
    std::vector<HalvingStage> halvers_;
    dsp::Resampler last_;
    std::vector<int16_t> outI_, outQ_;
    size_t consumed_ = 0;
};

}  // namespace zovizid::device::airspy
