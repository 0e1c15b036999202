// What an update changed that the stream processor and the AGC must take
// over: a protocol collects these and the driver takes them after each
// update, and before a wait lets the stream thread run.
#pragma once

#include <cstdint>

namespace zovizid::device::common::rsp {

// One byte per change, as takeStreamChanges returns them.
enum StreamChange : uint64_t {
    kChangeStreamRestarted = 1ull << 0,
    kChangeIf = 1ull << 8,
    kChangeDcIq = 1ull << 16,
    kChangeDecimation = 1ull << 24,
    kChangeAgcConfigured = 1ull << 32,
    kChangeAgcJustEnabled = 1ull << 40,
    kChangeAgcRearmed = 1ull << 48,
    kChangeOverloadAcked = 1ull << 56,
};

}  // namespace zovizid::device::common::rsp
