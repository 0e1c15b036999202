// One tuner's IQ stream to a page: its codec engine and the counts the send
// thread and the watchdog keep.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "codec/Engine.h"

namespace sarv {

struct TunerStream {
    // Threaded: codes on its own "iqpush" worker, started by the stream's first begin.
    std::unique_ptr<iqpush::Engine> engine = std::make_unique<iqpush::Engine>(true);
    std::atomic<bool> streaming{false};
    std::atomic<bool> freshRequested{false};
    double packets = 0;     // sent since the stream began; the send thread's
    double bytes = 0;       // coded bytes sent; the send thread's
    int64_t statsFrom = 0;  // steady ns of the last "stats"; guarded by the session's queueLock
    double watchLost = 0;   // missed + dropped samples at the last watchdog look; guarded by queueLock
};

}  // namespace sarv
