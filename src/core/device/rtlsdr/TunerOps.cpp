/*
 * Routes the general tuner calls to the driver of the chip that was found. Each wrapper picks the
 * table row for dev.tunerType() and calls its function pointer, or returns a fixed result when the
 * entry is null. The functions in the rows adapt the chip drivers' differing signatures. For the
 * E4000 and R82xx, init must run first, because it fills the state inside the Rtl2832 that the
 * later calls work on.
 */
#include "core/device/rtlsdr/TunerOps.h"

#include <algorithm>

#include "core/device/rtlsdr/E4000.h"
#include "core/device/rtlsdr/FC001x.h"
#include "core/device/rtlsdr/FC2580.h"
#include "core/device/rtlsdr/R82xx.h"
#include "core/device/rtlsdr/Rtl2832.h"
#include "core/device/rtlsdr/TunerCallbacks.h"

namespace zovizid::device::rtlsdr {
namespace {

// With no known tuner the wrappers report 0, except tunerSetFreq, which fails.
constexpr TunerOps kNone = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr TunerOps kE4000 = {e4000Init,         e4000PowerDown, e4000SetFreq,
                             e4000SetBandwidth, e4000SetGain,   e4000SetGainMode};
// noopSetGain also fills the gain mode slot, as both slots take a device and an int.
constexpr TunerOps kFc0012 = {fc0012Init,       noopPowerDown, fc0012SetFreq,
                              noopSetBandwidth, fc0012SetGain, noopSetGain};
constexpr TunerOps kFc0013 = {fc0013Init,       noopPowerDown, fc0013SetFreq,
                              noopSetBandwidth, fc0013SetGain, nullptr};
constexpr TunerOps kFc2580 = {fc2580Init,         noopPowerDown, fc2580SetFreq,
                              fc2580SetBandwidth, noopSetGain,   noopSetGain};
constexpr TunerOps kR82xx = {r82xxInit,         r82xxPowerDown, r82xxSetFreq,
                             r82xxSetBandwidth, r82xxSetGain,   r82xxSetGainMode};

// There is no fallback row here, so tunerType() must be below kTunerTypeCount.
const TunerOps& rowOf(const Rtl2832& dev) {
    return tunerOpsTable[static_cast<size_t>(dev.tunerType())];
}

R82xxState* r82xxOf(Rtl2832& dev) {
    return &dev.tunerState().r82xx;
}
E4kState* e4kOf(Rtl2832& dev) {
    return &dev.tunerState().e4k;
}

// The bandwidth the FC0012 and FC0013 are always tuned with.
constexpr uint32_t kFc001xBandwidthHz = 6'000'000;
// The FC0012 boards switch their front end with GPIO 6 above this.
constexpr uint32_t kFc0012UhfAboveHz = 300'000'000;
constexpr int kFc0012BandGpio = 6;
constexpr int kFc2580FilterMode = 1;

// Above 34 dB the E4000 adds the mixer's 8 dB step; the LNA takes the rest.
constexpr int kE4000MixerHighAboveTenthsDb = 340;
constexpr int kE4000LnaMaxTenthsDb = 300;

}  // namespace

// Ordered by TunerType. The R820T and R828D share a row, and r82xxInit tells them apart.
const std::array<TunerOps, kTunerTypeCount> tunerOpsTable = {
    kNone, kE4000, kFc0012, kFc0013, kFc2580, kR82xx, kR82xx,
};

int tunerInit(Rtl2832& dev) {
    const TunerOps& ops = rowOf(dev);
    return ops.init != nullptr ? ops.init(dev) : 0;
}

int tunerPowerDown(Rtl2832& dev) {
    const TunerOps& ops = rowOf(dev);
    return ops.powerDown != nullptr ? ops.powerDown(dev) : 0;
}

int tunerSetFreq(Rtl2832& dev, uint32_t hz) {
    const TunerOps& ops = rowOf(dev);
    // A missing entry is an error here, since nothing was tuned; for the other operations it
    // counts as nothing to do.
    return ops.setFreq != nullptr ? ops.setFreq(dev, hz) : -1;
}

int tunerSetBandwidth(Rtl2832& dev, int hz) {
    const TunerOps& ops = rowOf(dev);
    return ops.setBandwidth != nullptr ? ops.setBandwidth(dev, hz) : 0;
}

int tunerSetGain(Rtl2832& dev, int tenthsDb) {
    const TunerOps& ops = rowOf(dev);
    return ops.setGain != nullptr ? ops.setGain(dev, tenthsDb) : 0;
}

int tunerSetGainMode(Rtl2832& dev, int manual) {
    const TunerOps& ops = rowOf(dev);
    // The cast keeps the low 8 bits, so manual should be within 0 to 255: 256 would arrive as 0.
    return ops.setGainMode != nullptr ? ops.setGainMode(dev, static_cast<uint8_t>(manual)) : 0;
}

int noopPowerDown(Rtl2832& /*dev*/) {
    return 0;
}
int noopSetBandwidth(Rtl2832& /*dev*/, int /*hz*/) {
    return 0;
}
int noopSetGain(Rtl2832& /*dev*/, int /*tenthsDb*/) {
    return 0;
}

int e4000Init(Rtl2832& dev) {
    E4kState& e4k = dev.tunerState().e4k;
    e4k.i2cAddr = kE4kI2cAddr;
    e4k.xtalHz = rtl2832_tuner_xtal(&dev);
    // The chip driver gets only the state, so it needs this pointer back to reach the I2C
    // callbacks.
    e4k.rtl = &dev;
    return e4k_init(&e4k);
}

int e4000PowerDown(Rtl2832& dev) {
    return e4k_power_down(e4kOf(dev), 1);
}

int e4000SetFreq(Rtl2832& dev, uint32_t hz) {
    return e4k_set_freq(e4kOf(dev), hz);
}

int e4000SetBandwidth(Rtl2832& dev, int hz) {
    const auto bw = static_cast<uint32_t>(hz);
    // All three filters get the same width. ORing runs each call even after a failure and leaves r
    // non-zero if one failed, but a mix of errors is no longer a particular code.
    int r = e4k_set_if_filter(e4kOf(dev), kE4kMixerFilter, bw);
    r |= e4k_set_if_filter(e4kOf(dev), kE4kChannelFilter, bw);
    r |= e4k_set_if_filter(e4kOf(dev), kE4kRcFilter, bw);
    return r;
}

// A gain the LNA cannot make leaves the mixer alone. A failed write fails the
// gain too, so the core does not record a gain the chip never took.
int e4000SetGain(Rtl2832& dev, int tenthsDb) {
    // Gains arrive in tenths of a dB, the mixer's in whole dB. 340 gives mixer 4 and LNA 300; 350
    // gives mixer 12 and LNA 350 - 120 = 230; 430 would leave 310, capped to 300.
    const int mixerDb = tenthsDb > kE4000MixerHighAboveTenthsDb ? 12 : 4;
    const int lna = std::min(kE4000LnaMaxTenthsDb, tenthsDb - 10 * mixerDb);
    const int lnaResult = e4k_set_lna(e4kOf(dev), lna);
    // Tested against the two failure codes rather than for non-zero; other results go on to the
    // mixer.
    if (lnaResult == -22 || lnaResult == -1) return -1;
    return e4k_set_mixer(e4kOf(dev), mixerDb) != 0 ? -1 : 0;
}

int e4000SetGainMode(Rtl2832& dev, int manual) {
    return e4k_set_gain_mode(e4kOf(dev), static_cast<uint8_t>(manual));
}

int fc0012Init(Rtl2832& dev) {
    return fc0012_init(&dev);
}

// Pin 6 was made an output when the tuner was found.
int fc0012SetFreq(Rtl2832& dev, uint32_t hz) {
    // Exactly 300 MHz still clears the pin; 300,000,001 Hz sets it.
    dev.setGpioBit(kFc0012BandGpio, hz > kFc0012UhfAboveHz);
    return fc0012_set_freq(&dev, hz, kFc001xBandwidthHz);
}

int fc0012SetGain(Rtl2832& dev, int tenthsDb) {
    return fc0012_set_gain(&dev, tenthsDb);
}

int fc0013Init(Rtl2832& dev) {
    return fc0013_init(&dev);
}

int fc0013SetFreq(Rtl2832& dev, uint32_t hz) {
    return fc0013_set_freq(&dev, hz, kFc001xBandwidthHz);
}

int fc0013SetGain(Rtl2832& dev, int tenthsDb) {
    return fc0013_set_gain(&dev, tenthsDb);
}

int fc2580Init(Rtl2832& dev) {
    return fc2580_init(&dev);
}

int fc2580SetFreq(Rtl2832& dev, uint32_t hz) {
    return fc2580_set_freq_hz(&dev, hz);
}

// The FC2580 has one filter mode for every bandwidth.
int fc2580SetBandwidth(Rtl2832& dev, int /*hz*/) {
    return fc2580_set_bandwidth(&dev, kFc2580FilterMode);
}

// One driver serves both chips; the tuner type decides the I2C address and the chip variant. The
// configuration is complete before r82xx_init gets the state that points to it.
int r82xxInit(Rtl2832& dev) {
    TunerState& ts = dev.tunerState();
    const bool r828d = dev.tunerType() == TunerType::R828D;
    ts.r82xxConfig.i2cAddr = r828d ? 0x74 : 0x34;
    ts.r82xxConfig.xtal = rtl2832_tuner_xtal(&dev);
    ts.r82xxConfig.chip = r828d ? kR82xxChipR828D : kR82xxChipR820T;
    ts.r82xxConfig.maxI2cMsgLen = 8;
    ts.r82xxConfig.usePredetect = 0;
    // This points into the same TunerState, so that object must stay where it is: a copy would
    // still refer to the old configuration.
    ts.r82xx.cfg = &ts.r82xxConfig;
    ts.r82xx.rtl = &dev;
    return r82xx_init(&ts.r82xx);
}

int r82xxPowerDown(Rtl2832& dev) {
    return r82xx_power_down(r82xxOf(dev));
}

int r82xxSetFreq(Rtl2832& dev, uint32_t hz) {
    return r82xx_set_freq(r82xxOf(dev), hz);
}

// A new IF filter moves the IF: the down-converter follows it and the tuner is retuned.
int r82xxSetBandwidth(Rtl2832& dev, int hz) {
    // The result is the new IF in Hz or a negative error, so it is checked before the cast to
    // unsigned.
    const int ifHz = r82xx_set_bw(r82xxOf(dev), static_cast<uint32_t>(hz), dev.rate());
    if (ifHz < 0) return ifHz;
    const int r = dev.setIfFreq(static_cast<uint32_t>(ifHz));
    if (r != 0) return r;
    // The RF is unchanged, but the tuner's oscillator sits one IF away from it. Without this call
    // the signal would be off centre by the change in IF.
    return dev.setCenterFreq(dev.freq());
}

int r82xxSetGain(Rtl2832& dev, int tenthsDb) {
    return r82xx_set_gain(r82xxOf(dev), 1, tenthsDb);
}

int r82xxSetGainMode(Rtl2832& dev, int manual) {
    // The driver sets mode and gain in one call, so going manual also asks for gain 0. The wanted
    // gain has to follow, as applyGain does by setting the mode first.
    return r82xx_set_gain(r82xxOf(dev), manual, 0);
}

}  // namespace zovizid::device::rtlsdr
