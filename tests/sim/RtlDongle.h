#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/EmulatedDevice.h"
#include "sim/SimRtlTuners.h"
#include "sim/SimTunerChip.h"

namespace vs_sim {

enum class SimTuner { None, E4000, FC0012, FC0013, FC2580, R820T, R828D };

// One kind of dongle: its USB ids (from the catalogue's dongle table), its
// strings and the tuner fitted on it.
struct DongleRow {
    const char* name;  // as VS_FAKE_USB names it
    uint16_t vendorId;
    uint16_t productId;
    const char* manufacturer;
    const char* product;
    SimTuner tuner;
};

// Null for an unknown name.
const DongleRow* findDongleRow(const char* name);
// Null for an unknown tuner name ("R820T", "R828D", "E4000", "FC0012",
// "FC0013", "FC2580", "none").
const SimTuner* findSimTuner(const char* name);

// The 8-bit unsigned I/Q bytes the dongle streams.
struct DongleSignal {
    enum Kind {
        Constant,  // constantI, constantQ
        Tone,      // a tone at toneHz over noise
        Noise,
        Counter,   // byte k of the stream is k mod 250: I bytes even, each Q its I + 1; shows lost or swapped bytes
    };
    Kind kind = Tone;
    uint8_t constantI = 128, constantQ = 128;
    double toneHz = 100e3;
    double amplitude = 0.25;     // of full scale
    double noiseRms = 0.01;      // of full scale, per component
    double clipFraction = 0.0;   // this fraction of the bytes is 0 or 255, spread evenly
};

// Faults of the dongle itself (the bus's faults are SimFaults).
struct DongleFaults {
    bool holdControl = false;  // control transfers wait until releaseControl()
    int heldTunerRegister = -1;  // with holdControl: only tuner writes from this register wait (-1: every transfer)
};

// An emulated RTL2832U dongle: descriptors and strings, the USB, system and
// demodulator registers (every demodulator write is expected to be followed
// by the chip's dummy read), GPIOs, the I2C master behind the repeater, the
// tuner fitted, and the bulk stream at the rate programmed in page 1
// registers 0x9F-0xA2. Thread safe.
class RtlDongle final : public EmulatedDevice {
public:
    RtlDongle(const DongleRow& row, std::string serial);
    // A row with another tuner fitted.
    RtlDongle(const DongleRow& row, SimTuner tuner, std::string serial);

    uint16_t vendorId() const override { return row_.vendorId; }
    uint16_t productId() const override { return row_.productId; }
    uint16_t deviceVersion() const override { return 0x0100; }
    uint8_t serialIndex() const override { return 3; }
    int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length) override;
    int setAltSetting(int interface, int alt) override;
    int stringDescriptor(uint8_t index, uint8_t* buffer, int length) override;
    bool receiving() const override;
    bool stalled() const override;
    void readStream(uint8_t* dst, size_t n) override;
    double streamBytesPerSecond() const override;
    SimFaults faults() const override;

    void setFaults(const SimFaults& f);
    void setDongleFaults(const DongleFaults& f);
    void setSignal(const DongleSignal& s);
    // Lets the control transfers held by holdControl through (and clears it).
    void releaseControl();
    // Blocks until at least n control transfers are being held.
    void waitHeldControls(int n);

    // Observation.
    std::vector<ControlRecord> controlLog() const;
    void clearControlLog();
    // Tuner transfers that arrived while the repeater was off.
    std::vector<ControlRecord> refusedI2c() const;
    uint8_t demodReg(int page, uint8_t addr) const;
    uint8_t sysReg(uint16_t addr) const;
    uint8_t gpioOutput() const { return sysReg(0x3001); }
    uint8_t gpioEnable() const { return sysReg(0x3003); }
    uint8_t gpioDirection() const { return sysReg(0x3004); }
    bool repeaterOn() const;
    double sampleRateHz() const;
    uint64_t streamedBytes() const;
    // The fitted R82xx, or null; call its methods only while the dongle is idle.
    SimR82xxChip* r82xx() { return r82xx_; }
    // The fitted E4000, FC0012, FC0013 or FC2580, or null; the same rule.
    SimRegisterChip* registerChip() { return registerChip_; }
    // Passes a test's option to the fitted tuner ("pll=never", "vco=N",
    // "cal=N"); false when it has no such option.
    bool setTunerOption(const std::string& option);
    const DongleRow& row() const { return row_; }

private:
    int demodAccess(bool write, uint16_t value, uint16_t index, uint8_t* data, uint16_t length);
    int blockAccess(bool write, int block, uint16_t addr, uint8_t* data, uint16_t length);
    int i2cAccess(bool write, const ControlRecord& rec, uint8_t address, uint8_t* data, uint16_t length);
    int deviceDescriptor(uint8_t* data, uint16_t length) const;
    double sampleRateLocked() const;
    uint8_t nextByteLocked();
    void waitWhileHeld(std::unique_lock<std::mutex>& lock, uint16_t index, const uint8_t* data, uint16_t length);

    const DongleRow row_;
    const std::string serial_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    // Everything below is guarded by mutex_.
    std::unique_ptr<SimTunerChip> tuner_;
    SimR82xxChip* r82xx_ = nullptr;  // tuner_ when it is an R82xx
    SimRegisterChip* registerChip_ = nullptr;  // tuner_ when it is one of the others
    std::array<std::array<uint8_t, 256>, 16> demod_{};
    std::vector<uint8_t> usb_;  // block 1, by address
    std::vector<uint8_t> sys_;  // block 2, by address
    SimFaults faults_;
    DongleFaults dongleFaults_;
    int heldControls_ = 0;
    DongleSignal signal_;
    std::vector<ControlRecord> log_;
    std::vector<ControlRecord> refused_;
    uint64_t streamPos_ = 0;  // bytes since the endpoint was last reset
    double phase_ = 0.0;
    double clipAccumulator_ = 0.0;
    uint64_t noiseState_ = 0x9E3779B97F4A7C15ull;
    uint8_t pendingQ_ = 128;
};

}  // namespace vs_sim
