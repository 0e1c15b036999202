#include "core/device/rspdx/HdrTaps.h"

#include <array>

namespace zovizid::device::rspdx {

// Halves the rate from 8 (or any converter rate) to half of it.
const int32_t kHdrFirstStage[kHdrFirstStageTaps] = {-39,  -96,  -30,   260,  497,  103,  -1006, -1688,
                                                    -188, 3954, 8704, 10816, 8704, 3954, -188,  -1688,
                                                    -1006, 103, 497,  260,   -30,  -96,  -39};

// Low-pass filters at 4 MHz input, flat to 100, 250, 530 and 800 kHz, -3 dB
// at about 155, 315, 580 and 900 kHz, and at least 69 dB down over the band
// that folds onto the passband at 2 MHz; 0.99 of unity gain, with the outer
// and centre values of rows 0 and 3 as the receiver's own tables have them,
// and within the magnitudes that keep the 32-bit sums exact. Designed by
// tools/hdr_taps.py, which prints their responses. // approx.
const int32_t kHdrSecondStage[kHdrBandwidthRows][kHdrSecondStageHalf] = {
    {-2, -4, -8, -12, -17, -21, -25, -28, -28, -26, -19, -8, 8, 28, 51, 75, 99, 119, 132, 137, 129, 107, 70, 18, -48, -124, -205, -286, -358, -413, -444, -440, -397, -308, -169, 18, 252, 526, 831, 1156, 1487, 1809, 2107, 2367, 2574, 2718, 2792},
    {-2, -4, -5, -5, -2, 4, 12, 19, 22, 19, 7, -12, -35, -54, -61, -50, -19, 28, 81, 122, 136, 110, 42, -57, -163, -244, -269, -217, -84, 106, 309, 465, 515, 417, 166, -202, -605, -932, -1063, -897, -381, 474, 1585, 2806, 3954, 4848, 5336},
    {-4, -8, -6, 2, 14, 18, 6, -17, -33, -23, 13, 49, 51, 4, -61, -87, -39, 59, 129, 97, -33, -164, -175, -26, 181, 269, 130, -160, -367, -283, 79, 450, 491, 88, -492, -758, -385, 451, 1104, 906, -244, -1619, -1993, -447, 2905, 6781, 9367},
    {-5, -1, 9, 4, -9, 9, 35, -2, -61, -15, 82, 36, -104, -66, 117, 99, -121, -136, 106, 165, -77, -187, 25, 185, 43, -157, -125, 88, 204, 14, -282, -169, 331, 362, -349, -609, 304, 902, -184, -1279, -74, 1797, 595, -2713, -1950, 5642, 13741},
};

// The same design at 6 MHz input, decimating by 3: at least 71 dB down over
// the band that folds onto the passband. // approx.
const int32_t kHdrBankStage[kHdrBandwidthRows][kHdrBankHalf] = {
    {-1, -2, -4, -5, -7, -9, -11, -13, -15, -17, -18, -19, -19, -18, -16, -12, -7, -1, 6, 15, 24, 35, 46, 56, 67, 76, 83, 88, 91, 90, 85, 76, 62, 44, 21, -6, -37, -71, -106, -143, -179, -213, -244, -269, -287, -297, -296, -284, -259, -220, -166, -98, -15, 82, 193, 315, 447, 586, 731, 879, 1027, 1171, 1309, 1437, 1553, 1654, 1737, 1802, 1847, 1869},
    {-1, -2, -3, -4, -4, -3, -1, 1, 5, 8, 12, 14, 15, 14, 10, 4, -4, -14, -24, -33, -39, -41, -37, -26, -10, 10, 34, 57, 76, 88, 90, 80, 57, 22, -22, -70, -116, -154, -177, -179, -157, -111, -42, 43, 135, 223, 294, 337, 342, 300, 212, 81, -83, -264, -440, -589, -686, -708, -637, -462, -181, 200, 664, 1185, 1732, 2267, 2753, 3153, 3439, 3587},
    {-2, -4, -5, -4, -1, 4, 9, 12, 10, 3, -7, -17, -22, -19, -7, 11, 28, 37, 32, 13, -16, -44, -58, -51, -20, 24, 65, 87, 76, 31, -34, -95, -126, -110, -46, 47, 134, 179, 156, 65, -66, -188, -250, -218, -91, 92, 263, 351, 307, 129, -130, -375, -502, -442, -186, 192, 560, 762, 681, 292, -315, -943, -1337, -1261, -577, 696, 2368, 4117, 5568, 6388},
    {0, 1, 1, 0, -3, -4, -1, 5, 8, 3, -7, -14, -8, 8, 20, 13, -8, -25, -20, 6, 29, 25, -3, -29, -28, 0, 26, 24, 0, -19, -13, 5, 9, -8, -20, 0, 39, 47, -6, -81, -91, 3, 129, 153, 14, -182, -237, -54, 231, 343, 124, -271, -474, -239, 287, 631, 413, -265, -825, -686, 173, 1081, 1150, 59, -1504, -2154, -747, 2707, 6841, 9638},
};

namespace {

template <int32_t Half>
struct FullRows {
    std::array<std::array<int32_t, 2 * Half>, kHdrBandwidthRows> taps{};
    std::array<HdrFullTaps, kHdrBandwidthRows> rows{};

    explicit FullRows(const int32_t (&halves)[kHdrBandwidthRows][Half]) {
        for (int32_t r = 0; r < kHdrBandwidthRows; ++r) {
            for (int32_t j = 0; j < Half; ++j) {
                taps[r][j] = halves[r][j];
                taps[r][2 * Half - 1 - j] = halves[r][j];
            }
            rows[r] = {taps[r].data(), 2 * Half};
        }
    }
};

const FullRows<kHdrSecondStageHalf> kSecondStageRows(kHdrSecondStage);
const FullRows<kHdrBankHalf> kBankRows(kHdrBankStage);

}  // namespace

const HdrFullTaps& hdrSecondStageTaps(int32_t row) { return kSecondStageRows.rows[hdrBandwidthRow(row)]; }

const HdrFullTaps& hdrBankTaps(int32_t row) { return kBankRows.rows[hdrBandwidthRow(row)]; }

}  // namespace zovizid::device::rspdx
