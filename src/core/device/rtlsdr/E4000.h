// The Elonics E4000 tuner behind an RTL2832U. Plain functions over the
// tuner state; the chip is reached only through the RTL2832U callbacks, with
// the I2C repeater already on. Most settings are masked writes, so a field
// that already holds its value costs a read and no write. Results: 0 (or the
// value named) on success, -1 an I2C failure or a PLL that did not lock, -22
// a value the chip cannot take. Messages go to standard error.
#pragma once

#include <cstdint>

#include "core/device/rtlsdr/TunerOps.h"

namespace zovizid::device::rtlsdr {

constexpr uint8_t kE4kI2cAddr = 0xC8;

// The three IF filters, by number.
enum E4kIfFilter : int { kE4kMixerFilter = 0, kE4kRcFilter = 1, kE4kChannelFilter = 2 };

// Reads the register (0xFF when that fails) and writes (current & ~mask) |
// (value & mask) unless (current & mask) already equals value.
int e4k_write_masked(E4kState* e4k, uint8_t reg, uint8_t mask, uint8_t value);

// Fills params for the wanted LO; returns the actual LO in Hz, 0 for a
// crystal outside 16-30 MHz, -22 when the settings give no LO at all.
int64_t e4k_pll_params(E4kPllParams* params, uint32_t xtalHz, uint32_t wantedHz);

int e4k_init(E4kState* e4k);
int e4k_power_down(E4kState* e4k, int standby);  // always 0
int e4k_set_freq(E4kState* e4k, uint32_t hz);
int e4k_select_rf_filter(E4kState* e4k);  // from the band and LO of the last tune
int e4k_set_if_filter(E4kState* e4k, int filter, uint32_t bwHz);
int e4k_get_if_filter(E4kState* e4k, int filter);  // the bandwidth in Hz
int e4k_enable_channel_filter(E4kState* e4k, int on);
// The gain given on success (tenths of dB: -50 to 300), -22 for one not in
// the chip's list, -1 when the write failed.
int e4k_set_lna(E4kState* e4k, int gainTenthsDb);
int e4k_set_mixer(E4kState* e4k, int gainDb);      // 4 or 12
int e4k_set_gain_mode(E4kState* e4k, int manual);  // always 0

// Not used by the tuner table: IF gain stages 1-6, enhancement gain, the
// field of register 0x2F, DC offset and its calibration.
int e4k_set_if_gain(E4kState* e4k, int stage, int gainDb);
int e4k_set_enh_gain(E4kState* e4k, int value);
int e4k_set_field_2f(E4kState* e4k, int value);
int e4k_set_dc_offset(E4kState* e4k, int iValue, int iRange, int qValue, int qRange);
int e4k_start_dc_calibration(E4kState* e4k);
int e4k_dc_offset_calibrate(E4kState* e4k);

// Register access as the functions above use it.
int e4k_reg_read(E4kState* e4k, uint8_t reg);                  // the value, or -1
int e4k_reg_write(E4kState* e4k, uint8_t reg, uint8_t value);  // 0 or -1

}  // namespace zovizid::device::rtlsdr
