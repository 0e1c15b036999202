#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vs_sim {

// A tuner chip on the RTL2832U's I2C bus. Each call is one I2C transfer as
// the dongle's I2C master makes it; the caller holds the dongle's lock.
class SimTunerChip {
public:
    virtual ~SimTunerChip() = default;
    virtual uint8_t address() const = 0;
    // data[0] is the first register; returns len, or a negative libusb code
    // when the chip does not take the transfer.
    virtual int write(const uint8_t* data, int len) = 0;
    virtual int read(uint8_t* data, int len) = 0;
    // The dongle's GPIO output and output-enable registers after a write to either.
    virtual void gpioChanged(uint8_t /*outputs*/, uint8_t /*enabled*/) {}
};

enum class PllLock {
    Always,       // locked at the first check
    SecondCheck,  // locked only once the charge-pump retry bits of 0x12 are set
    Never,
};

// The Rafael Micro R820T/R828D as its driver sees it: writable registers
// 0x05-0x22, reads from register 0 with every byte's bit order reversed,
// at most 7 data bytes per write, and a status of PLL lock, VCO fine-tune
// and filter-calibration code that the tests choose.
class SimR82xxChip final : public SimTunerChip {
public:
    struct Write {
        uint8_t reg;
        std::vector<uint8_t> bytes;
    };

    explicit SimR82xxChip(uint8_t address) : address_(address) {}
    uint8_t address() const override { return address_; }
    int write(const uint8_t* data, int len) override;
    int read(uint8_t* data, int len) override;

    void setLock(PllLock lock) { lock_ = lock; }
    void setVcoFineTune(uint8_t value) { fineTune_ = value & 3; }
    void setCalibrationCode(uint8_t code) { calCode_ = code & 15; }
    bool locked() const;

    uint8_t reg(uint8_t r) const { return regs_[r]; }
    // Register writes with data; the register-pointer writes before reads are not listed.
    const std::vector<Write>& writes() const { return writes_; }
    int statusReads() const { return statusReads_; }
    void clearLog() {
        writes_.clear();
        statusReads_ = 0;
    }

private:
    uint8_t statusByte(int i) const;

    const uint8_t address_;
    std::array<uint8_t, 0x23> regs_{};
    PllLock lock_ = PllLock::Always;
    uint8_t fineTune_ = 2;
    uint8_t calCode_ = 8;
    std::vector<Write> writes_;
    int statusReads_ = 0;
};

uint8_t bitReverse(uint8_t v);

}  // namespace vs_sim
