/*
 * Splits a synthesiser frequency into whole 96 MHz units, 32 kHz steps and 7.8125 Hz steps, each
 * taken from what the one before left over, and packs them into two register words. rfSynthWord
 * first applies the ppm correction, IF, band offset and multiplier; rfSynthWordRaw takes the
 * frequency as given. Range checks come before the integer casts, since casting an out-of-range
 * double is undefined.
 */
#include "core/device/common/rsp/RfSynth.h"

#include <cmath>
#include <limits>

namespace zovizid::device::common::rsp {

namespace {
constexpr double kReferenceHz = 96000000.0;
constexpr double kFracStepHz = 32000.0;
constexpr double kAfcStepHz = 7.8125;
}  // namespace

int32_t rfSynthWord(const BandRecord& band, RfSynthWords& out, double rfHz, double ppm, double ifHz) {
    // With no correction asked the tuner still sits a hair below the RF, as
    // the receiver's own software always did.
    const double k = ppm == 0.0 ? 0.999999999 : 1.0 - ppm * 1e-6;
    const double f = ifHz + rfHz * k + band.loOffsetHz;
    out.synthHz = f;
    const double x = band.multiplier * f;
    const double whole = std::trunc(x / kReferenceHz);
    // Written as a negated range so that NaN fails too. On failure only synthHz and error are
    // updated; the other fields keep their old values.
    if (!(whole >= 1.0 && whole <= 63.0)) {
        out.error = 1;
        return 3;
    }
    const int32_t intPart = static_cast<int32_t>(whole);
    double r = x - intPart * kReferenceHz;
    const double frac = std::trunc(r / kFracStepHz);
    if (frac > 4095.0 || frac < 0.0) {
        out.error = 2;
        return 3;
    }
    const int32_t fracPart = static_cast<int32_t>(frac);
    r -= fracPart * kFracStepHz;
    // 32000 / 7.8125 = 4096, so the remainder fits 12 bits.
    const int32_t afc = static_cast<int32_t>(std::trunc(r / kAfcStepHz)) & 0xFFF;
    out.intPart = intPart;
    out.fracPart = fracPart;
    out.afc = static_cast<uint16_t>(afc);
    out.afcWord = afc * 16 + 3;
    out.rfWord = (fracPart | intPart << 12) * 16 + 2;
    out.error = 0;
    return 0;
}

// Uses the same ppm factor as rfSynthWord, so change both together; with offsetHz equal to ifHz it
// matches synthHz up to rounding.
double correctedRf(const BandRecord& band, double rfHz, double ppm, double offsetHz) {
    const double k = ppm == 0.0 ? 0.999999999 : 1.0 - ppm * 1e-6;
    return band.loOffsetHz + (k * rfHz + offsetHz);
}

// 1000.01 MHz gives INT 10, FRAC 1250 and, from the 10 kHz left, AFC 1280: the words start with
// 1280 * 16 + 3 = 20483 and 42210 * 16 + 2 = 675362. On failure words is left untouched.
int32_t rfSynthWordRaw(uint32_t words[5], double frequencyHz) {
    const double whole = std::trunc(frequencyHz / kReferenceHz);
    if (!(whole >= 1.0 && whole <= 63.0)) return 1;
    const uint32_t intPart = static_cast<uint32_t>(whole);
    double rest = frequencyHz - intPart * kReferenceHz;
    const double frac = std::trunc(rest / kFracStepHz);
    if (!(frac >= 0.0 && frac <= 4095.0)) return 2;
    const uint32_t fracPart = static_cast<uint32_t>(frac);
    rest -= fracPart * kFracStepHz;
    const uint32_t afc = static_cast<uint32_t>(std::trunc(rest / kAfcStepHz)) & 0xFFF;
    words[0] = afc * 16 + 3;
    words[1] = (intPart * 4096 + fracPart) * 16 + 2;
    words[2] = intPart;
    words[3] = fracPart;
    words[4] = afc;
    return 0;
}

// Saturates by hand because narrowing a double beyond float's range is undefined; NaN passes
// through.
float rfOffsetMHz(double a, double b, double c) {
    const double v = (a - b - c) / 1e6;
    if (v >= static_cast<double>(std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::infinity();
    if (v <= -static_cast<double>(std::numeric_limits<float>::max()))
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

}  // namespace zovizid::device::common::rsp
