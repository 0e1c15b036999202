#include "core/device/airspyhf/SampleChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/device/airspyhf/AirspyHfProtocol.h"

namespace zovizid::device::airspyhf {
namespace {

// 32768 v rounded to the nearest integer, ties to even (nearbyint in the
// default rounding mode, which the program never changes), clamped to int16.
// Below 2^22 in magnitude, adding 1.5 x 2^23 leaves no fraction bits and
// taking it away again is exact, so the sum rounds as nearbyint does; it
// needs no library call, and the loop over a block vectorises. Values beyond
// 65536 are brought to it first: they clamp alike.
constexpr float kRoundingShift = 12582912.0f;  // 1.5 x 2^23

}  // namespace

int16_t toInt16(float v) {
    const float y = 32768.0f * v;
    const float bounded = y > 65536.0f ? 65536.0f : (y < -65536.0f ? -65536.0f : y);
    const float x = (bounded + kRoundingShift) - kRoundingShift;
    if (x >= 32767.0f) return 32767;
    if (x <= -32768.0f) return -32768;
    return static_cast<int16_t>(x);
}

uint32_t blockSizeFor(double outRateHz) {
    const double blocks = std::round(outRateHz / 8000.0);
    return 32u * static_cast<uint32_t>(std::clamp(blocks, 4.0, 127.0));
}

void SampleChain::configure(double inRateHz, double outRateHz) {
    resampler_.configure(inRateHz, outRateHz);
    clearOutput();
}

void SampleChain::restart() {
    resampler_.reset();
    clearOutput();
}

void SampleChain::clearOutput() {
    outI_.clear();
    outQ_.clear();
    taken_ = 0;
}

void SampleChain::process(Context& context, const uint8_t* raw) {
    context.convertSamples(raw, floats_, kBlockSamples);
    for (int n = 0; n < kBlockSamples; ++n) {
        blockI_[n] = toInt16(floats_[n].re);
        blockQ_[n] = toInt16(floats_[n].im);
    }
    compact();
    resampler_.process(blockI_, blockQ_, kBlockSamples, outI_, outQ_);
}

void SampleChain::take(size_t n, int16_t* i, int16_t* q) {
    std::memcpy(i, outI_.data() + taken_, n * sizeof(int16_t));
    std::memcpy(q, outQ_.data() + taken_, n * sizeof(int16_t));
    taken_ += n;
}

// What was taken is dropped before more is appended, so the output never
// grows beyond a block and a transfer.
void SampleChain::compact() {
    if (taken_ == 0) return;
    outI_.erase(outI_.begin(), outI_.begin() + static_cast<std::ptrdiff_t>(taken_));
    outQ_.erase(outQ_.begin(), outQ_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
}

}  // namespace zovizid::device::airspyhf
