/*
 * Holds one table of receiver models and writes it out as a line of script with two objects, one
 * from name to hardware code and one from code to label. A model added to the table reaches both
 * objects and the callers of adminModels.
 */
#include "server/admin/AdminModels.h"

#include "server/text/Json.h"
#include "zovizid_api.h"

namespace sarv {
namespace {

constexpr AdminModel kAdminModels[] = {
    {ZOVIZID_API_RSP1_ID, "RSP1", "RSP1"},
    {ZOVIZID_API_RSP1A_ID, "RSP1A", "RSP1A"},
    {ZOVIZID_API_RSP2_ID, "RSP2", "RSP2"},
    {ZOVIZID_API_RSPDUO_ID, "RSPDUO", "RSPduo"},
    {ZOVIZID_API_RSPDX_ID, "RSPDX", "RSPdx"},
    {ZOVIZID_API_RSP1B_ID, "RSP1B", "RSP1B"},
    {ZOVIZID_API_VIDODE2_ID, "VIDODE2", "RSPdx-R2"},
    {ZOVIZID_API_RTLSDR_ID, "RTLSDR", "RTL-SDR"},
    {ZOVIZID_API_AIRSPY_ID, "AIRSPY", "Airspy"},
    {ZOVIZID_API_AIRSPYHF_ID, "AIRSPYHF", "Airspy HF+"},
};

}  // namespace

// The count is derived from the array's size, so it follows the table; count must not be null.
const AdminModel* adminModels(std::size_t* count) {
    *count = sizeof kAdminModels / sizeof kAdminModels[0];
    return kAdminModels;
}

std::string adminModelsScript() {
    std::string codes;
    std::string labels;
    for (const AdminModel& m : kAdminModels) {
        // Both lists grow together, so the state of codes decides the comma for labels too.
        const char* comma = codes.empty() ? "" : ",";
        codes += comma + jsonQuote(m.key) + ":" + std::to_string(m.hwVer);
        labels += comma + jsonQuote(std::to_string(m.hwVer)) + ":" + jsonQuote(m.label);
    }
    return "const HW = {" + codes + "}, MODELS = {" + labels + "};";
}

}  // namespace sarv
