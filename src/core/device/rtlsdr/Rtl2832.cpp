/*
 * Turns register, I2C and GPIO accesses into USB control transfers and builds the simple tuner
 * calls on them. Block registers go through readArray() and writeArray(), and I2C is one more such
 * block, with the tuner's bus address in place of a register. Demodulator registers use another
 * wValue and wIndex layout and so have calls of their own. Tuner calls run with the I2C repeater
 * on. The crystals and the tuner type they depend on are set by open(), which therefore comes
 * first.
 */
#include "core/device/rtlsdr/Rtl2832.h"

#include <cstddef>
#include <cstring>

#include "core/platform/usb/UsbDevice.h"

namespace zovizid::device::rtlsdr {
namespace {

// USB request types for a vendor request to the device; bit 7 set means data flows to the host.
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint16_t kWriteFlag = 0x10;
constexpr uint16_t kDemodAddrTag = 0x20;
constexpr uint8_t kDummyReadPage = 0x0A;
constexpr uint16_t kDummyReadAddr = 0x01;

// A register value as the chip takes it: one byte, or two with the high byte first.
void packValue(uint16_t value, uint8_t len, uint8_t* data) {
    // 0x1002 with len 2 goes out as 0x10, 0x02. Any len but 1 fills both bytes, so callers pass 1
    // or 2. Reads use the opposite byte order, so the two helpers are not inverses.
    if (len == 1) {
        data[0] = static_cast<uint8_t>(value & 0xFF);
    } else {
        data[0] = static_cast<uint8_t>(value >> 8);
        data[1] = static_cast<uint8_t>(value & 0xFF);
    }
}

// Register reads come little-endian.
uint16_t unpackValue(const uint8_t* data) { return static_cast<uint16_t>((data[1] << 8) | data[0]); }

constexpr std::array<int32_t, Rtl2832::kFirTaps> kDefaultFir = {
    -54, -36, -41, -40, -32, -14, 14, 53, 101, 156, 215, 273, 327, 372, 404, 421,
};

constexpr int32_t kE4000Gains[] = {-10, 15, 40, 65, 90, 115, 140, 165, 190, 215, 240, 290, 340, 420};
constexpr int32_t kFc0012Gains[] = {-99, -40, 71, 179, 192};
constexpr int32_t kFc0013Gains[] = {-99, -73, -65, -63, -60, -58, -54, 58, 61, 63, 65, 67,
                                    68,  70,  71,  179, 181, 182, 184, 186, 188, 191, 197};
// The entries are running sums of kLnaSteps and kMixerSteps in R82xxTuning.cpp, taken alternately
// with the LNA first: 9, 9+5=14, 14+13=27. Change the tables together, or a listed gain no longer
// falls on a step.
constexpr int32_t kR82xxGains[] = {0,   9,   14,  27,  37,  77,  87,  125, 144, 157, 166, 197, 207, 229, 254,
                                   280, 297, 328, 338, 364, 372, 386, 402, 421, 434, 439, 445, 480, 496};
constexpr int32_t kNoGains[] = {0};

struct GainList {
    const int32_t* gains;
    int count;
};

template <size_t N>
constexpr GainList listOf(const int32_t (&gains)[N]) {
    return {gains, static_cast<int>(N)};
}

// Indexed by TunerType.
constexpr std::array<GainList, kTunerTypeCount> kGainLists = {
    listOf(kNoGains), listOf(kE4000Gains), listOf(kFc0012Gains), listOf(kFc0013Gains),
    listOf(kNoGains), listOf(kR82xxGains), listOf(kR82xxGains),
};

}  // namespace

// The result is truncated, not rounded: 28,800,000 Hz at 1 ppm is 28,800,028.8 and gives
// 28,800,028.
uint32_t correctedXtal(uint32_t hz, double ppm) {
    return static_cast<uint32_t>((ppm / 1e6 + 1.0) * hz);
}

Rtl2832::Rtl2832(platform::UsbDevice* usb)
    : usb_(usb), tunerState_(std::make_unique<TunerState>()), fir_(kDefaultFir) {}

Rtl2832::~Rtl2832() = default;

int Rtl2832::readArray(Block block, uint16_t addr, uint8_t* buffer, uint16_t len) {
    const uint16_t index = static_cast<uint16_t>(static_cast<uint16_t>(block) << 8);
    return usb_->controlTransfer(kVendorIn, 0, addr, index, buffer, len, kControlTimeoutMs);
}

int Rtl2832::writeArray(Block block, uint16_t addr, uint8_t* buffer, uint16_t len) {
    // The block number sits in the high byte and the write flag in the low one: an I2C write has
    // index 0x0610, an I2C read 0x0600.
    const uint16_t index = static_cast<uint16_t>((static_cast<uint16_t>(block) << 8) | kWriteFlag);
    return usb_->controlTransfer(kVendorOut, 0, addr, index, buffer, len, kControlTimeoutMs);
}

uint16_t Rtl2832::readReg(Block block, uint16_t addr, uint8_t len) {
    // Zeroed so that a one-byte read leaves the high byte 0 in unpackValue().
    uint8_t data[2] = {};
    if (readArray(block, addr, data, len) < 0) return 0;
    return unpackValue(data);
}

int Rtl2832::writeReg(Block block, uint16_t addr, uint16_t value, uint8_t len) {
    uint8_t data[2];
    packValue(value, len, data);
    return writeArray(block, addr, data, len);
}

uint16_t Rtl2832::demodReadReg(uint8_t page, uint16_t addr, uint8_t len) {
    uint8_t data[2] = {};
    // The register goes in the high byte and the page in wIndex: page 1 register 0x19 is value
    // 0x1920, with index 0x01 to read and 0x11 to write.
    const uint16_t value = static_cast<uint16_t>((addr << 8) | kDemodAddrTag);
    if (usb_->controlTransfer(kVendorIn, 0, value, page, data, len, kControlTimeoutMs) < 0) return 0;
    return unpackValue(data);
}

int Rtl2832::demodWriteReg(uint8_t page, uint16_t addr, uint16_t value, uint8_t len) {
    uint8_t data[2];
    packValue(value, len, data);
    const uint16_t wValue = static_cast<uint16_t>((addr << 8) | kDemodAddrTag);
    const int r = usb_->controlTransfer(kVendorOut, 0, wValue, static_cast<uint16_t>(page | kWriteFlag), data, len,
                                        kControlTimeoutMs);
    // The chip wants a read after every demodulator write before the next one.
    demodReadReg(kDummyReadPage, kDummyReadAddr, 1);
    // Judged by the write alone; a short transfer counts as a failure, and the dummy read has no
    // say.
    return r == len ? 0 : -1;
}

int Rtl2832::i2cWrite(uint8_t i2cAddr, uint8_t* buffer, uint16_t len) {
    return writeArray(Block::I2c, i2cAddr, buffer, len);
}

int Rtl2832::i2cRead(uint8_t i2cAddr, uint8_t* buffer, uint16_t len) {
    return readArray(Block::I2c, i2cAddr, buffer, len);
}

// Sends the register number, then reads one byte back into the same variable. A failed read gives
// 0, which is why probeTuner() can try addresses where no chip answers.
uint8_t Rtl2832::i2cReadReg(uint8_t i2cAddr, uint8_t reg) {
    uint8_t data = reg;
    i2cWrite(i2cAddr, &data, 1);
    if (i2cRead(i2cAddr, &data, 1) != 1) return 0;
    return data;
}

// The register is shared with the 0x14, 0x10 pulse that setSampleRate() sends; its last value is
// the off value here, so that pulse also leaves the repeater off.
void Rtl2832::setI2cRepeater(bool on) { demodWriteReg(1, 0x01, on ? 0x18 : 0x10, 1); }

// A pin is an output when its direction bit is clear and its enable bit set. Both registers are
// read first so the other pins keep their settings.
void Rtl2832::setGpioOutput(int gpio) {
    const uint16_t bit = static_cast<uint16_t>(1u << gpio);
    const uint16_t direction = readReg(Block::Sys, kSysGpioDirection, 1);
    writeReg(Block::Sys, kSysGpioDirection, static_cast<uint16_t>(direction & ~bit), 1);
    const uint16_t enable = readReg(Block::Sys, kSysGpioOutputEnable, 1);
    writeReg(Block::Sys, kSysGpioOutputEnable, static_cast<uint16_t>(enable | bit), 1);
}

void Rtl2832::setGpioBit(int gpio, bool value) {
    const uint16_t bit = static_cast<uint16_t>(1u << gpio);
    uint16_t r = readReg(Block::Sys, kSysGpioOutput, 1);
    r = value ? static_cast<uint16_t>(r | bit) : static_cast<uint16_t>(r & ~bit);
    writeReg(Block::Sys, kSysGpioOutput, r, 1);
}

void Rtl2832::setBiasTee(int gpio, bool on) {
    setGpioOutput(gpio);
    setGpioBit(gpio, on);
}

// Either pointer may be null. Both crystals get the same ppm correction.
void Rtl2832::getXtalFreq(uint32_t* rtlHz, uint32_t* tunerHz) const {
    if (rtlHz != nullptr) *rtlHz = correctedXtal(rtlXtal_, ppm_);
    if (tunerHz != nullptr) *tunerHz = correctedXtal(tunerXtal_, ppm_);
}

int Rtl2832::setTunerBandwidth(uint32_t hz) {
    const int r = withRepeater([&] { return tunerSetBandwidth(*this, static_cast<int>(hz != 0 ? hz : rate_)); });
    if (r != 0) return r;
    // The 0 itself is stored, not the rate it stood for, so setSampleRate() keeps the filter
    // following later rates.
    bandwidth_ = hz;
    return 0;
}

int Rtl2832::setTunerGain(int tenthsDb) {
    const int r = withRepeater([&] { return tunerSetGain(*this, tenthsDb); });
    tunerGain_ = r == 0 ? tenthsDb : 0;
    return r;
}

int Rtl2832::setTunerGainMode(int manual) {
    return withRepeater([&] { return tunerSetGainMode(*this, manual); });
}

int Rtl2832::getTunerGains(int32_t* out) const {
    // The out buffer must hold the whole list, at most 29 entries here; a call with null gives the
    // length first.
    const GainList& list = kGainLists[static_cast<size_t>(tunerType_)];
    if (out != nullptr) std::memcpy(out, list.gains, sizeof(int32_t) * static_cast<size_t>(list.count));
    return list.count;
}

bool Rtl2832::isModel(const char* manufacturer, const char* product) const {
    return std::strcmp(manufacturer_.data(), manufacturer) == 0 && std::strcmp(product_.data(), product) == 0;
}

bool Rtl2832::isBlogV4() const { return isModel("RTLSDRBlog", "Blog V4"); }

bool Rtl2832::isBlogV4Lite() const { return isModel("RTLSDRBlog", "Blog V4L"); }

bool Rtl2832::isR82xx() const { return tunerType_ == TunerType::R820T || tunerType_ == TunerType::R828D; }

}  // namespace zovizid::device::rtlsdr
