// An Airspy's answers are outside input: the rate count and list, the
// version text and the serial block come from the board. The input scripts
// every control reply (a length byte, then that many bytes), and what is
// left is streamed through the unpacking and the converter.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/device/airspy/AirspyProtocol.h"
#include "core/device/airspy/IqConverter.h"
#include "core/device/airspy/SampleUnpack.h"
#include "ScriptedReplies.h"

namespace {

using namespace zovizid::device::airspy;
using vs_fuzz::ScriptedReplies;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScriptedReplies usb(data, size, true);
    Context ctx;
    ctx.usb = &usb;
    open(ctx);
    if (ctx.rateCount < 0 || ctx.rateCount > kMaxRates || ctx.version[sizeof ctx.version - 1] != 0) __builtin_trap();
    setSampleRate(ctx, 2'500'000);
    setSampleRate(ctx, 3'000'000);
    setLinearityGain(ctx, static_cast<uint8_t>(size));
    char version[10];
    readVersion(ctx, version, sizeof version);

    const size_t rest = size - std::min(size, usb.used());
    const uint8_t* bytes = data + (size - rest);
    std::vector<int16_t> samples(rest + 8);
    const size_t plain = unpackPlain(bytes, rest, samples.data());
    const size_t packed = unpackPacked(bytes, rest, samples.data());
    airspy_iq_converter* c = airspy_iq_create(kHalfBandKernel, kHalfBandTaps);
    airspy_iq_process(c, samples.data(), static_cast<int>(std::max(plain, packed)));
    airspy_iq_free(c);
    return 0;
}
