// The error record kept per API, per client device, per service channel and
// for the service. The service side's records are copied byte for byte into
// shared regions, so the layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zovizid_api.h"

namespace zovizid {

struct ErrorRecord {
    // Wall-clock microseconds since the epoch; 0 means never written.
    uint64_t timeStamp;
    zovizid_api_ErrorInfoT info;
};

static_assert(sizeof(ErrorRecord) == 1552);
static_assert(offsetof(ErrorRecord, timeStamp) == 0);
static_assert(offsetof(ErrorRecord, info) == 8);
static_assert(offsetof(ErrorRecord, info.file) == 8);
static_assert(offsetof(ErrorRecord, info.function) == 264);
static_assert(offsetof(ErrorRecord, info.line) == 520);
static_assert(offsetof(ErrorRecord, info.message) == 524);

}  // namespace zovizid
