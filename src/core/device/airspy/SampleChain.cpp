#include "core/device/airspy/SampleChain.h"

#include <algorithm>

#include "core/device/airspy/SampleUnpack.h"

namespace zovizid::device::airspy {

SampleChain::SampleChain() : converter_(airspy_iq_create(kHalfBandKernel, kHalfBandTaps)) {}

SampleChain::~SampleChain() { airspy_iq_free(converter_); }

void SampleChain::configure(uint32_t deviceFsHz, double wantedFsHz, bool packing) {
    packing_ = packing;
    airspy_iq_reset(converter_);
    halvers_.clear();
    double rate = deviceFsHz;
    while (wantedFsHz > 0.0 && rate / wantedFsHz >= 2.0) {
        halvers_.emplace_back();
        rate *= 0.5;
    }
    // Equal rates leave it inactive: it passes the samples through.
    last_.configure(rate, wantedFsHz > 0.0 ? wantedFsHz : rate);
    outI_.clear();
    outQ_.clear();
    consumed_ = 0;
}

void SampleChain::process(const uint8_t* bytes, size_t n) {
    if (real_.size() < n) real_.resize(n);  // at least 1.5 bytes per sample
    const size_t samples = packing_ ? unpackPacked(bytes, n, real_.data()) : unpackPlain(bytes, n, real_.data());
    airspy_iq_process(converter_, real_.data(), static_cast<int>(samples));
    const size_t count = samples / 2;
    if (workI_.size() < count) {
        workI_.resize(count);
        workQ_.resize(count);
    }
    splitDoubled(real_.data(), count, workI_.data(), workQ_.data());

    // Each halving stage writes to the lists the previous one did not write.
    const int16_t* inI = workI_.data();
    const int16_t* inQ = workQ_.data();
    size_t inCount = count;
    std::vector<int16_t>* lists[2][2] = {{&stageI_, &stageQ_}, {&workI_, &workQ_}};
    int next = 0;
    for (HalvingStage& stage : halvers_) {
        std::vector<int16_t>& oI = *lists[next][0];
        std::vector<int16_t>& oQ = *lists[next][1];
        // Grown only: a resize on every block would clear what is overwritten.
        if (oI.size() < HalvingStage::maxOutputs(inCount)) {
            oI.resize(HalvingStage::maxOutputs(inCount));
            oQ.resize(HalvingStage::maxOutputs(inCount));
        }
        inCount = stage.process(inI, inQ, inCount, oI.data(), oQ.data());
        inI = oI.data();
        inQ = oQ.data();
        next ^= 1;
    }
    if (last_.active) {
        lastI_.clear();
        lastQ_.clear();
        inCount = last_.process(inI, inQ, inCount, lastI_, lastQ_);
        inI = lastI_.data();
        inQ = lastQ_.data();
    }
    // Compacted only once half has been taken: each sample moves a bounded
    // number of times.
    if (consumed_ > 0 && consumed_ >= outI_.size() / 2) {
        outI_.erase(outI_.begin(), outI_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        outQ_.erase(outQ_.begin(), outQ_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    outI_.insert(outI_.end(), inI, inI + inCount);
    outQ_.insert(outQ_.end(), inQ, inQ + inCount);
}

void SampleChain::take(size_t count, int16_t* i, int16_t* q) {
    std::copy_n(outI_.begin() + static_cast<std::ptrdiff_t>(consumed_), count, i);
    std::copy_n(outQ_.begin() + static_cast<std::ptrdiff_t>(consumed_), count, q);
    consumed_ += count;
}

}  // namespace zovizid::device::airspy
