// Resampler, down-converter, crystal correction, tuning, offset tuning and
// direct sampling.
#include <cmath>

#include "core/device/rtlsdr/Rtl2832.h"

namespace zovizid::device::rtlsdr {
namespace {

constexpr double kTwoTo22 = 4194304.0;
constexpr double kTwoTo24 = 16777216.0;

// With the 28.8 MHz crystal, rates above 900 kHz give ratios below 0x08000000, and those above 225
// kHz up to 300 kHz give 0x18000000 to just under 0x20000000. The bit 27 rule in setSampleRate()
// relies on these limits.
bool rateSupported(uint32_t hz) {
    return (hz > 225'000 && hz <= 300'000) || (hz > 900'000 && hz <= 3'200'000);
}

}  // namespace

int Rtl2832::setIfFreq(uint32_t hz) {
    uint32_t xtal = 0;
    getXtalFreq(&xtal, nullptr);
    if (xtal == 0) return -2;
    // A negative 22-bit fraction of the corrected crystal. 3,570,000 Hz at 28.8 MHz gives
    // -519,918, written as 0x38, 0x11, 0x12.
    const auto v = static_cast<int32_t>(std::trunc(-(hz * kTwoTo22 / xtal)));
    int r = 0;
    r |= demodWriteReg(1, 0x19, static_cast<uint16_t>((v >> 16) & 0x3F), 1);
    r |= demodWriteReg(1, 0x1A, static_cast<uint16_t>((v >> 8) & 0xFF), 1);
    r |= demodWriteReg(1, 0x1B, static_cast<uint16_t>(v & 0xFF), 1);
    return r == 0 ? 0 : -1;
}

int Rtl2832::setSampleFreqCorrection(double ppm) {
    // Negative for a positive ppm, in 14 bits: 10 ppm gives -167, written as 0x59 to 0x3F and 0x3F
    // to 0x3E. The field reaches about 488 ppm either way.
    const auto offs = static_cast<int32_t>(std::trunc(ppm * -kTwoTo24 / 1e6));
    int r = 0;
    r |= demodWriteReg(1, 0x3F, static_cast<uint16_t>(offs & 0xFF), 1);
    r |= demodWriteReg(1, 0x3E, static_cast<uint16_t>((offs >> 8) & 0x3F), 1);
    return r == 0 ? 0 : -1;
}

int Rtl2832::setSampleRate(uint32_t hz) {
    if (!rateSupported(hz)) return -22;
    // Uses the nominal crystal, as the ppm goes to the chip separately below. 250 kHz gives
    // 0x1CCCCCCC, masked to 0x0CCCCCCC; bit 27 is set, so realRatio is 0x1CCCCCCC again.
    auto ratio = static_cast<uint32_t>(std::trunc(rtlXtal_ * kTwoTo22 / hz));
    ratio &= 0x0FFFFFFCu;
    // The low range's ratios need a 29th bit, which the chip takes from bit 27.
    const uint32_t realRatio = ratio | ((ratio & 0x08000000u) << 1);
    realRate_ = rtlXtal_ * kTwoTo22 / realRatio;
    rate_ = static_cast<uint32_t>(realRate_);

    // Comes after rate_ is updated, because a bandwidth of 0 means the new rate.
    withRepeater([&] { return tunerSetBandwidth(*this, static_cast<int>(bandwidth_ != 0 ? bandwidth_ : rate_)); });

    int r = 0;
    r |= demodWriteReg(1, 0x9F, static_cast<uint16_t>(ratio >> 16), 2);
    r |= demodWriteReg(1, 0xA1, static_cast<uint16_t>(ratio & 0xFFFF), 2);
    r |= setSampleFreqCorrection(ppm_);
    r |= demodWriteReg(1, 0x01, 0x14, 1);  // the new ratio takes effect
    r |= demodWriteReg(1, 0x01, 0x10, 1);
    // The offset is a share of the rate, so a new rate needs a new offset.
    if (offsetFreq_ != 0) setOffsetTuning(true);
    return r == 0 ? 0 : -1;
}

int Rtl2832::setCenterFreq(uint32_t hz) {
    int r;
    if (directSampling_ != 0) {
        r = setIfFreq(hz);
    } else {
        r = withRepeater([&] { return tunerSetFreq(*this, hz - offsetFreq_); });
        // r82xx_set_freq() reports no error for an unlocked PLL, so the lock is checked here.
        if (r == 0 && isR82xx() && tunerState_->r82xx.hasLock == 0) r = -1;
    }
    freq_ = r == 0 ? hz : 0;
    return r;
}

int Rtl2832::setFreqCorrection(double ppm) {
    if (ppm == ppm_) return 0;
    // Stored before getXtalFreq(), which reads it. The tuner states then get the new crystal
    // before the retune, which would otherwise use the old one.
    ppm_ = ppm;
    int r = setSampleFreqCorrection(ppm) == 0 ? 0 : -1;
    uint32_t tunerHz = 0;
    getXtalFreq(nullptr, &tunerHz);
    tunerState_->e4k.xtalHz = tunerHz;
    tunerState_->r82xxConfig.xtal = tunerHz;
    if (freq_ != 0) r |= setCenterFreq(freq_);
    return r;
}

int Rtl2832::setOffsetTuning(bool on) {
    if (isR82xx()) return -2;
    if (directSampling_ != 0) return -3;
    int r;
    uint32_t bw;
    if (on) {
        // 85 percent of the rate: 2,400,000 gives 2,040,000, and a tuner bandwidth of 4,080,000.
        // The tuner is set that far below the wanted frequency and the down-converter makes up the
        // difference.
        offsetFreq_ = ((rate_ >> 1) * 170) / 100;
        r = setIfFreq(offsetFreq_);
        bw = 2 * offsetFreq_;
    } else {
        offsetFreq_ = 0;
        r = setIfFreq(0);
        bw = bandwidth_ != 0 ? bandwidth_ : rate_;
    }
    withRepeater([&] { return tunerSetBandwidth(*this, static_cast<int>(bw)); });
    // The test keeps the unsigned subtraction in setCenterFreq() from wrapping, and skips the
    // retune when nothing is tuned.
    if (freq_ > offsetFreq_) r |= setCenterFreq(freq_);
    return r;
}

int Rtl2832::setDirectSampling(int mode) {
    if (mode < 0 || mode > 2) return -22;
    // Results are OR-ed: one negative result keeps the total negative while the remaining steps
    // still run.
    int r = 0;
    setI2cRepeater(true);
    if (mode != 0) {
        if (tunerOpsTable[static_cast<size_t>(tunerType_)].powerDown != nullptr) r |= tunerPowerDown(*this);
        setI2cRepeater(false);
        r |= demodWriteReg(1, 0xB1, 0x1A, 1);
        r |= demodWriteReg(1, 0x15, 0x00, 1);
        r |= demodWriteReg(0, 0x08, 0x4D, 1);
        r |= demodWriteReg(0, 0x06, mode == 1 ? 0x80 : 0x90, 1);
    } else {
        if (tunerOpsTable[static_cast<size_t>(tunerType_)].init != nullptr) r |= tunerInit(*this);
        setI2cRepeater(false);
        if (isR82xx()) {
            r |= setIfFreq(kR82xxIfHz);
            r |= demodWriteReg(1, 0x15, 0x01, 1);
        } else {
            r |= setIfFreq(0);
            r |= demodWriteReg(0, 0x08, 0xCD, 1);
            r |= demodWriteReg(1, 0xB1, 0x1B, 1);
        }
        r |= demodWriteReg(0, 0x06, 0x80, 1);
    }
    // Set before the retune, since setCenterFreq() chooses between down-converter and tuner by it.
    directSampling_ = mode;
    r |= setCenterFreq(freq_);
    return r;
}

// The off value matches the one in kBasebandInit, so the AGC is off after open().
int Rtl2832::setAgcMode(bool on) { return demodWriteReg(0, 0x19, on ? 0x25 : 0x05, 1) == 0 ? 0 : -1; }

// Puts endpoint A into reset and releases it. initBaseband() leaves it held, so this call is
// needed before streaming.
int Rtl2832::resetBuffer() {
    writeReg(Block::Usb, kUsbEpaCtl, 0x1002, 2);
    writeReg(Block::Usb, kUsbEpaCtl, 0x0000, 2);
    return 0;
}

}  // namespace zovizid::device::rtlsdr
