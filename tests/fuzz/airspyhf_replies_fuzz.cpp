// An Airspy HF+'s answers are outside input: the rate count and list, the
// low-IF flags, the attenuator steps (floats, NaN included), the calibration
// block, the identity, the version and bias-T names, the tuning remainder
// and the filter gain come from the receiver. The input scripts every
// control reply (a length byte, then that many bytes), and what is left is
// converted as bulk samples.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/device/airspyhf/AirspyHfProtocol.h"
#include "ScriptedReplies.h"

namespace {

using namespace zovizid::device::airspyhf;
using vs_fuzz::ScriptedReplies;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScriptedReplies usb(data, size, false);
    Context ctx(usb);
    ctx.open();
    if (ctx.rates().empty() || ctx.rates().size() > kMaxListedRates) __builtin_trap();
    if (ctx.lowIfByRate().size() != ctx.rates().size()) __builtin_trap();
    if (ctx.attenuatorStepsDb().empty() || ctx.attenuatorStepsDb().size() > kMaxAttenuatorSteps) __builtin_trap();
    if (ctx.biasTeeCount() < 0 || ctx.biasTeeCount() > kMaxBiasTees) __builtin_trap();
    if (ctx.version()[kTextBytes - 1] != 0 || std::strlen(ctx.biasTeeName(0)) >= kTextBytes) __builtin_trap();
    ctx.setSampleRate(static_cast<uint32_t>(size % 4));
    ctx.setSampleRate(768'000);
    ctx.setFrequency(static_cast<double>(size) * 1000.0);
    ctx.setAttenuationDb(static_cast<float>(size % 60));

    const size_t rest = size - std::min(size, usb.used());
    const uint8_t* bytes = data + (size - rest);
    std::vector<uint8_t> block(4 * kBalancerFftSize, 0);
    std::memcpy(block.data(), bytes, std::min(rest, block.size()));
    std::vector<HfComplex> out(kBalancerFftSize);
    ctx.convertSamples(block.data(), out.data(), kBalancerFftSize);
    return 0;
}
