#include "core/device/rspdx/HdrTaps.h"

#include <array>

namespace zovizid::device::rspdx {

// Halves the rate from 8 (or any converter rate) to half of it.
const int32_t kHdrFirstStage[kHdrFirstStageTaps] = {-39,  -96,  -30,   260,  497,  103,  -1006, -1688,
                                                    -188, 3954, 8704, 10816, 8704, 3954, -188,  -1688,
                                                    -1006, 103, 497,  260,   -30,  -96,  -39};

// Windowed-sinc (Blackman) low-pass filters at 4 MHz input for cut-offs of
// 170, 330, 600 and 840 kHz, scaled to 0.99 of unity gain, with the outer and
// centre values of rows 0 and 3 as the receiver's own tables have them;
// designed by tools/hdr_taps.py, which also prints their responses. // approx.
const int32_t kHdrSecondStage[kHdrBandwidthRows][kHdrSecondStageHalf] = {
    {-2, -4, -8, -12, -4, -5, -6, -7, -9, -8, -6, -3, 3, 9, 19, 30, 42, 54, 62, 66, 63, 51, 29, -3, -49, -102, -163, -224, -282, -329, -356, -355, -320, -244, -123, 46, 261, 518, 808, 1121, 1444, 1761, 2057, 2316, 2574, 2718, 2792},
    {0, 0, 0, 0, 0, 1, 3, 6, 7, 6, 1, -7, -18, -26, -29, -23, -5, 23, 54, 79, 86, 66, 17, -55, -132, -191, -206, -159, -47, 113, 283, 413, 449, 354, 120, -221, -594, -896, -1011, -841, -331, 508, 1598, 2798, 3929, 4809, 5289},
    {0, 0, 0, 0, 1, 3, 2, -3, -8, -7, 2, 15, 19, 4, -23, -39, -22, 26, 66, 56, -15, -97, -112, -23, 119, 190, 100, -114, -283, -230, 58, 374, 424, 84, -434, -690, -362, 416, 1047, 876, -230, -1580, -1968, -451, 2887, 6771, 9371},
    {-5, -1, 9, 4, -11, -13, -10, -5, -6, -18, -23, -5, 10, -5, -40, -37, 16, 42, -16, -89, -48, 75, 89, -69, -177, -29, 196, 130, -201, -301, 70, 408, 122, -476, -445, 345, 755, -40, -1046, -573, 1090, 1456, -759, -2882, -650, 5642, 13741},
};

// The same design at 6 MHz input for 170, 330, 600 and 880 kHz, decimating
// by 3. // approx.
const int32_t kHdrBankStage[kHdrBandwidthRows][kHdrBankHalf] = {
    {-1, -2, -4, -5, 0, -1, -1, -2, -2, -4, -4, -5, -5, -5, -4, -2, -1, 1, 3, 6, 10, 15, 20, 25, 30, 35, 39, 43, 44, 44, 42, 37, 29, 17, 3, -16, -37, -60, -86, -114, -141, -168, -192, -213, -228, -237, -237, -227, -206, -172, -125, -64, 11, 100, 202, 316, 440, 573, 712, 855, 999, 1140, 1276, 1402, 1518, 1619, 1702, 1767, 1847, 1869},
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 4, 4, 2, 0, -4, -8, -13, -16, -19, -19, -16, -10, -1, 12, 25, 39, 50, 56, 56, 47, 30, 4, -28, -62, -95, -121, -136, -134, -114, -73, -15, 56, 133, 205, 263, 296, 294, 252, 168, 46, -106, -273, -435, -570, -655, -669, -594, -419, -142, 232, 686, 1197, 1732, 2256, 2732, 3124, 3404, 3551},
    {0, 0, 0, 0, 0, 0, 1, 2, 2, 1, -1, -3, -5, -5, -2, 3, 9, 12, 12, 5, -6, -18, -25, -23, -10, 11, 33, 45, 41, 17, -19, -56, -77, -69, -29, 32, 92, 125, 110, 46, -50, -144, -194, -171, -71, 78, 221, 297, 261, 109, -118, -337, -455, -402, -168, 184, 530, 724, 650, 277, -311, -925, -1313, -1240, -566, 697, 2361, 4108, 5558, 6379},
    {-8, -8, -8, -8, -8, -8, -7, -7, -8, -10, -11, -10, -6, -2, -2, -8, -17, -20, -13, 1, 11, 6, -13, -34, -36, -14, 20, 37, 18, -29, -69, -64, -8, 60, 83, 30, -67, -132, -101, 17, 137, 153, 32, -146, -238, -147, 82, 274, 257, 7, -303, -414, -193, 231, 530, 418, -90, -635, -748, -231, 618, 1134, 764, -451, -1725, -1914, -252, 3044, 6841, 9638},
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
