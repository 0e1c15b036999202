// The IQ codec's front end: a producer pushes IQ samples in, a consumer pops
// coded packets out, and a Runner in between decimates, levels, quantises and
// codes them, on the engine's own "iqpush" worker or in the caller's drain().
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>

#include "codec/PacketBuffer.h"
#include "codec/Stats.h"

namespace iqpush {

struct EngineState;
class FrameStore;

// Delay in input frames of the decimator cascade that a float stream of this
// power and rate gets (defined with the half-band stages).
int decimatorDelay(int power, double rate);

class Engine {
public:
    explicit Engine(bool threaded);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // (Re)starts the stream, or ends it when on is false or rate is not
    // positive. Returns the output rate, 0.0 when the stream ended.
    double begin(bool on, double rate, double offsetHz, int power, bool floatInput, double scale);
    double beginTuner(bool on, double rate, double offsetHz, int power);
    double beginChannel(int power, double rate, double scale);
    // Starts a stream at full rate on the 16-bit frames `store` holds, from
    // its frame `from` on: nothing is pushed or copied in; shareUpTo hands
    // the worker the frames as the store gets them. A worker that falls
    // behind further than the store holds counts the frames it lost as
    // missed. On the store's writer's thread only, which it gives the room
    // the rate needs. The engine holds the store until the stream ends.
    double beginShared(double rate, std::shared_ptr<FrameStore> store, uint64_t from);
    // The store's writer's thread: the store of a stream begun with
    // beginShared holds its frames up to the store's frame `end`. Wakes the
    // worker as a push would, and grows the store ahead of a worker that
    // falls behind, as a push grows the ring.
    void shareUpTo(uint64_t end);

    // Ignored while a stream reads shared input.
    void pushIq16(const int16_t* i, const int16_t* q, int count);
    // zeroBitsHint: zero low bits of the 16-bit samples the floats came from, -1 unknown.
    void pushIqFloat(const std::complex<float>* samples, int count, int zeroBitsHint);

    // Size of the oldest packet after copying it to dst; minus its size when
    // capacity is too small (the packet stays); 0 when none is queued.
    int popPacket(void* dst, int capacity, Stats* stats);
    // The oldest packet without a copy: its storage is swapped into slot,
    // the packet's bytes starting at packetFront(), and slot's old storage
    // is kept for the packets to come, so that a consumer that keeps its
    // slots from one take to the next has nothing made per packet. False,
    // slot untouched, when none is queued.
    bool takePacket(PacketBuffer& slot);
    // The oldest packets, one after the other under one lock, as takePacket
    // takes each: `take` is shown the next one and either swaps its storage
    // with storage of its own, taking it, or returns false, leaving it (and
    // those after it) queued. For a consumer that takes a batch at a time.
    // The number taken.
    size_t takePackets(const std::function<bool(PacketBuffer& packet)>& take);
    // Storage of packets taken and done with, kept for the packets to come
    // (what the engine has no room for is freed): the count slots from
    // storage on are left empty.
    void givePacketsBack(PacketBuffer* storage, size_t count);
    // Bytes kept free in front of every packet's bytes for the consumer's
    // own header (0 by default): popPacket skips them, takePacket hands
    // them over. Set before the first begin.
    void setPacketFront(size_t bytes);
    size_t packetFront() const;
    // For tests: packets coded into storage made for them, where no storage
    // a consumer gave back was waiting.
    uint64_t packetStorageMade() const;
    bool waitPacket(int timeoutMs);
    // Threaded mode: the worker calls this once it has queued one packet or
    // more, when it has taken all the input there was or after a few passes
    // while more keeps coming, holding none of the engine's locks, so it may
    // pop packets or take its owner's locks. Set before the first begin.
    void setPacketsQueuedHook(std::function<void()> hook);

    // Threaded mode: the worker is woken for pushed input only once `frames`
    // frames of it wait (1, the default: at every push), and codes what
    // waits, however little, once it has waited flushAfterNs for them (0:
    // it waits for the frames alone): the last frames before the producer
    // pauses come out then, with no push or call after them. Kept across
    // begins.
    void setWakeFrames(uint64_t frames, int64_t flushAfterNs);

    double setMargin(double db);
    void setPassbandEdge(double fraction);
    // Caller-driven mode: processes until no input is left.
    bool drain();

private:
    double start(bool on, double rate, double offsetHz, int power, bool floatInput, double scale,
                 std::shared_ptr<FrameStore> store, uint64_t from);
    void workerLoop();
    void waitForInput(uint32_t generation);
    void startWorker();
    void wakeWorker();
    void fillStatsLocked(Stats& s) const;

    std::unique_ptr<EngineState> state_;
};

}  // namespace iqpush
