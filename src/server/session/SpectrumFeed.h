// One tuner's blocks on their way to the sessions' spectra, off the
// receiver's stream thread: the stream thread copies each block into a slot
// with the list of sessions that stream the receiver at that moment and goes
// on; the feed's own thread hands every block, in order, to each of them
// (their engines, frames and queues) with the block's conditioning worked out
// once for all of them.
//
// Threads: handOff on the receiver's stream thread; forget on the thread of
// a leaving session; the feed's workers "sarv-spectrum". Lock order: a
// worker's runLock (held by the worker while it delivers one block), then
// slotLock_. A sink is called with its worker's runLock held, so forget,
// which takes it, returns only once no call into the sink is running or will
// follow.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "server/session/SessionReceiver.h"
#include "server/spectrum/BlockConditioning.h"

namespace sarv {

// A block as the feed hands it on.
struct SpectrumBlock {
    int tuner = 0;
    const short* i = nullptr;
    const short* q = nullptr;
    int count = 0;
    TunerView view;              // the tuner as the stream thread saw it at this block
    bool rfChanged = false;      // the block is the first at a new RF frequency
    bool streamStarted = false;  // the sink's stream (re)started at this block
};

class SpectrumSink {
public:
    virtual void spectrumBlock(const SpectrumBlock& block, BlockConditioning& conditioning) = 0;

protected:
    ~SpectrumSink() = default;
};

// Workers for a feed on a machine with this many processors (one per two,
// one to four): the spectra
// of many pages on one receiver spread over several cores.
int spectrumWorkersFor(unsigned processors);
// The processors this process may run on (its affinity, as taskset or a
// service's CPU set confine it), at least 1.
unsigned usableProcessors();

class SpectrumFeed {
public:
    // Blocks waiting at most; a stream thread that finds every slot taken
    // waits for the workers (as it would have waited doing the work itself).
    static constexpr size_t kSlots = 16;
    static constexpr int kMaxWorkers = 4;

    // workers: 1 to kMaxWorkers; each sink is always served by the same one,
    // so its blocks reach it one after another and in order.
    explicit SpectrumFeed(int tuner, int workers = spectrumWorkersFor(usableProcessors()));
    ~SpectrumFeed();
    SpectrumFeed(const SpectrumFeed&) = delete;
    SpectrumFeed& operator=(const SpectrumFeed&) = delete;

    // The stream thread: the block goes to every sink of `sinks`, those of
    // `started` told that their stream started with it. Starts the workers
    // at the first block.
    void handOff(const short* i, const short* q, unsigned count, const TunerView& view, bool rfChanged,
                 const std::vector<SpectrumSink*>& sinks, const std::vector<SpectrumSink*>& started);
    // After this returns the sink is called no more (blocks still waiting
    // skip it).
    void forget(SpectrumSink* sink);
    // Waits until every block handed off so far has been delivered.
    void waitDelivered();
    // Wakes and joins the workers; blocks still waiting are not delivered.
    void stop();

private:
    struct Slot {
        std::vector<short> i, q;
        int count = 0;
        TunerView view;
        bool rfChanged = false;
        uint64_t position = 0;  // of the block's first sample among those handed off
        // The sinks by the worker that serves them; a worker reads only its
        // own list, and forget changes it only under that worker's runLock.
        std::array<std::vector<SpectrumSink*>, kMaxWorkers> sinks;
        std::vector<SpectrumSink*> started;
    };
    struct Worker {
        std::mutex runLock;              // held while it delivers one block (see the lock order)
        uint64_t next = 0;               // the block it delivers next; guarded by slotLock_
        std::thread thread;              // started by the first handOff, under slotLock_
        BlockConditioning conditioning;  // the worker's
    };

    int ownerOf(const SpectrumSink* sink) const;
    void run(int w);
    void deliver(Slot& slot, int w);

    const int tuner_;
    const int workerCount_;
    std::mutex slotLock_;
    std::condition_variable work_;   // a slot filled, or stopping
    std::condition_variable space_;  // a block delivered by every worker
    // Block number n waits in slots_[n % kSlots] from its handOff until every
    // worker is past it; guarded by slotLock_, except that a worker reads a
    // slot it has not passed (and the producer writes none of those).
    std::array<Slot, kSlots> slots_;
    uint64_t handed_ = 0;     // blocks handed off; guarded by slotLock_
    uint64_t samples_ = 0;    // samples handed off; guarded by slotLock_
    uint64_t delivered_ = 0;  // blocks every worker is past; guarded by slotLock_
    bool stopping_ = false;   // guarded by slotLock_
    std::array<Worker, kMaxWorkers> workers_;
};

}  // namespace sarv
