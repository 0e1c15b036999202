// Power-up, baseband set-up, the decimation FIR and the tuner probe.
#include <cstddef>
#include <cstring>

#include "core/device/rtlsdr/Rtl2832.h"

namespace zovizid::device::rtlsdr {
namespace {

enum class Step : uint8_t { UsbWrite, SysWrite, DemodWrite, Fir };

struct InitStep {
    // Fir steps use none of the other fields; they mark where setFir() runs in the sequence.
    Step step;
    uint16_t addr;  // register; for demodulator writes the page is in `page`
    uint8_t page;
    uint16_t value;
    uint8_t len;
};

// The baseband set-up, in the order the chip wants it.
constexpr InitStep kBasebandInit[] = {
    {Step::UsbWrite, kUsbSysctl, 0, 0x09, 1},
    {Step::UsbWrite, kUsbEpaMaxpkt, 0, 0x0002, 2},
    {Step::UsbWrite, kUsbEpaCtl, 0, 0x1002, 2},     // endpoint A held in reset
    {Step::SysWrite, kSysDemodCtl1, 0, 0x22, 1},
    {Step::SysWrite, kSysDemodCtl, 0, 0xE8, 1},
    {Step::DemodWrite, 0x01, 1, 0x14, 1},
    {Step::DemodWrite, 0x01, 1, 0x10, 1},
    {Step::DemodWrite, 0x15, 1, 0x00, 1},
    {Step::DemodWrite, 0x16, 1, 0x0000, 2},
    {Step::DemodWrite, 0x16, 1, 0x00, 1},
    {Step::DemodWrite, 0x17, 1, 0x00, 1},
    {Step::DemodWrite, 0x18, 1, 0x00, 1},
    {Step::DemodWrite, 0x19, 1, 0x00, 1},
    {Step::DemodWrite, 0x1A, 1, 0x00, 1},
    {Step::DemodWrite, 0x1B, 1, 0x00, 1},
    {Step::Fir, 0, 0, 0, 0},
    {Step::DemodWrite, 0x19, 0, 0x05, 1},
    {Step::DemodWrite, 0x93, 1, 0xF0, 1},
    {Step::DemodWrite, 0x94, 1, 0x0F, 1},
    {Step::DemodWrite, 0x11, 1, 0x00, 1},
    {Step::DemodWrite, 0x04, 1, 0x00, 1},
    {Step::DemodWrite, 0x61, 0, 0x60, 1},
    {Step::DemodWrite, 0x06, 0, 0x80, 1},
    {Step::DemodWrite, 0xB1, 1, 0x1B, 1},
    {Step::DemodWrite, 0x0D, 0, 0x83, 1},
};

struct ProbeStep {
    uint8_t i2cAddr;
    uint8_t reg;
    // Applied to the byte read before comparing: with 0x7F, both 0x56 and 0xD6 match 0x56.
    uint8_t mask;
    uint8_t value;
    TunerType type;
    bool resetTunerFirst;  // pulse GPIO 4 (the tuner's reset) before this probe
    int outputGpio;        // made an output once this tuner is found; -1 none
};

// The first match wins. FC0013 and FC0012 share address 0xC6 and differ only in the value read,
// 0xA3 or 0xA1. No expected value is 0, so a failed read, which gives 0, cannot match.
constexpr ProbeStep kProbes[] = {
    {0xC8, 0x02, 0xFF, 0x40, TunerType::E4000, false, -1},
    {0xC6, 0x00, 0xFF, 0xA3, TunerType::FC0013, false, -1},
    {0x34, 0x00, 0xFF, 0x69, TunerType::R820T, false, -1},
    {0x74, 0x00, 0xFF, 0x69, TunerType::R828D, false, -1},
    {0xAC, 0x01, 0x7F, 0x56, TunerType::FC2580, true, -1},
    {0xC6, 0x00, 0xFF, 0xA1, TunerType::FC0012, false, 6},
};

constexpr int kTunerResetGpio = 4;

// Clearing first and copying at most 63 characters keeps the string terminated, which isModel()
// needs for strcmp. Null becomes the empty string.
void copyString(std::array<char, Rtl2832::kStringBytes>& to, const char* from) {
    to.fill(0);
    if (from != nullptr) std::strncpy(to.data(), from, to.size() - 1);
}

}  // namespace

// Packs the 16 taps into 20 bytes: the first eight as signed bytes, the last eight as signed
// 12-bit values, two in three bytes. All ranges are checked before the first write, so a tap out
// of range leaves the chip's filter as it was.
int Rtl2832::setFir() {
    uint8_t bytes[20];
    for (int i = 0; i < 8; ++i) {
        if (fir_[static_cast<size_t>(i)] < -128 || fir_[static_cast<size_t>(i)] > 127) return -1;
        bytes[i] = static_cast<uint8_t>(fir_[static_cast<size_t>(i)]);
    }
    for (int k = 0; k < 4; ++k) {
        const int32_t a = fir_[static_cast<size_t>(8 + 2 * k)];
        const int32_t b = fir_[static_cast<size_t>(9 + 2 * k)];
        if (a < -2048 || a > 2047 || b < -2048 || b > 2047) return -1;
        // 404 and 421 are 0x194 and 0x1A5 and become 0x19, 0x41, 0xA5; the middle byte holds the
        // low four bits of the first and the high four of the second.
        bytes[8 + 3 * k] = static_cast<uint8_t>(a >> 4);
        bytes[9 + 3 * k] = static_cast<uint8_t>((a << 4) | ((b >> 8) & 0x0F));
        bytes[10 + 3 * k] = static_cast<uint8_t>(b);
    }
    for (int i = 0; i < 20; ++i) {
        if (demodWriteReg(1, static_cast<uint16_t>(0x1C + i), bytes[i], 1) != 0) return -1;
    }
    return 0;
}

void Rtl2832::initBaseband() {
    for (const InitStep& s : kBasebandInit) {
        switch (s.step) {
        case Step::UsbWrite: writeReg(Block::Usb, s.addr, s.value, s.len); break;
        case Step::SysWrite: writeReg(Block::Sys, s.addr, s.value, s.len); break;
        case Step::DemodWrite: demodWriteReg(s.page, s.addr, s.value, s.len); break;
        case Step::Fir: setFir(); break;
        }
    }
}

int Rtl2832::deinitBaseband() {
    int r = 0;
    // The tuner goes first, since it is reached through the demodulator's repeater, and the write
    // below changes the demodulator's control register.
    if (tunerOpsTable[static_cast<size_t>(tunerType_)].powerDown != nullptr) {
        r = withRepeater([&] { return tunerPowerDown(*this); });
    }
    writeReg(Block::Sys, kSysDemodCtl, 0x20, 1);
    return r;
}

// Needs the repeater on, which open() sees to. The reset pulse comes before the FC2580 probe, so
// the FC0012 probe after it also meets a freshly reset tuner.
int Rtl2832::probeTuner() {
    for (const ProbeStep& p : kProbes) {
        if (p.resetTunerFirst) {
            setGpioOutput(kTunerResetGpio);
            setGpioBit(kTunerResetGpio, true);
            setGpioBit(kTunerResetGpio, false);
        }
        if ((i2cReadReg(p.i2cAddr, p.reg) & p.mask) != p.value) continue;
        if (p.outputGpio >= 0) setGpioOutput(p.outputGpio);
        return static_cast<int>(p.type);
    }
    return static_cast<int>(TunerType::Unknown);
}

// The order matters: the strings are copied before isBlogV4() compares them, the crystal is set
// before setIfFreq() divides by it, and the tuner type is known before anything looks up its
// operations.
int Rtl2832::open(const char* manufacturer, const char* product) {
    copyString(manufacturer_, manufacturer);
    copyString(product_, product);
    rtlXtal_ = kRtlXtalHz;
    // Bring-up puts the chip in tuner mode; the mode kept from an earlier
    // open would no longer describe it.
    directSampling_ = 0;
    // Repeats the first baseband step because initBaseband() returns no result; this write shows
    // whether the chip answers at all.
    if (writeReg(Block::Usb, kUsbSysctl, 0x09, 1) < 0) return -1;
    initBaseband();

    setI2cRepeater(true);
    tunerType_ = static_cast<TunerType>(probeTuner());
    // An R828D runs from its own 16 MHz crystal except on the Blog V4, where it uses the same 28.8
    // MHz as the other tuners.
    tunerXtal_ = tunerType_ == TunerType::R828D && !isBlogV4() ? kR828dXtalHz : rtlXtal_;

    // An R82xx delivers its signal at 3.57 MHz, so the down-converter has to shift it to zero.
    // This must follow initBaseband(), which wrote other values to 0xB1 and 0x15.
    if (isR82xx()) {
        demodWriteReg(1, 0xB1, 0x1A, 1);
        demodWriteReg(0, 0x08, 0x4D, 1);
        setIfFreq(kR82xxIfHz);
        demodWriteReg(1, 0x15, 0x01, 1);
    }
    if (tunerType_ == TunerType::Unknown) setDirectSampling(1);

    if (tunerOpsTable[static_cast<size_t>(tunerType_)].init != nullptr) tunerInit(*this);
    setI2cRepeater(false);
    return 0;
}

}  // namespace zovizid::device::rtlsdr
