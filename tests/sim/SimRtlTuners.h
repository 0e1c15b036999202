#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/SimTunerChip.h"

namespace vs_sim {

// A tuner whose registers answer reads with what was written: every write
// sets the register pointer with its first byte and fills the registers from
// there on; a read answers from the pointer on. The identification register
// answers its fixed value.
class SimRegisterChip : public SimTunerChip {
public:
    SimRegisterChip(uint8_t address, uint8_t idRegister, uint8_t idValue);
    uint8_t address() const override { return address_; }
    int write(const uint8_t* data, int len) override;
    int read(uint8_t* data, int len) override;

    // The value last written to r.
    uint8_t reg(uint8_t r) const { return regs_[r]; }
    // Sets a register as the chip itself would (a status the driver reads).
    void setReg(uint8_t r, uint8_t value) { regs_[r] = value; }
    // Reads (and unless readsOnly, writes) of this register are not
    // acknowledged (-1: none).
    void setNackRegister(int r, bool readsOnly = false) {
        nackRegister_ = r;
        nackReadsOnly_ = readsOnly;
    }
    // A test's option for this chip ("pll=never", "vco=63", "cal=3"); false
    // when the chip has no such option.
    virtual bool setOption(const std::string& /*option*/) { return false; }

protected:
    // What a read of r answers.
    virtual uint8_t answer(uint8_t r) { return regs_[r]; }
    virtual void written(uint8_t /*r*/, uint8_t /*value*/) {}
    // Whether the chip takes transfers at all.
    virtual bool acknowledges() const { return true; }

private:
    const uint8_t address_;
    const uint8_t idRegister_;
    const uint8_t idValue_;
    std::array<uint8_t, 256> regs_{};
    uint8_t pointer_ = 0;
    int nackRegister_ = -1;
    bool nackReadsOnly_ = false;
};

// The Elonics E4000 at 0xC8: register 0x07 bit 0 tells the PLL's lock.
class SimE4000Chip final : public SimRegisterChip {
public:
    SimE4000Chip();
    void setLocks(bool locks) { locks_ = locks; }  // "pll=never" clears it
    bool setOption(const std::string& option) override;

protected:
    uint8_t answer(uint8_t r) override;

private:
    bool locks_ = true;
};

// The Fitipower FC0012 or FC0013 at 0xC6: a read of 0x0E answers the VCO
// calibration value the test chose, so the driver's VCO switch can be forced
// either way.
class SimFc001xChip final : public SimRegisterChip {
public:
    explicit SimFc001xChip(bool fc0013);
    // 0x20 by default: neither too high for the high VCO nor empty for the low.
    void setVcoReadback(uint8_t value) { vcoReadback_ = value; }  // "vco=N"
    bool setOption(const std::string& option) override;

protected:
    uint8_t answer(uint8_t r) override;

private:
    uint8_t vcoReadback_ = 0x20;
};

// The FCI FC2580 at 0xAC. It stays off the bus until its reset line (the
// dongle's GPIO 4) has been pulsed high and low. Its filter calibration
// reports done (register 0x2F bits 7..6) at the chosen read of 0x2F after a
// filter start (a write of 0x36), or never.
class SimFc2580Chip final : public SimRegisterChip {
public:
    static constexpr int kNever = 0;

    SimFc2580Chip();
    void setCalibrationReadyAt(int nthRead) { readyAt_ = nthRead; }  // "cal=N", "cal=never"
    bool setOption(const std::string& option) override;
    void gpioChanged(uint8_t outputs, uint8_t enabled) override;
    bool outOfReset() const { return outOfReset_; }

protected:
    uint8_t answer(uint8_t r) override;
    void written(uint8_t r, uint8_t value) override;
    bool acknowledges() const override { return outOfReset_; }

private:
    int readyAt_ = 1;
    int statusReads_ = 0;
    bool resetHigh_ = false;
    bool outOfReset_ = false;
};

}  // namespace vs_sim
