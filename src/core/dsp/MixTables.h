// The down-converter's mixing tables (Q15).
#pragma once

#include <array>
#include <cstdint>

namespace zovizid::dsp {

struct MixTables {
    // 9/40 of the rate (450 kHz at 2 MHz), truncated toward zero.
    std::array<std::int32_t, 40> cos40;
    std::array<std::int32_t, 40> sin40;
    // 79/300 of the rate (1580 kHz at 6 MHz), rounded; Q reads it 75 entries on.
    std::array<std::int32_t, 300> mix300;
};

// Built once, on first use.
const MixTables& mixTables();

}  // namespace zovizid::dsp
