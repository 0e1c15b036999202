// The HDR path's low-pass filters (Q15): the NCO path's two stages and the
// filter bank's stage, one row per HDR bandwidth (0 narrowest to 3 widest).
#pragma once

#include <cstdint>

namespace zovizid::device::rspdx {

constexpr int32_t kHdrFirstStageTaps = 23;
constexpr int32_t kHdrSecondStageHalf = 47;  // of a symmetric 94-tap filter
constexpr int32_t kHdrBankHalf = 70;         // of a symmetric 140-tap filter
constexpr int32_t kHdrBandwidthRows = 4;

extern const int32_t kHdrFirstStage[kHdrFirstStageTaps];
// Outermost tap first, centre pair last.
extern const int32_t kHdrSecondStage[kHdrBandwidthRows][kHdrSecondStageHalf];
extern const int32_t kHdrBankStage[kHdrBandwidthRows][kHdrBankHalf];

// A row as the whole symmetric filter, for the kernels that take every tap.
// With 16-bit mixed samples every row's 32-bit sums are exact, in the
// filter bank and after the NCO path's first stage alike.
struct HdrFullTaps {
    const int32_t* taps;
    uint32_t count;
};
const HdrFullTaps& hdrSecondStageTaps(int32_t row);
const HdrFullTaps& hdrBankTaps(int32_t row);

// The row of an HDR bandwidth: 0, 1 and 2 their own, anything else 3.
inline int32_t hdrBandwidthRow(int32_t bandwidth) { return bandwidth >= 0 && bandwidth <= 2 ? bandwidth : 3; }

}  // namespace zovizid::device::rspdx
