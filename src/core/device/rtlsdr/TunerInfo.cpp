/*
 * Keeps the tuner table and finds a row by the type's numeric value, so rows must stand in the
 * enum's order.
 */
#include "core/device/rtlsdr/TunerInfo.h"

#include <cstddef>
#include <array>

namespace zovizid::device::rtlsdr {
namespace {

// Indexed by TunerType.
constexpr std::array<TunerInfo, kTunerTypeCount> kTuners = {{
    {TunerType::Unknown, "unknown tuner", 0.0, 0.0, 0.0},
    {TunerType::E4000, "Elonics E4000", 52e6, 2200e6, 52e6},
    {TunerType::FC0012, "Fitipower FC0012", 22e6, 948.6e6, 22e6},
    {TunerType::FC0013, "Fitipower FC0013", 22e6, 1100e6, 22e6},
    {TunerType::FC2580, "FCI FC2580", 146e6, 924e6, 146e6},
    {TunerType::R820T, "Rafael Micro R820T", 24e6, 1766e6, 24e6},
    {TunerType::R828D, "Rafael Micro R828D", 24e6, 1766e6, 24e6},
}};

}  // namespace

const TunerInfo& tunerInfo(TunerType type) {
    const auto i = static_cast<size_t>(type);
    // Values past the table get the unknown row, as negative ones do after wrapping to a huge
    // index.
    return i < kTuners.size() ? kTuners[i] : kTuners[0];
}

}  // namespace zovizid::device::rtlsdr
