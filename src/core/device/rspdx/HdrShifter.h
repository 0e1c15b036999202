// The HDR path at converter rates other than 6 MHz: a numerically controlled
// oscillator mixes the real input to zero IF, a 23-tap stage halves the rate
// and a 94-tap stage of the HDR bandwidth halves it again.
#pragma once

#include <cstdint>
#include <vector>

#include "core/device/rspdx/HdrOscillator.h"

namespace zovizid::device::rspdx {

class HdrShifter {
public:
    static constexpr uint32_t kMixedHistory = 22;
    static constexpr uint32_t kFirstStageHistory = 93;

    HdrShifter();
    // Histories zeroed, phase 0, oscillator at frequencyHz for a converter
    // running at rateHz.
    void reset(int32_t frequencyHz, double rateHz);
    // Reads count samples of i; writes count / 4 complex outputs from the
    // start of iOut and qOut (which may be i and q), saturated to 16 bits;
    // returns count / 4.
    uint32_t process(const int16_t* i, uint32_t count, int32_t bandwidth, int16_t* iOut, int16_t* qOut);

    double phase() const { return oscillator_.phase(); }
    uint64_t directOscillatorValues() const { return oscillator_.directValues(); }

private:
    // The kernel set's 32-bit steps.
    void mixAndFirstStage(const int16_t* in, uint32_t count);
    void secondStage(uint32_t outputs, int32_t bandwidth);
    // The same in 16-bit lanes, the first stage writing its outputs in both
    // widths; true when the second stage's inputs all fit 16 bits (else the
    // block takes the 32-bit second stage).
    bool mixAndFirstStage16(const int16_t* in, uint32_t count);

    HdrOscillator oscillator_;
    // Each with its history in front of the block; they only grow, so a
    // block of the usual size writes into memory that is already there.
    std::vector<int32_t> cos_, minusSin_;  // the block's oscillator values
    std::vector<int32_t> mixedI_, mixedQ_;
    std::vector<int16_t> mixed16I_, mixed16Q_;  // the same, 16 bits, when those steps run
    // The first stage's outputs; the 32-bit ones are the state.
    std::vector<int32_t> firstI_, firstQ_;
    std::vector<int16_t> first16I_, first16Q_;
    // True when first16I_ and first16Q_ hold their history exactly, as
    // after a block of the 16-bit steps whose outputs all fitted; else they
    // are narrowed again from the 32-bit history when next needed.
    bool first16History_ = true;
    std::vector<int32_t> outI_, outQ_;  // before narrowing, in the 32-bit steps
};

}  // namespace zovizid::device::rspdx
