// The handle API's one road from a C handle to the engine: a null handle,
// a lock that cannot be taken or memory that cannot be had while a frame is
// built must not unwind through a C caller, so each is reported as the
// call's failure value.
#pragma once

#include "sdrdsp/rx/Receiver.h"
#include "sdrdsp/rx/ReceiverApi.h"

namespace sdrdsp_rx::handle {

inline Receiver* engine(sdrdsp_rx_engine* rx) { return reinterpret_cast<Receiver*>(rx); }

template <typename Fn>
int guarded(sdrdsp_rx_engine* rx, int failure, Fn&& fn) {
    if (rx == nullptr) {
        return failure;
    }
    try {
        return fn(*engine(rx));
    } catch (...) {
        return failure;
    }
}

}  // namespace sdrdsp_rx::handle
