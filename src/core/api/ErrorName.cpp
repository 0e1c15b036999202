/*
 * Turns a result code into its name by using the code itself as the index into a fixed table. The
 * order of the entries is therefore the mapping, and a missing or swapped one would misname the
 * codes after it. The names are string literals, so callers never free them.
 */
#include "core/api/ErrorName.h"

#include <array>
#include <cstddef>

namespace zovizid {
namespace {

constexpr std::array<const char*, 25> kNames = {
    "zovizid_api_Success",
    "zovizid_api_Fail",
    "zovizid_api_InvalidParam",
    "zovizid_api_OutOfRange",
    "zovizid_api_GainUpdateError",
    "zovizid_api_RfUpdateError",
    "zovizid_api_FsUpdateError",
    "zovizid_api_HwError",
    "zovizid_api_AliasingError",
    "zovizid_api_AlreadyInitialised",
    "zovizid_api_NotInitialised",
    "zovizid_api_NotEnabled",
    "zovizid_api_HwVerError",
    "zovizid_api_OutOfMemError",
    "zovizid_api_ServiceNotResponding",
    "zovizid_api_StartPending",
    "zovizid_api_StopPending",
    "zovizid_api_InvalidMode",
    "zovizid_api_FailedVerification1",
    "zovizid_api_FailedVerification2",
    "zovizid_api_FailedVerification3",
    "zovizid_api_FailedVerification4",
    "zovizid_api_FailedVerification5",
    "zovizid_api_FailedVerification6",
    "zovizid_api_InvalidServiceVersion",
};

}  // namespace

const char* errorName(int code) {
    // Negative codes are refused before the cast, which would turn -1 into a huge index; 24 is the
    // last code accepted.
    if (code < 0 || code >= static_cast<int>(kNames.size())) {
        return "zovizid_api_UnknownError";
    }
    return kNames[static_cast<size_t>(code)];
}

}  // namespace zovizid
