// What a selection makes of an RSPduo record's tuner and mode. The listing
// gives every free RSPduo the mode 7 ("single, dual or master may be
// chosen") with both tuners: selected as listed, that is both tuners in
// dual-tuner mode; with one tuner named it is that tuner alone.
#pragma once

#include <cstdint>

namespace zovizid {

// The listing's "any of these" mode: single (1), dual (2) and master (4).
inline constexpr uint32_t kListedRspDuoModes = 7;

// The mode a record selects: the listing's value settled by the tuner (3
// both: dual, else single); every other value as it is.
uint32_t settledRspDuoMode(uint32_t tuner, uint32_t mode);

// Whether an RSPduo can run the tuner in the mode: dual-tuner mode takes both
// tuners, single, master and slave mode one. Other modes are not judged here.
bool rspDuoTunerFitsMode(uint32_t tuner, uint32_t mode);

}  // namespace zovizid
