// One tuner's IQ stream to a page: its codec engine, the stream's number,
// position and rate, and the counts the send thread, the "stats" messages,
// the status line and the watchdog keep.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "codec/Engine.h"

namespace sarv {

struct TunerStream {
    // Threaded: codes on its own "iqpush" worker, started by the stream's first begin.
    std::unique_ptr<iqpush::Engine> engine = std::make_unique<iqpush::Engine>(true);
    // From a stream's start to its end; changed under queueLock, read anywhere.
    std::atomic<bool> streaming{false};
    // The current or last stream's number: 0 before the first, never reset.
    std::atomic<uint32_t> streamNumber{0};
    // Samples of the current stream pushed before the block being handled;
    // the API's stream thread's (reset under queueLock at each start).
    int64_t position = 0;
    // The receiver's rate for the tuner when the stream started (0 none);
    // written under queueLock, read by the stream thread and the status line.
    std::atomic<double> rate{0.0};
    // The page's "fresh": consumed by the next block that finds the stream running.
    std::atomic<bool> freshRequested{false};
    // Packets and coded bytes the send thread took from the engine since the start.
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> bytes{0};
    int64_t statsFrom = 0;  // steady ns of the start or the last "stats"; guarded by queueLock
    // The tuner's rate as the last block saw it (2 MS/s when unknown); the status line's.
    std::atomic<double> tunerRate{0.0};
    // Status-line baselines, guarded by queueLock: the stream lineLost belongs
    // to, dropped + missed at the last line (or idle check), spectrum bytes.
    uint32_t lineStream = 0;
    double lineLost = 0;
    double lineSpectrumBytes = 0;
    // Frames per codec packet of the current stream; the API's stream
    // thread's (set at each start).
    int64_t packetFrames = 0;
    // The engine reads the stream from the receiver's sample store rather
    // than its own ring; the stream thread's (set at each start).
    bool sharedInput = false;
    // A packet waits that the send thread has not looked for; guarded by queueLock.
    bool packetDue = false;
    // The engine's input ring and worker exist (prepared off the stream thread); guarded by queueLock.
    bool engineReady = false;
    double watchLost = 0;  // missed + dropped samples at the last watchdog look; guarded by queueLock
};

}  // namespace sarv
