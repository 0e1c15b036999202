#include "codec/Engine.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "codec/EngineState.h"
#include "codec/FrameStore.h"
#include "codec/Interleave.h"
#include "codec/Runner.h"

namespace iqpush {

namespace {

// Input frames pushed and not yet taken by the worker.
uint64_t inputWaiting(const EngineState& s) {
    return s.written.load(std::memory_order_seq_cst) - s.consumed.load(std::memory_order_seq_cst);
}

// Under stateLock: the least input a pass takes. A stream on a store takes
// a whole packet, leaving the front of one waiting there for the rest.
uint64_t leastInput(const EngineState& s) {
    return s.sharedInput ? static_cast<uint64_t>(std::max<int32_t>(s.packetFrames, 1)) : 1;
}

uint64_t floatRingFrames(double rate) {
    uint64_t size = 16'384;
    while (size < kRing16Frames && static_cast<double>(size) < rate / 2.0) {
        size *= 2;
    }
    return size;
}

// The 16-bit ring's first storage: a 32nd of a second at the rate, rounded
// up to a power of two (at 10 MS/s 52 ms, at 2 MS/s 33 ms), so that it
// holds the worker's batch of about 20 ms with room for it to be late; a
// worker later than that doubles it once (see growRing16), which costs a
// copy of what waits and no sample.
uint64_t ring16InitialFrames(double rate) {
    uint64_t size = 32'768;
    while (size < kRing16Frames && static_cast<double>(size) < rate / 32.0) {
        size *= 2;
    }
    return size;
}

// Under ringLock: makes room for `frames` unconsumed frames by doubling the
// 16-bit ring's storage, moving each waiting frame to its place in the new
// one (frame f lives at f mod size).
void growRing16(EngineState& s, uint64_t frames) {
    uint64_t size = s.ring16Size;
    while (size < frames) {
        size *= 2;
    }
    if (size == s.ring16Size) {
        return;
    }
    UntouchedRing<int16_t> bigger;
    bigger.reset(2 * size);
    const uint64_t c = s.consumed.load(std::memory_order_acquire);
    const uint64_t w = s.written.load(std::memory_order_relaxed);
    // In runs that wrap neither ring: at most three, where a frame at a
    // time took the stream thread, which grows the ring, milliseconds.
    for (uint64_t f = c; f < w;) {
        const uint64_t from = f % s.ring16Size, to = f % size;
        const uint64_t run = std::min({w - f, s.ring16Size - from, size - to});
        std::memcpy(bigger.data() + 2 * to, s.ring16.data() + 2 * from, run * 2 * sizeof(int16_t));
        f += run;
    }
    s.ring16 = std::move(bigger);
    s.ring16Size = size;
}

int32_t framesPerPacket(double outputRate) {
    for (int32_t f = 256; f <= 8192; f *= 2) {
        if (static_cast<double>(f) >= outputRate / 200.0) {
            return f;
        }
    }
    return 16'384;
}

// Under ringLock: whether n more frames fit a ring of ringFrames, counting
// them as missed when they do not; *written receives the write position.
bool reserve(EngineState& s, uint64_t n, uint64_t ringFrames, uint64_t* written) {
    const uint64_t w = s.written.load(std::memory_order_relaxed);
    const uint64_t c = s.consumed.load(std::memory_order_acquire);
    if (w + n - c > ringFrames) {
        s.missed.fetch_add(n);
        return false;
    }
    *written = w;
    return true;
}

// The most passes the worker makes before it rings the consumer for the
// packets they queued: more than the passes of a batch of input (at 10 MS/s
// about 20 ms of it is twelve passes of a packet each), so that the consumer
// is rung once for the batch and writes its packets together; a worker that
// falls behind its input rings after this many, or once it has queued a
// batch's worth of packets, whichever comes first: at a low rate, where a
// batch is a packet or two, sixteen passes of a late worker are over 100 ms
// of packets held from the page.
constexpr int kPassesPerRing = 16;

// Expects stateLock. Keeps storage for later packets, emptied.
void keepSpare(EngineState& s, PacketBuffer&& storage) {
    if (s.spare.size() < kSparePackets && storage.capacity() > 0) {
        storage.clear();
        s.spare.push_back(std::move(storage));
    }
}

int64_t systemNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Engine::Engine(bool threaded) : state_(std::make_unique<EngineState>()) {
    state_->threaded = threaded;
}

Engine::~Engine() {
    {
        std::lock_guard<std::mutex> lk(state_->stateLock);
        state_->stopping = true;
        state_->active = false;
    }
    state_->workReady.notify_all();
    state_->packetReady.notify_all();
    if (state_->worker.joinable()) {
        state_->worker.join();
    }
    state_->runner.reset();
}

void Engine::startWorker() {
    std::call_once(state_->startOnce, [this] { state_->worker = std::thread([this] { workerLoop(); }); });
}

double Engine::begin(bool on, double rate, double offsetHz, int power, bool floatInput, double scale) {
    return start(on, rate, offsetHz, power, floatInput, scale, nullptr, 0);
}

double Engine::beginShared(double rate, std::shared_ptr<FrameStore> store, uint64_t from) {
    if (!store) return begin(false, 0.0, 0.0, 0, false, 1.0);
    return start(true, rate, 0.0, 0, false, 1.0, std::move(store), from);
}

double Engine::start(bool on, double rate, double offsetHz, int power, bool floatInput, double scale,
                     std::shared_ptr<FrameStore> store, uint64_t from) {
    EngineState& s = *state_;
    if (s.threaded) {
        startWorker();
    }
    std::lock_guard<std::mutex> process(s.processLock);
    std::unique_lock<std::mutex> state(s.stateLock);
    s.active = false;
    ++s.generation;
    for (auto& packet : s.queue) {
        keepSpare(s, std::move(packet));
    }
    s.queue.clear();
    s.queuedBytes = 0;
    if (!on || !(rate > 0.0)) {
        // The store goes with the last stream that reads it.
        std::lock_guard<std::mutex> ringGuard(s.ringLock);
        s.sharedInput.reset();
        return 0.0;
    }

    const int clamped = std::clamp(power, 0, 12);
    {
        std::lock_guard<std::mutex> ringGuard(s.ringLock);
        s.scale = scale;
        s.floatInput = floatInput;
        s.sharedInput = std::move(store);
        s.sharedFrom = from;
        if (s.sharedInput) {
            // The room the engine's own ring would start with, for every
            // stream of the store.
            s.sharedInput->reserve(ring16InitialFrames(rate));
        } else if (floatInput) {
            const uint64_t size = floatRingFrames(rate);
            if (size != s.floatRingSize || s.floatRing.empty()) {
                s.floatRing.reset(2 * size);
                s.floatRingSize = size;
            }
        } else if (s.ring16Size < ring16InitialFrames(rate)) {
            // Kept from stream to stream; a faster stream starts it bigger.
            s.ring16Size = ring16InitialFrames(rate);
            s.ring16.reset(2 * s.ring16Size);
        }
        s.hintMin.store(-1);
        s.written.store(0);
        s.consumed.store(0);
        s.missed.exchange(0);
    }
    s.inputRate = rate;
    s.offsetHz = power > 0 ? offsetHz : 0.0;
    s.power = clamped;
    s.outputRate = rate / std::ldexp(1.0, clamped);
    s.packetFrames = framesPerPacket(s.outputRate);
    s.startTime = systemNowNs();

    for (auto* counter : {&s.packets, &s.rawBytes, &s.bytes, &s.dropped, &s.clipped, &s.shifted, &s.lossy,
                          &s.failed}) {
        counter->exchange(0);
    }
    s.cpu.exchange(0.0);
    s.shift.exchange(0);
    s.preShift.exchange(0);
    s.snrDb.exchange(0.0);
    s.levelDb.exchange(-200.0);
    s.zeroBits.exchange(-1);

    s.active = true;
    const double out = s.outputRate;
    state.unlock();
    s.workReady.notify_all();
    return out;
}

double Engine::beginTuner(bool on, double rate, double offsetHz, int power) {
    return begin(on, rate, offsetHz, power, false, 1.0);
}

double Engine::beginChannel(int power, double rate, double scale) {
    return begin(true, rate, 0.0, power, true, scale);
}

void Engine::pushIq16(const int16_t* i, const int16_t* q, int count) {
    EngineState& s = *state_;
    if (count <= 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> ringGuard(s.ringLock);
        if (s.floatInput || s.sharedInput || s.ring16.empty()) {
            return;
        }
        const auto n = static_cast<uint64_t>(count);
        uint64_t w = 0;
        if (!reserve(s, n, kRing16Frames, &w)) {
            return;
        }
        growRing16(s, w + n - s.consumed.load(std::memory_order_acquire));
        // In at most two runs: up to the ring's end, then from its start.
        const uint64_t size = s.ring16Size;
        const uint64_t at = w % size;
        const uint64_t first = std::min(n, size - at);
        interleave16(i, q, s.ring16.data() + 2 * at, first);
        if (first < n) interleave16(i + first, q + first, s.ring16.data(), n - first);
        s.written.store(w + n, std::memory_order_seq_cst);
    }
    wakeWorker();
}

void Engine::shareUpTo(uint64_t end) {
    EngineState& s = *state_;
    {
        std::lock_guard<std::mutex> ringGuard(s.ringLock);
        if (!s.sharedInput || end < s.sharedFrom) {
            return;
        }
        const uint64_t w = end - s.sharedFrom;
        if (w <= s.written.load(std::memory_order_relaxed)) {
            return;
        }
        // Frames handed over since the last call are at most a packet and
        // a block, under half the store: a worker that waits for more than
        // half of it gets room for twice that, before the next frames could
        // overwrite the oldest it waits for.
        const uint64_t waiting = w - s.consumed.load(std::memory_order_acquire);
        if (waiting > s.sharedInput->capacity() / 2) {
            s.sharedInput->reserve(2 * waiting);
        }
        s.written.store(w, std::memory_order_seq_cst);
    }
    wakeWorker();
}

void Engine::wakeWorker() {
    EngineState& s = *state_;
    if (!s.workerWaiting.load(std::memory_order_seq_cst)) {
        return;
    }
    // The worker's wait asks for as much (consumed stands still meanwhile).
    if (inputWaiting(s) < s.wakeAt.load(std::memory_order_seq_cst)) {
        return;
    }
    // Taking the lock orders this wake after the worker's last look at
    // `written`: it either saw the new input or is asleep and gets the signal.
    { std::lock_guard<std::mutex> lk(s.stateLock); }
    s.workReady.notify_one();
}

void Engine::setWakeFrames(uint64_t frames, int64_t flushAfterNs) {
    state_->wakeFrames.store(std::max<uint64_t>(frames, 1));
    state_->flushAfterNs.store(std::max<int64_t>(flushAfterNs, 0));
}

void Engine::pushIqFloat(const std::complex<float>* samples, int count, int zeroBitsHint) {
    EngineState& s = *state_;
    if (count <= 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> ringGuard(s.ringLock);
        if (!s.floatInput || s.floatRing.empty()) {
            return;
        }
        if (zeroBitsHint >= 0) {
            const int32_t h = s.hintMin.load();
            if (h < 0 || zeroBitsHint < h) {
                s.hintMin.store(zeroBitsHint);
            }
        }
        const uint64_t size = s.floatRingSize;
        const auto n = static_cast<uint64_t>(count);
        uint64_t w = 0;
        if (!reserve(s, n, size, &w)) {
            return;
        }
        const uint64_t at = w % size;
        const uint64_t first = std::min(n, size - at);
        std::memcpy(s.floatRing.data() + 2 * at, samples, first * sizeof(std::complex<float>));
        if (first < n) {
            std::memcpy(s.floatRing.data(), samples + first, (n - first) * sizeof(std::complex<float>));
        }
        s.written.store(w + n, std::memory_order_seq_cst);
    }
    wakeWorker();
}

void Engine::fillStatsLocked(Stats& st) const {
    const EngineState& s = *state_;
    st.packets = static_cast<double>(s.packets.load());
    st.rawBytes = static_cast<double>(s.rawBytes.load());
    st.bytes = static_cast<double>(s.bytes.load());
    st.missed = static_cast<double>(s.missed.load());
    st.dropped = static_cast<double>(s.dropped.load());
    st.clipped = static_cast<double>(s.clipped.load());
    st.cpu = s.cpu.load();
    st.queuedBytes = static_cast<double>(s.queuedBytes);
    st.sampleRate = s.outputRate;
    st.startMs = static_cast<double>(s.startTime) / 1'000'000.0;
    st.levelDb = s.levelDb.load();
    st.packetFrames = s.packetFrames;
    st.minMargin = s.margin.load();
    st.shifted = static_cast<double>(s.shifted.load());
    st.shift = s.shift.load();
    st.snrDb = s.snrDb.load();
    st.failed = static_cast<double>(s.failed.load());
    st.lossy = static_cast<double>(s.lossy.load());
    st.zeroBits = s.zeroBits.load();
    st.preShift = s.preShift.load();
}

int Engine::popPacket(void* dst, int capacity, Stats* stats) {
    EngineState& s = *state_;
    std::lock_guard<std::mutex> lk(s.stateLock);
    int result = 0;
    if (!s.queue.empty()) {
        PacketBuffer& front = s.queue.front();
        const size_t skip = s.packetFront.load();
        const int n = static_cast<int>(front.size() - skip);
        if (capacity < n || (dst == nullptr && n > 0)) {
            result = -n;
        } else {
            std::memcpy(dst, front.data() + skip, static_cast<size_t>(n));
            s.queuedBytes -= front.size();
            keepSpare(s, std::move(front));
            s.queue.pop_front();
            result = n;
        }
    }
    if (stats != nullptr) {
        fillStatsLocked(*stats);
    }
    return result;
}

bool Engine::takePacket(PacketBuffer& slot) {
    bool took = false;
    (void)takePackets([&](PacketBuffer& packet) {
        if (took) return false;
        slot.swap(packet);
        took = true;
        return true;
    });
    return took;
}

size_t Engine::takePackets(const std::function<bool(PacketBuffer& packet)>& take) {
    EngineState& s = *state_;
    std::lock_guard<std::mutex> lk(s.stateLock);
    size_t taken = 0;
    while (!s.queue.empty()) {
        PacketBuffer& front = s.queue.front();
        const size_t size = front.size();
        if (!take(front)) break;
        s.queuedBytes -= size;
        keepSpare(s, std::move(front));
        s.queue.pop_front();
        ++taken;
    }
    return taken;
}

void Engine::givePacketsBack(PacketBuffer* storage, size_t count) {
    EngineState& s = *state_;
    std::lock_guard<std::mutex> lk(s.stateLock);
    for (size_t n = 0; n < count; ++n) {
        keepSpare(s, std::move(storage[n]));
        storage[n] = PacketBuffer();
    }
}

void Engine::setPacketFront(size_t bytes) {
    state_->packetFront.store(bytes);
}

size_t Engine::packetFront() const {
    return state_->packetFront.load();
}

uint64_t Engine::packetStorageMade() const {
    return state_->packetStorageMade.load();
}

bool Engine::waitPacket(int timeoutMs) {
    EngineState& s = *state_;
    std::unique_lock<std::mutex> lk(s.stateLock);
    if (!s.queue.empty()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (s.queue.empty() && !s.stopping) {
        if (s.packetReady.wait_until(lk, deadline) == std::cv_status::timeout) {
            break;
        }
    }
    return !s.queue.empty();
}

double Engine::setMargin(double db) {
    double stored = 0.0;
    if (db > 0.0) {
        stored = std::clamp(std::round(db), 10.0, 60.0);
    }
    state_->margin.store(stored);
    return stored;
}

void Engine::setPassbandEdge(double fraction) {
    state_->passbandEdge.store(fraction > 0.0 ? fraction : 0.0);
}

bool Engine::drain() {
    EngineState& s = *state_;
    if (s.threaded) {
        return false;
    }
    if (!s.runner) {
        s.runner = std::make_shared<Runner>(&s);
    }
    bool any = false;
    while (s.runner->process()) {
        any = true;
    }
    return any;
}

void Engine::setPacketsQueuedHook(std::function<void()> hook) {
    state_->packetsQueued = std::move(hook);
}

void Engine::workerLoop() {
    EngineState& s = *state_;
    pthread_setname_np(pthread_self(), "iqpush");
    Runner runner(&s);
    // Packets queued since the consumer was last rung, and the passes since.
    uint64_t rungAt = s.queuedEver.load();
    int passesSinceRing = 0;
    for (;;) {
        uint32_t generation = 0;
        {
            std::unique_lock<std::mutex> lk(s.stateLock);
            s.workReady.wait(lk, [&s] { return s.stopping || s.active; });
            if (s.stopping) {
                return;
            }
            generation = s.generation;
        }
        const bool worked = runner.process();
        if (worked) ++passesSinceRing;
        // One ring for the packets of all the input there was, or of a few
        // passes while input keeps coming: a hand-over of several packets
        // wakes the consumer once. A batch's worth rings at once even when
        // the worker is about to catch up: a worker held back by a busy box
        // catches up late, and its packets would wait for it.
        const uint64_t queued = s.queuedEver.load();
        const uint64_t batchFrames = s.wakeFrames.load();
        const uint64_t packetFrames = static_cast<uint64_t>(std::max<int32_t>(runner.framesPerPacket(), 1));
        const bool batchQueued = (queued - rungAt) * packetFrames >= batchFrames;
        if (queued != rungAt && (!worked || passesSinceRing >= kPassesPerRing || batchQueued)) {
            rungAt = queued;
            passesSinceRing = 0;
            if (s.packetsQueued) s.packetsQueued();
        }
        if (worked) {
            continue;
        }
        waitForInput(generation);
    }
}

// Sleeps until enough input waits (see wakeWorker), the wait for a batch
// has run out with some waiting, a begin or the stop.
void Engine::waitForInput(uint32_t generation) {
    EngineState& s = *state_;
    std::unique_lock<std::mutex> lk(s.stateLock);
    const auto woken = [&s, generation] {
        return s.stopping || !s.active || s.generation != generation ||
               inputWaiting(s) >= s.wakeAt.load(std::memory_order_seq_cst);
    };
    const uint64_t least = leastInput(s);
    const uint64_t batch = std::max(s.wakeFrames.load(), least);
    const int64_t flushNs = s.flushAfterNs.load();
    s.wakeAt.store(batch, std::memory_order_seq_cst);
    s.workerWaiting.store(true, std::memory_order_seq_cst);
    if (batch <= least || flushNs <= 0) {
        s.workReady.wait(lk, woken);
    } else if (!s.workReady.wait_for(lk, std::chrono::nanoseconds(flushNs), woken) && inputWaiting(s) < least) {
        // The producer paused before a batch came and pushed nothing a pass
        // can take meanwhile: the push that makes it wakes the worker, as
        // the stream resumes.
        s.wakeAt.store(least, std::memory_order_seq_cst);
        s.workReady.wait(lk, woken);
    }
    s.workerWaiting.store(false, std::memory_order_relaxed);
}

}  // namespace iqpush
