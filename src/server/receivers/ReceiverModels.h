// The receiver models the server tells apart, by the hardware version the
// receiver API lists them with (zovizid_api.h names every code): the ZUD
// family below ZOVIZID_API_RTLSDR_ID and 255 (the RSP1A), and the three
// receivers of other makers whose drivers this tree carries.
#pragma once

#include "zovizid_api.h"

namespace sarv {

// The RTL-SDR, the Airspy and the Airspy HF+: settings and an "info" message
// of their own instead of the ZUD family's parameter blocks.
inline constexpr int kNonRspModels[] = {ZOVIZID_API_RTLSDR_ID, ZOVIZID_API_AIRSPY_ID,
                                        ZOVIZID_API_AIRSPYHF_ID};

constexpr bool isNonRspModel(int hwVer) {
    for (int model : kNonRspModels) {
        if (model == hwVer) return true;
    }
    return false;
}

}  // namespace sarv
