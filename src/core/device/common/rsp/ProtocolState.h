// Where a ZUD protocol stands between init and uninit. The driver reads it
// under its device mutex to decide whether a call or a block may run.
#pragma once

#include <cstdint>

namespace zovizid::device::common::rsp {

enum class ProtocolState : int32_t {
    kUninitialised,  // before init, after uninit or a failed init: only init is allowed
    kInitialised,    // hardware programmed, the stream not started yet
    kStopped,        // the stream stopped inside an update, to be started again
    kStreaming,      // packets flow; the driver's stream loop processes them
};

}  // namespace zovizid::device::common::rsp
