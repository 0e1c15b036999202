// Everything one codec engine shares between its producer, its processing
// thread, its consumers and its controllers.
#pragma once

#include <atomic>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/PacketBuffer.h"

namespace iqpush {

class FrameStore;
class Runner;

inline constexpr uint64_t kRing16Frames = 4'194'304;
inline constexpr uint64_t kQueueByteLimit = 8'388'607;
// Packet storage kept for reuse: a worker's batch of packets at 10 MS/s
// (about twelve), which its consumer gives back all at once, and a few more;
// what a burst gives back beyond that is freed.
inline constexpr size_t kSparePackets = 16;

// An input ring whose memory is first touched when a push writes it, not
// when it is made: a begin on a stream thread costs no page faults for it,
// and a ring never written (a session's wide stream while it has channels)
// stays out of the resident set. Only [consumed, written) is ever read.
template <typename T>
class UntouchedRing {
public:
    void reset(size_t count) {
        storage_.reset(new T[count]);  // default-initialised: left as the allocator gave it
        count_ = count;
    }
    bool empty() const { return count_ == 0; }
    T* data() { return storage_.get(); }

private:
    std::unique_ptr<T[]> storage_;
    size_t count_ = 0;
};

// Lock order: processLock, then stateLock, then ringLock; never the reverse.
struct EngineState {
    std::mutex processLock;  // held by begin and by every processing pass
    std::mutex stateLock;    // guards the fields marked (state)
    // The worker sleeps on it, under stateLock, until there is input it has
    // not taken, a new stream or a stop. begin and the destructor signal it;
    // a push signals it only while workerWaiting is set (a push holds no
    // state lock: it stores `written`, then looks at the flag, both
    // sequentially consistent, the worker the other way round).
    std::condition_variable workReady;
    std::atomic<bool> workerWaiting{false};
    // Threaded mode: the worker waits until this many frames of input wait,
    // and a push signals it only then: a producer that hands over several
    // packets at a time wakes it once for them.
    std::atomic<uint64_t> wakeFrames{1};
    // Threaded mode, with wakeFrames above 1: the longest the worker waits
    // for a batch (ns from the start of its wait) before it codes what
    // waits, however little: the last frames before the producer pauses.
    std::atomic<int64_t> flushAfterNs{0};
    // The input a push wakes the waiting worker at: wakeFrames, or 1 once
    // the worker's wait for a batch ran out with nothing waiting, so that
    // the first push after a pause is coded as it comes.
    std::atomic<uint64_t> wakeAt{1};

    bool active = false;                 // (state)
    uint32_t generation = 0;             // (state)
    double inputRate = 0.0;              // (state) Hz
    double offsetHz = 0.0;               // (state)
    double outputRate = 0.0;             // (state) Hz
    int32_t power = 0;                   // (state)
    int32_t packetFrames = 256;          // (state)
    int64_t startTime = 0;               // (state) ns since the Unix epoch
    std::deque<PacketBuffer> queue;           // (state) oldest first
    uint64_t queuedBytes = 0;                 // (state)
    std::vector<PacketBuffer> spare;          // (state) at most kSparePackets
    std::atomic<size_t> packetFront{0};       // set before the first begin
    std::atomic<uint64_t> packetStorageMade{0};

    // Pushes hold ringLock while they check the mode, grow the 16-bit ring and
    // copy, and begin holds it while it replaces rings and resets the ring
    // counters, so a push never writes through a ring that begin frees or
    // resizes. The processing pass copies its block out under ringLock too,
    // since a push may grow the 16-bit ring under it.
    std::mutex ringLock;
    // (ring) interleaved I, Q. It holds up to kRing16Frames frames, but its
    // storage starts at what the rate needs for a scheduling pause and
    // doubles only when the worker falls that far behind: a session at
    // 2 MS/s should not keep 16 MiB it never fills.
    UntouchedRing<int16_t> ring16;
    uint64_t ring16Size = 0;                  // (ring) frames stored, a power of two
    bool floatInput = false;                  // (ring, state)
    double scale = 1.0;                       // (state)
    uint64_t floatRingSize = 0;               // (ring) frames, a power of two
    UntouchedRing<float> floatRing;           // (ring) interleaved I, Q; floatRingSize frames
    // A stream begun on shared input reads its frames from this store,
    // the stream's frame k being the store's frame sharedFrom + k, and has
    // no ring of its own: `written` counts the frames handed over
    // (shareUpTo), `consumed` those taken or lost. begin sets both under
    // processLock and ringLock; the pass reads them under processLock,
    // shareUpTo under ringLock. Null otherwise.
    std::shared_ptr<FrameStore> sharedInput;
    uint64_t sharedFrom = 0;
    std::atomic<int32_t> hintMin{-1};
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> consumed{0};
    std::atomic<uint64_t> missed{0};

    std::atomic<double> margin{0.0};          // dB, 0 = lossless
    std::atomic<double> passbandEdge{0.0};    // fraction of the sample rate, 0 none

    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> rawBytes{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> clipped{0};
    std::atomic<uint64_t> shifted{0};
    std::atomic<uint64_t> lossy{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<double> cpu{0.0};
    std::atomic<double> levelDb{-200.0};
    std::atomic<int32_t> shift{0};
    std::atomic<int32_t> zeroBits{-1};
    std::atomic<int32_t> preShift{0};
    std::atomic<double> snrDb{0.0};

    std::condition_variable packetReady;
    // Packets queued since construction, never reset: the worker compares it
    // with its value at the last call of packetsQueued.
    std::atomic<uint64_t> queuedEver{0};
    // Threaded mode: set before the first begin, called by the worker with no
    // engine lock held once passes have queued packets (see workerLoop).
    std::function<void()> packetsQueued;
    bool stopping = false;                    // (state)
    bool threaded = false;
    std::once_flag startOnce;
    std::thread worker;
    std::shared_ptr<Runner> runner;           // caller-driven mode, made at the first drain
};

}  // namespace iqpush
