// The seam between the RTL2832U core and the tuner drivers behind it: the
// tuner types, the table of six operations per type through which the core
// reaches a tuner, and the tuner-state block in which the tuner drivers keep
// their state. The tuner drivers reach the chip back through the callbacks
// of TunerCallbacks.h.
#pragma once

#include <array>
#include <cstdint>

namespace zovizid::device::rtlsdr {

class Rtl2832;

enum class TunerType : int {
    Unknown = 0,
    E4000 = 1,
    FC0012 = 2,
    FC0013 = 3,
    FC2580 = 4,
    R820T = 5,
    R828D = 6,
};

constexpr int kTunerTypeCount = 7;

// One row of tuner operations. Every entry returns 0 on success and anything
// else on failure; a null entry is a no-op answering 0, except setFreq.
struct TunerOps {
    int (*init)(Rtl2832& dev);
    int (*powerDown)(Rtl2832& dev);
    int (*setFreq)(Rtl2832& dev, uint32_t hz);
    int (*setBandwidth)(Rtl2832& dev, int hz);
    int (*setGain)(Rtl2832& dev, int tenthsDb);
    int (*setGainMode)(Rtl2832& dev, int manual);  // 1 manual, 0 the tuner's automatic gain
};

// Indexed by TunerType.
extern const std::array<TunerOps, kTunerTypeCount> tunerOpsTable;

// The E4000's PLL settings for one local oscillator.
struct E4kPllParams {
    uint32_t xtalHz = 0;     // the crystal they were computed for
    uint32_t wantedHz = 0;   // the LO asked for
    uint32_t actualHz = 0;   // the LO they produce
    uint16_t x = 0;          // fractional part of the multiplier, /65536
    uint8_t z = 0;           // integer part
    uint8_t r = 0;           // output divider
    uint8_t reg0D = 0;       // divider code for register 0x0D
    uint8_t threePhase = 0;  // bit 3 of reg0D: the mixer's three-phase mode
};

// The E4000 driver's state. Its init entry sets the address, the crystal and
// the back pointer; the core's crystal correction updates the crystal.
struct E4kState {
    uint8_t i2cAddr = 0;
    uint32_t xtalHz = 0;  // the corrected tuner crystal
    uint32_t band = 0;    // 0 to 3, from the last tune's LO
    E4kPllParams pll;     // the last tune's PLL settings
    Rtl2832* rtl = nullptr;
};

struct R82xxConfig {
    uint8_t i2cAddr = 0;        // 0x34 R820T, 0x74 R828D
    uint32_t xtal = 0;          // Hz, the corrected tuner crystal
    uint32_t chip = 0;          // 0 R820T, 2 R828D
    uint32_t maxI2cMsgLen = 0;  // bytes of one I2C transfer, register byte included
    uint32_t usePredetect = 0;
};

constexpr uint32_t kR82xxChipR820T = 0;
constexpr uint32_t kR82xxChipR828D = 2;
constexpr int kR82xxShadowStart = 0x05;
constexpr int kR82xxShadowLength = 30;  // registers 0x05 to 0x22

struct R82xxState {
    const R82xxConfig* cfg = nullptr;
    uint8_t regs[kR82xxShadowLength] = {};     // shadow: the last value written to each register
    uint8_t buf[kR82xxShadowLength + 1] = {};  // one transfer: register byte, then data (or status read)
    uint32_t xtalCapSel = 0;
    int32_t ifHz = 0;
    uint8_t filCalCode = 0;
    uint8_t input = 0;     // last input path chosen; programmed only on a change
    uint32_t hasLock = 0;  // the last PLL programming ended locked
    uint32_t initDone = 0;
    Rtl2832* rtl = nullptr;  // the device handle of every callback
};

// One per dongle, owned by the core, zeroed when it is made.
struct TunerState {
    E4kState e4k;
    R82xxConfig r82xxConfig;
    R82xxState r82xx;
};

// The core's side: look up the row of the core's tuner type and call the entry.
int tunerInit(Rtl2832& dev);
int tunerPowerDown(Rtl2832& dev);
int tunerSetFreq(Rtl2832& dev, uint32_t hz);
int tunerSetBandwidth(Rtl2832& dev, int hz);
int tunerSetGain(Rtl2832& dev, int tenthsDb);
int tunerSetGainMode(Rtl2832& dev, int manual);

// Entries that do nothing.
int noopPowerDown(Rtl2832& dev);
int noopSetBandwidth(Rtl2832& dev, int hz);
int noopSetGain(Rtl2832& dev, int tenthsDb);

// The E4000 entries.
int e4000Init(Rtl2832& dev);
int e4000PowerDown(Rtl2832& dev);
int e4000SetFreq(Rtl2832& dev, uint32_t hz);
int e4000SetBandwidth(Rtl2832& dev, int hz);
int e4000SetGain(Rtl2832& dev, int tenthsDb);
int e4000SetGainMode(Rtl2832& dev, int manual);

// The FC0012, FC0013 and FC2580 entries.
int fc0012Init(Rtl2832& dev);
int fc0012SetFreq(Rtl2832& dev, uint32_t hz);
int fc0012SetGain(Rtl2832& dev, int tenthsDb);
int fc0013Init(Rtl2832& dev);
int fc0013SetFreq(Rtl2832& dev, uint32_t hz);
int fc0013SetGain(Rtl2832& dev, int tenthsDb);
int fc2580Init(Rtl2832& dev);
int fc2580SetFreq(Rtl2832& dev, uint32_t hz);
int fc2580SetBandwidth(Rtl2832& dev, int hz);

// The R820T/R828D entries over the R82xx driver.
int r82xxInit(Rtl2832& dev);
int r82xxPowerDown(Rtl2832& dev);
int r82xxSetFreq(Rtl2832& dev, uint32_t hz);
int r82xxSetBandwidth(Rtl2832& dev, int hz);
int r82xxSetGain(Rtl2832& dev, int tenthsDb);
int r82xxSetGainMode(Rtl2832& dev, int manual);

}  // namespace zovizid::device::rtlsdr
