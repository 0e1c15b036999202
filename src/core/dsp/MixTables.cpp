#include "core/dsp/MixTables.h"

#include <cmath>
#include <numbers>

namespace zovizid::dsp {

namespace {

// The entries that fall exactly on one half: the receiver's table rounds them
// this way, and no rounding rule reproduces all four.
struct FixedEntry {
    std::uint32_t index;
    std::int32_t value;
};
constexpr FixedEntry kMix300Halves[] = {{50, 16384}, {100, -16383}, {200, -16384}, {250, 16383}};

MixTables build() {
    MixTables t{};
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    for (std::uint32_t k = 0; k < t.cos40.size(); ++k) {
        const double angle = kTwoPi * 9.0 * k / 40.0;
        t.cos40[k] = static_cast<std::int32_t>(32767.0 * std::cos(angle));
        t.sin40[k] = static_cast<std::int32_t>(32767.0 * std::sin(angle));
    }
    for (std::uint32_t k = 0; k < t.mix300.size(); ++k) {
        t.mix300[k] = static_cast<std::int32_t>(std::lround(32767.0 * std::cos(kTwoPi * 79.0 * k / 300.0)));
    }
    for (const FixedEntry& e : kMix300Halves) {
        t.mix300[e.index] = e.value;
    }
    return t;
}

}  // namespace

const MixTables& mixTables() {
    static const MixTables tables = build();
    return tables;
}

}  // namespace zovizid::dsp
