// The fixed-point FIR filters of the down-converter and the decimator, as
// full tap arrays (Q15 unless stated). Each filter is symmetric; it is written
// down once as its first half with the centre and mirrored at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zovizid::dsp::taps {

// Mirrors a listed first half. Odd-length filters list their centre last and
// it is not repeated; even-length filters repeat every listed value.
template <std::size_t Listed, bool OddLength>
constexpr auto mirrored(const std::array<std::int32_t, Listed>& half) {
    constexpr std::size_t kLength = OddLength ? 2 * Listed - 1 : 2 * Listed;
    std::array<std::int32_t, kLength> full{};
    for (std::size_t k = 0; k < Listed; ++k) {
        full[k] = half[k];
        full[kLength - 1 - k] = half[k];
    }
    return full;
}

// Half-band, gain 32767/32768, -6 dB at a quarter of its input rate.
inline constexpr auto kHalf23 = mirrored<12, true>({-6, 0, 53, 0, -257, 0, 881, 0, -2567, 0, 10088, 16383});

// Second halving of the quarter-rate down-conversion; -60 dB from 0.30.
inline constexpr auto kQuarter51 = mirrored<26, true>({2,    0, -8,    0, 20,   0, -45,   0, 89,    0,
                                                       -161, 0, 274,   0, -446, 0, 704,   0, -1106, 0,
                                                       1794, 0, -3294, 0, 10368, 16383});

// Divide-by-3 filter of the 1620 kHz IF; -6 dB at 0.155, -60 dB from 0.185.
inline constexpr auto kThird58 =
    mirrored<29, false>({9,    19,   13,   -16,  -50,  -46,   15,    95,    110,  9,
                         -150, -217, -79,  200,  378,  226,   -221,  -603,  -496, 172,
                         916,  989,  35,   -1406, -2054, -725, 2682, 6849, 9704});

// ADS-B low-pass (mode 1), -6 dB at 0.124 of the rate.
inline constexpr auto kAdsbLow51 =
    mirrored<26, true>({110, 9,    -131, -221, -183, -10, 216,   354,   288,   11,   -341, -552, -446,
                        -12, 544,  885,  723,  13,   -948, -1608, -1394, -14,  2346, 5030, 7151, 7956});

// ADS-B band-pass around a quarter of the rate (mode 2), -3 dB 0.132 to 0.368.
inline constexpr auto kAdsbBand2 =
    mirrored<26, true>({0, 0, 0, 430,  0, 0, 0, -697, 0, 0, 0, 1095,  0,
                        0, 0, -1763, 0, 0, 0, 3211, 0, 0, 0, -10058, 0, 15884});

// ADS-B band-pass for mode 3 and above, -3 dB 0.068 to 0.432.
inline constexpr auto kAdsbBand3 =
    mirrored<26, true>({0, -47,  0, -343, 0, -555,  0, -453,  0, 62,    0, 823, 0,
                        1382, 0, 1198, 0, -73, 0, -2325, 0, -4950, 0, -7058, 0, 23903});

// Half-band of the decimator's cascade; -60 dB from 0.326 of its input rate.
inline constexpr auto kHalf31 = mirrored<16, true>(
    {-7, 0, 38, 0, -124, 0, 315, 0, -695, 0, 1426, 0, -3037, 0, 10275, 16383});

// Final halving after the averages (shift 15, sum 32750); -6 dB at 0.237 of
// its input rate, and only about -50 dB (not -60) from 0.25 on: these are the
// taps the receiver's streams have always been filtered with.
inline constexpr auto kFinal108a = mirrored<54, false>(
    {-45,  30,   46,  7,    -31,  4,    51,   13,    -54,  -21,  64,   39,    -68,   -57,
     71,   80,   -69, -105, 63,   133,  -50,  -163,  30,   194,  -1,   -224,  -37,   252,
     86,   -275, -146, 292,  219,  -300, -305, 296,   406,  -275, -524, 233,   663,   -163,
     -830, 52,   1039, 122,  -1319, -408, 1748, 941, -2581, -2288, 5444, 14096});

// Final halving of the cascade (shift 16, sum 65528).
inline constexpr auto kFinal108b = mirrored<54, false>(
    {0,    0,    0,    0,    0,     0,     -1,   -1,    1,    1,    -3,   -3,   5,    5,
     -9,   -9,   14,   14,   -22,   -23,   34,   35,    -51,  -52,  73,   75,   -103, -107,
     143,  148,  -194, -203, 260,   272,   -344, -362,  451,  477,  -586, -626, 761,  821,
     -991, -1084, 1308, 1460, -1774, -2045, 2545, 3110, -4138, -5791, 9819, 29454});

}  // namespace zovizid::dsp::taps
