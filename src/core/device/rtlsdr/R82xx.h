// The Rafael Micro R820T and R828D tuners behind an RTL2832U, RTL-SDR Blog
// V4 and V4 Lite included. Plain functions over the tuner state; the chip is
// reached only through the RTL2832U callbacks, with the I2C repeater already
// on. Writes go through a shadow of registers 0x05-0x22, so a write that
// changes nothing sends nothing. Results: 0 (r82xx_set_bw: the IF in Hz) or
// a negative error. Messages go to standard error.
#pragma once

#include <cstdint>

#include "core/device/rtlsdr/TunerOps.h"

namespace zovizid::device::rtlsdr {

// Writes len bytes from register reg on, in transfers of at most seven data bytes.
int r82xx_write(R82xxState* priv, uint8_t reg, const uint8_t* val, int len);
// Writes (shadow[reg] & keep) | set.
int r82xx_write_masked(R82xxState* priv, uint8_t reg, uint8_t keep, uint8_t set);
// Status bytes 0 to 4, each with its bit order put right.
int r82xx_read(R82xxState* priv, uint8_t* out);
// The same for status bytes 0 to len - 1 (at most 30).
int r82xx_read_status(R82xxState* priv, uint8_t* out, int len);
// Programs the PLL for the local oscillator; 0 whether it locked or not (the
// state's lock flag says), -1 when no divider fits.
int r82xx_program_pll(R82xxState* priv, uint32_t loHz);
int r82xx_init(R82xxState* priv);
int r82xx_set_freq(R82xxState* priv, uint32_t hz);
// The IF filter for a bandwidth; returns the new IF in Hz. sampleRate is not used.
int r82xx_set_bw(R82xxState* priv, uint32_t bwHz, uint32_t sampleRate);
// manual != 0: the given total gain in tenths of dB; 0: the chip's own AGC.
int r82xx_set_gain(R82xxState* priv, int manual, int gainTenthsDb);
int r82xx_power_down(R82xxState* priv);

}  // namespace zovizid::device::rtlsdr
