// The RTL2832U demodulator/USB bridge of an RTL-SDR dongle at register
// level: its register protocol over USB control transfers, the I2C master
// and repeater through which the tuner is reached, GPIOs, baseband set-up,
// resampler, down-converter, crystal correction, offset tuning and direct
// sampling, and the tuner calls through the tuner table.
//
// No lock of its own: the owning driver makes every call under its device
// mutex. Results are 0 on success and negative on failure: -1 a transfer or
// chip error, -2 and -3 refused states, -22 a value out of range.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/device/rtlsdr/TunerOps.h"

namespace zovizid::platform {
class UsbDevice;
}

namespace zovizid::device::rtlsdr {

// Register blocks of the chip's vendor request.
enum class Block : uint8_t { Demod = 0, Usb = 1, Sys = 2, I2c = 6 };

// Registers of the USB and system blocks.
enum UsbReg : uint16_t { kUsbSysctl = 0x2000, kUsbEpaCtl = 0x2148, kUsbEpaMaxpkt = 0x2158 };
enum SysReg : uint16_t {
    kSysDemodCtl = 0x3000,
    kSysGpioOutput = 0x3001,
    kSysGpioOutputEnable = 0x3003,
    kSysGpioDirection = 0x3004,
    kSysDemodCtl1 = 0x300B,
};

constexpr uint32_t kRtlXtalHz = 28'800'000;
constexpr uint32_t kR828dXtalHz = 16'000'000;
constexpr unsigned kControlTimeoutMs = 300;
constexpr int kBiasTeeGpio = 0;
constexpr uint32_t kR82xxIfHz = 3'570'000;

// The corrected crystal: trunc((ppm / 1e6 + 1) * hz).
uint32_t correctedXtal(uint32_t hz, double ppm);

class Rtl2832 {
public:
    static constexpr int kStringBytes = 64;
    static constexpr int kFirTaps = 16;
    static constexpr int kMaxGains = 32;

    // Binds the device; no USB traffic.
    explicit Rtl2832(platform::UsbDevice* usb);
    ~Rtl2832();
    Rtl2832(const Rtl2832&) = delete;
    Rtl2832& operator=(const Rtl2832&) = delete;

    // Register access (synchronous, request 0, 300 ms). The array calls return
    // the transfer's result; the reads return 0 for a failed transfer.
    int readArray(Block block, uint16_t addr, uint8_t* buffer, uint16_t len);
    int writeArray(Block block, uint16_t addr, uint8_t* buffer, uint16_t len);
    uint16_t readReg(Block block, uint16_t addr, uint8_t len);
    int writeReg(Block block, uint16_t addr, uint16_t value, uint8_t len);
    uint16_t demodReadReg(uint8_t page, uint16_t addr, uint8_t len);
    // The write, then the chip's dummy read of page 0x0A register 0x01; 0
    // when the write moved exactly len bytes, else -1.
    int demodWriteReg(uint8_t page, uint16_t addr, uint16_t value, uint8_t len);
    int i2cWrite(uint8_t i2cAddr, uint8_t* buffer, uint16_t len);
    int i2cRead(uint8_t i2cAddr, uint8_t* buffer, uint16_t len);
    uint8_t i2cReadReg(uint8_t i2cAddr, uint8_t reg);

    void setI2cRepeater(bool on);
    void setGpioOutput(int gpio);
    void setGpioBit(int gpio, bool value);
    void setBiasTee(int gpio, bool on);

    int setFir();
    void initBaseband();
    int deinitBaseband();

    int setIfFreq(uint32_t hz);
    int setSampleFreqCorrection(double ppm);
    void getXtalFreq(uint32_t* rtlHz, uint32_t* tunerHz) const;

    int setCenterFreq(uint32_t hz);
    int setFreqCorrection(double ppm);
    int setSampleRate(uint32_t hz);
    int setOffsetTuning(bool on);
    int setDirectSampling(int mode);
    int setAgcMode(bool on);
    int resetBuffer();

    int setTunerBandwidth(uint32_t hz);
    int setTunerGain(int tenthsDb);
    int setTunerGainMode(int manual);
    // Copies the tuner type's gain list (tenths of dB, ascending) into out
    // when it is not null; returns its length.
    int getTunerGains(int32_t* out) const;

    bool isBlogV4() const;
    bool isBlogV4Lite() const;
    bool isModel(const char* manufacturer, const char* product) const;

    // The whole bring-up: power-up, baseband, tuner probe and tuner init.
    // 0, or -1 when the chip does not answer its first write.
    int open(const char* manufacturer, const char* product);

    platform::UsbDevice* usb() const { return usb_; }
    TunerState& tunerState() { return *tunerState_; }
    const char* manufacturer() const { return manufacturer_.data(); }
    const char* product() const { return product_.data(); }
    uint32_t rate() const { return rate_; }
    double realRate() const { return realRate_; }
    uint32_t rtlXtal() const { return rtlXtal_; }
    uint32_t tunerXtal() const { return tunerXtal_; }
    int directSampling() const { return directSampling_; }
    TunerType tunerType() const { return tunerType_; }
    uint32_t freq() const { return freq_; }
    uint32_t bandwidth() const { return bandwidth_; }
    uint32_t offsetFreq() const { return offsetFreq_; }
    double ppm() const { return ppm_; }
    int tunerGain() const { return tunerGain_; }
    std::array<int32_t, kFirTaps>& fir() { return fir_; }

private:
    int probeTuner();
    // Runs a tuner entry with the repeater on, switching it off afterwards,
    // failure or not.
    template <typename Call>
    int withRepeater(Call call) {
        setI2cRepeater(true);
        const int r = call();
        setI2cRepeater(false);
        return r;
    }
    bool isR82xx() const;

    platform::UsbDevice* usb_;
    std::unique_ptr<TunerState> tunerState_;
    std::array<char, kStringBytes> manufacturer_{};
    std::array<char, kStringBytes> product_{};
    uint32_t rate_ = 0;       // Hz, integer part of realRate_
    double realRate_ = 0.0;   // Hz
    uint32_t rtlXtal_ = 0;    // Hz
    std::array<int32_t, kFirTaps> fir_;
    int directSampling_ = 0;  // 0 off, 1 I input, 2 Q input
    TunerType tunerType_ = TunerType::Unknown;
    uint32_t tunerXtal_ = 0;  // Hz
    uint32_t freq_ = 0;       // Hz, last tuned successfully; 0 after a failed tune
    uint32_t bandwidth_ = 0;  // Hz; 0 follows the sample rate
    uint32_t offsetFreq_ = 0; // Hz; 0 while offset tuning is off
    double ppm_ = 0.0;
    int tunerGain_ = 0;       // tenths of dB; 0 after a failed gain
};

}  // namespace zovizid::device::rtlsdr
