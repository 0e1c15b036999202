/*
 * Carries tuner blocks from the thread that calls handOff to the spectrum sinks through a ring of
 * slots, with worker threads doing the delivery. Blocks are numbered by handed_; block n sits in
 * slot n % kSlots, and the worker its address picks serves each sink. A slot can be refilled once
 * the slowest worker is past it, which delivered_ records. The producer sleeps on space_ and the
 * workers on work_, and stopping_ ends both waits.
 */
#include "server/session/SpectrumFeed.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>

namespace sarv {

int spectrumWorkersFor(unsigned processors) {
    // One worker per two processors: the stream thread, the codecs and the
    // send threads keep the others, and no worker waits for a processor.
    return std::clamp(static_cast<int>(processors / 2), 1, SpectrumFeed::kMaxWorkers);
}

unsigned usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

SpectrumFeed::SpectrumFeed(int tuner, int workers)
    : tuner_(tuner), workerCount_(std::clamp(workers, 1, kMaxWorkers)) {}

SpectrumFeed::~SpectrumFeed() {
    stop();
}

// With 4 workers, address 0x10c0 shifts to 67 and gives worker 3.
int SpectrumFeed::ownerOf(const SpectrumSink* sink) const {
    // Sessions are separate allocations: the bits above the allocator's
    // alignment spread them over the workers, and never change.
    return static_cast<int>((reinterpret_cast<uintptr_t>(sink) >> 6) % static_cast<uintptr_t>(workerCount_));
}

void SpectrumFeed::handOff(const short* i, const short* q, unsigned count, const TunerView& view,
                           bool rfChanged, const std::vector<SpectrumSink*>& sinks,
                           const std::vector<SpectrumSink*>& started) {
    // Such a block takes no number and its samples are not counted in samples_.
    if (sinks.empty()) return;
    std::unique_lock<std::mutex> lock(slotLock_);
    // With handed_ 20 and delivered_ 4, slot 4 still holds block 4, so block 20 waits until
    // delivered_ reaches 5.
    space_.wait(lock, [&] { return handed_ - delivered_ < kSlots || stopping_; });
    if (stopping_) return;
    Slot& slot = slots_[handed_ % kSlots];
    // The slot's arrays keep their size: a block no longer than any before
    // costs no allocation.
    const int n = count > 0x7fffffffu ? 0x7fffffff : static_cast<int>(count);
    if (slot.i.size() < static_cast<size_t>(n)) {
        slot.i.resize(static_cast<size_t>(n));
        slot.q.resize(static_cast<size_t>(n));
    }
    if (n > 0) {
        std::memcpy(slot.i.data(), i, static_cast<size_t>(n) * sizeof(short));
        std::memcpy(slot.q.data(), q, static_cast<size_t>(n) * sizeof(short));
    }
    slot.count = n;
    // Taken before the addition: blocks of 1000 and 500 samples get positions 0 and 1000.
    slot.position = samples_;
    samples_ += static_cast<uint64_t>(n);
    slot.view = view;
    slot.rfChanged = rfChanged;
    for (std::vector<SpectrumSink*>& own : slot.sinks) own.clear();
    for (SpectrumSink* sink : sinks) slot.sinks[ownerOf(sink)].push_back(sink);
    slot.started.assign(started.begin(), started.end());
    ++handed_;
    // Worker 0 stands for all, as they start together. A new worker blocks on slotLock_ until this
    // call releases it.
    if (!workers_[0].thread.joinable()) {
        for (int w = 0; w < workerCount_; ++w) workers_[w].thread = std::thread([this, w] { run(w); });
    }
    work_.notify_all();
}

// A worker picks its block number before it takes runLock, so this call can slip in between. That
// block is still covered, because next moves on only after delivery. A sink must not call this
// from spectrumBlock: its worker already holds runLock, which is not recursive.
void SpectrumFeed::forget(SpectrumSink* sink) {
    Worker& owner = workers_[ownerOf(sink)];
    std::lock_guard<std::mutex> run(owner.runLock);
    std::lock_guard<std::mutex> lock(slotLock_);
    // The owner's list of every block it has not delivered yet.
    for (uint64_t n = owner.next; n < handed_; ++n) {
        std::vector<SpectrumSink*>& own = slots_[n % kSlots].sinks[ownerOf(sink)];
        own.erase(std::remove(own.begin(), own.end(), sink), own.end());
    }
}

void SpectrumFeed::waitDelivered() {
    std::unique_lock<std::mutex> lock(slotLock_);
    // Fixed here, so blocks handed off during the wait do not prolong it.
    const uint64_t target = handed_;
    space_.wait(lock, [&] { return delivered_ >= target || stopping_; });
}

void SpectrumFeed::stop() {
    {
        // Setting the flag under the lock keeps a waiter from missing the wakeup between its check
        // and its sleep.
        std::lock_guard<std::mutex> lock(slotLock_);
        stopping_ = true;
    }
    work_.notify_all();
    space_.notify_all();
    for (Worker& worker : workers_) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

void SpectrumFeed::run(int w) {
    (void)pthread_setname_np(pthread_self(), "sarv-spectrum");
    Worker& me = workers_[w];
    for (;;) {
        uint64_t n = 0;
        {
            std::unique_lock<std::mutex> lock(slotLock_);
            work_.wait(lock, [&] { return me.next < handed_ || stopping_; });
            if (stopping_) return;
            n = me.next;
        }
        {
            // slotLock_ is free during delivery, so the producer can fill other slots meanwhile.
            std::lock_guard<std::mutex> run(me.runLock);
            deliver(slots_[n % kSlots], w);
        }
        bool freed = false;
        {
            std::lock_guard<std::mutex> lock(slotLock_);
            me.next = n + 1;
            uint64_t all = me.next;
            // The slowest worker decides: next values of 7, 5 and 6 give 5. Workers without sinks
            // for a block advance past it too, or they would hold its slot.
            for (int k = 0; k < workerCount_; ++k) all = std::min(all, workers_[k].next);
            freed = all != delivered_;
            delivered_ = all;
        }
        if (freed) space_.notify_all();
    }
}

// Under the worker's runLock; the slot stays until every worker is past it.
void SpectrumFeed::deliver(Slot& slot, int w) {
    const std::vector<SpectrumSink*>& own = slot.sinks[w];
    if (own.empty()) return;
    Worker& me = workers_[w];
    me.conditioning.begin(slot.i.data(), slot.q.data(), slot.count, slot.position);
    SpectrumBlock block;
    block.tuner = tuner_;
    block.i = slot.i.data();
    block.q = slot.q.data();
    block.count = slot.count;
    block.view = slot.view;
    block.rfChanged = slot.rfChanged;
    for (SpectrumSink* sink : own) {
        // Set anew for each sink, as they share one SpectrumBlock.
        block.streamStarted = std::find(slot.started.begin(), slot.started.end(), sink) != slot.started.end();
        sink->spectrumBlock(block, me.conditioning);
    }
}

}  // namespace sarv
