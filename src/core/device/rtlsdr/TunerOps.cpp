#include "core/device/rtlsdr/TunerOps.h"

#include "core/device/rtlsdr/R82xx.h"
#include "core/device/rtlsdr/Rtl2832.h"
#include "core/device/rtlsdr/TunerCallbacks.h"

namespace zovizid::device::rtlsdr {
namespace {

constexpr TunerOps kNone = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr TunerOps kR82xx = {r82xxInit, r82xxPowerDown, r82xxSetFreq, r82xxSetBandwidth, r82xxSetGain,
                             r82xxSetGainMode};

const TunerOps& rowOf(const Rtl2832& dev) { return tunerOpsTable[static_cast<size_t>(dev.tunerType())]; }

R82xxState* r82xxOf(Rtl2832& dev) { return &dev.tunerState().r82xx; }

}  // namespace

// E4000, FC0012, FC0013 and FC2580 rows stay empty until their drivers exist.
const std::array<TunerOps, kTunerTypeCount> tunerOpsTable = {
    kNone, kNone, kNone, kNone, kNone, kR82xx, kR82xx,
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
    return ops.setGainMode != nullptr ? ops.setGainMode(dev, static_cast<uint8_t>(manual)) : 0;
}

int noopPowerDown(Rtl2832& /*dev*/) { return 0; }
int noopSetBandwidth(Rtl2832& /*dev*/, int /*hz*/) { return 0; }
int noopSetGain(Rtl2832& /*dev*/, int /*tenthsDb*/) { return 0; }

int r82xxInit(Rtl2832& dev) {
    TunerState& ts = dev.tunerState();
    const bool r828d = dev.tunerType() == TunerType::R828D;
    ts.r82xxConfig.i2cAddr = r828d ? 0x74 : 0x34;
    ts.r82xxConfig.xtal = rtl2832_tuner_xtal(&dev);
    ts.r82xxConfig.chip = r828d ? kR82xxChipR828D : kR82xxChipR820T;
    ts.r82xxConfig.maxI2cMsgLen = 8;
    ts.r82xxConfig.usePredetect = 0;
    ts.r82xx.cfg = &ts.r82xxConfig;
    ts.r82xx.rtl = &dev;
    return r82xx_init(&ts.r82xx);
}

int r82xxPowerDown(Rtl2832& dev) { return r82xx_power_down(r82xxOf(dev)); }

int r82xxSetFreq(Rtl2832& dev, uint32_t hz) { return r82xx_set_freq(r82xxOf(dev), hz); }

// A new IF filter moves the IF: the down-converter follows it and the tuner is retuned.
int r82xxSetBandwidth(Rtl2832& dev, int hz) {
    const int ifHz = r82xx_set_bw(r82xxOf(dev), static_cast<uint32_t>(hz), dev.rate());
    if (ifHz < 0) return ifHz;
    const int r = dev.setIfFreq(static_cast<uint32_t>(ifHz));
    if (r != 0) return r;
    return dev.setCenterFreq(dev.freq());
}

int r82xxSetGain(Rtl2832& dev, int tenthsDb) { return r82xx_set_gain(r82xxOf(dev), 1, tenthsDb); }

int r82xxSetGainMode(Rtl2832& dev, int manual) { return r82xx_set_gain(r82xxOf(dev), manual, 0); }

}  // namespace zovizid::device::rtlsdr
