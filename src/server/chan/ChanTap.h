// One tuner's narrow channels for one session: up to 33 slots, each a bank
// channel cut from the tuner's shared ChanStage and coded by its own
// caller-driven codec engine, which the tap's two "sarv-chan" workers drain.
//
// The workers are woken when a bank block completes a packet of some
// channel, which the tap foresees from each engine's packet length and
// halvings, not at every bank block: a pass then codes a packet's worth of
// input per channel, and the send thread, which the workers ring after each
// pass, finds the packets of every channel of the block together.
//
// Threads: the receiver's stream thread (poll and everything it runs,
// countBlock, onBlock under the stage's lock), the session's send thread
// (popPacket, noteSent, sendStatsLocked under the session's queue lock),
// the page's message handler (request), the calls
// thread (noteCentre; endAll under the queue lock), the hub thread
// (addLineStats, activeChannels under the queue lock) and the two workers.
//
// Lock order: the session's queueLock, then the stage's lock; lock_ and
// workerMutex_ are leaves (lock_ is never held while queueLock is taken).
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/Engine.h"
#include "sdrdsp/chan/BankChannel.h"
#include "server/chan/ChanRequest.h"
#include "server/chan/ChanStage.h"

namespace sarv {

class ChanTap final : public ChanStage::Listener {
public:
    static constexpr int kSlots = 33;
    static constexpr double kMinSlotRateHz = 100'000.0;
    static constexpr int64_t kListPeriodNs = 50'000'000;
    // A tap takes its next list no sooner than this many times as long as
    // taking its last one kept the stream thread (and at least
    // kListPeriodNs after it): a page whose lists restart or move many
    // channels, each rebuilding its tables, can have no more than a 32nd of
    // the thread that every page of the receiver waits for.
    static constexpr int64_t kApplyCostShare = 32;
    static constexpr int64_t kCentreDelayNs = 150'000'000;
    static constexpr int kStatsIntervalMs = 5000;
    // Bank blocks after which the workers are woken even when no channel
    // completed a packet (one whose packets the prediction missed, as after
    // samples its engine refused, still gets coded).
    static constexpr int kMostBlocksUnwoken = 8;
    // Lists a page may send ahead of the tap's next take before its
    // connection's next message waits for that take (awaitIntake): four
    // between two takes 50 ms apart is 80 lists a second, more than a page
    // moving a channel with the pointer sends.
    static constexpr int kListsAhead = 4;
    // The longest such a wait: the stream thread's take (or the tap's end)
    // ends it first, unless the receiver's blocks stop coming without an end.
    static constexpr int64_t kIntakeWaitNs = 500'000'000;
    using TextQueue = std::deque<std::string>;
    using Clock = std::function<int64_t()>;  // steady nanoseconds

    struct Slot {
        iqpush::Engine engine{false};          // caller-driven: the workers drain it
        sdrdsp_chan::BankChannel channel;
        std::atomic<bool> active{false};       // written under the session's queueLock
        std::atomic<bool> drainable{false};
        bool inBand = false;
        int id = -1;
        uint32_t stream = 0;
        int halvings = 0;                      // c
        int bankIndex = 0;                     // 0 coarse, 1 fine
        int bankLevel = 0;                     // L ≤ c; the engine does c − L halvings
        double rfHz = 0.0;
        double rate = 0.0;
        double sampleRate = 0.0;
        uint64_t samplesOut = 0;               // pushed into the engine since the start
        uint64_t packetInput = 0;              // samples pushed per packet the engine makes
        uint64_t nextPacketAt = 0;             // samplesOut at which the engine completes its next packet
        uint64_t packetsSent = 0;              // guarded by the session's queueLock
        uint64_t bytesSent = 0;                // guarded by the session's queueLock
        int64_t lastStatsAt = 0;
        double lineBase[4] = {};               // bytes sent, raw, coded, lost at the last status line
    };

    // streamCounter: the session's stream counter of this tuner, shared with
    // its full-band streams. clock: steady nanoseconds (tests inject theirs).
    ChanTap(int tuner, std::atomic<uint32_t>* streamCounter, Clock clock = nullptr);
    // The tap must have ended its channels (endAll) before: its banks
    // belong to a stage it does not own.
    ~ChanTap();
    ChanTap(const ChanTap&) = delete;
    ChanTap& operator=(const ChanTap&) = delete;

    // ---- the page's messages
    void request(std::vector<ChanReq> list, bool fresh, bool keepChannelMode);
    // The connection's worker, after a request: while more than kListsAhead
    // lists wait for the stream thread's next take, returns only once that
    // take comes, the tap is no longer polled, the intake is released or
    // kIntakeWaitNs passed (then false). The page's next frames stay in the
    // socket meanwhile, so a page sending lists without pause gets read no
    // faster than its lists are taken, and costs the server no more parsing.
    bool awaitIntake();
    // The session ends: no intake waits any more.
    void releaseIntake();
    bool channelMode();
    void setMargin(double db);
    void noteCentre(bool immediate, double centreHz);

    // ---- the stream thread, per block of the tuner while in channel mode
    // True when it queued messages (which do not wake the send thread).
    bool poll(bool rfChanged, std::mutex& queueLock, TextQueue& queue, ChanStage& stage, double rateHz);
    void countBlock(unsigned count);
    void onBlock(ChanStage::Bank& bank, int64_t blockIndex) override;
    bool usesBlocks(const ChanStage::Bank& bank) const override;
    uint64_t devSamples() const { return devSamples_.load(std::memory_order_relaxed); }

    // ---- expects the session's queueLock
    void endAll(TextQueue& queue, const char* reason);
    // The next packet, slots in turn: its length, minus it when capacity is
    // too small (the packet stays), 0 when none; id receives the channel's.
    int popPacket(void* dst, int capacity, int* id);
    void noteSent(int id, size_t bytes);
    void sendStatsLocked(TextQueue& queue, int64_t nowNs, int intervalMs, bool force);
    void addLineStats(bool due, double* bytes, double* raw, double* coded, double* lost);
    int activeChannels(double* rateSum);

    // Called by a worker, with none of the tap's locks held, after passes
    // that coded input (so packets may wait): by the last of the workers
    // that drained at the same time. Set before the first start.
    void setPacketsHook(std::function<void()> hook) { packetsHook_ = std::move(hook); }

    // ---- the send thread, without locks
    bool anyActive() const { return anyActive_.load(); }

    // ---- for tests and benchmarks
    // Whether awaitIntake would hold the page's next message back now.
    bool intakeHeld();
    // Connection workers in awaitIntake.
    int intakeWaiters();
    // Returns once the workers have coded every block delivered so far.
    void waitDrained();
    const Slot& slot(int index) const { return slots_[index]; }
    ChanStage::Bank* bank(int index) const { return banks_[index & 1]; }
    int64_t now() const { return clock_(); }

private:
    static int useOf(const ChanStage::Bank& bank);
    void restartLocked(TextQueue& queue);
    // Keeps what taking a list at takenAt cost the stream thread, for the
    // time of the next take.
    void noteApplyCost(int64_t takenAt);
    bool intakeHeldLocked() const;
    void apply(const std::vector<ChanReq>& list, bool force, TextQueue& queue);
    void startLocked(int slotIndex, const ChanReq& req, int halvings, TextQueue& queue);
    void retuneLocked(int slotIndex, TextQueue& queue, double rfHz);
    void endLocked(int slotIndex, const char* reason, TextQueue& queue);
    void releaseBanks();
    std::string statsJson(Slot& slot);
    void startWorkers();
    void workerLoop(int parity);
    void wakeWorkers();

    const int tuner_;
    std::atomic<uint32_t>* const streamCounter_;
    const Clock clock_;
    const std::unique_ptr<Slot[]> slots_;

    std::mutex lock_;
    std::vector<ChanReq> pendingList_;  // guarded by lock_
    bool listPending_ = false;          // guarded by lock_
    bool fresh_ = false;                // guarded by lock_
    bool channelMode_ = false;          // guarded by lock_
    double notedCentreHz_ = 0.0;        // guarded by lock_
    bool centrePending_ = false;        // guarded by lock_
    bool centreImmediate_ = false;      // guarded by lock_
    int64_t centreNotedAt_ = 0;         // guarded by lock_
    int64_t lastApplyAt_ = 0;           // guarded by lock_
    int64_t applyCostNs_ = 0;           // what taking the last list took; guarded by lock_
    int listsAhead_ = 0;                // requests since the last take; guarded by lock_
    bool polled_ = false;               // poll runs at the tuner's blocks; guarded by lock_
    bool intakeReleased_ = false;       // guarded by lock_
    int intakeWaiters_ = 0;             // guarded by lock_
    std::condition_variable intakeCv_;  // with lock_: a take, the tap's end, the release
    std::atomic<bool> anyActive_{false};
    std::atomic<double> margin_{0.0};

    // The stream thread's, under the session's queueLock (endAll also runs
    // on the calls thread, after the receiver stopped handing this session
    // blocks).
    std::vector<ChanReq> activeList_;
    bool started_ = false;
    double rateHz_ = 0.0;
    double centreHz_ = 0.0;
    std::atomic<uint64_t> devSamples_{0};
    uint64_t stageBase_ = 0;
    std::atomic<ChanStage*> stage_{nullptr};
    std::array<ChanStage::Bank*, 2> banks_{};  // coarse, fine; onBlock does not read them
    int64_t slotCount_ = 0;
    std::atomic<bool> useFine_{false};
    int levelHint_ = -1;

    // onBlock's scratch (under the stage's lock).
    std::vector<std::complex<float>> outBuf_;
    std::vector<std::complex<float>> zeroBuf_;
    int blocksUnwoken_ = 0;  // bank blocks delivered since the workers were last woken; under the stage's lock
    int nextSlot_ = 0;  // guarded by the session's queueLock

    std::mutex workerMutex_;
    std::condition_variable workerCv_;
    bool stopping_ = false;                  // guarded by workerMutex_
    std::array<bool, 2> workPending_{};      // guarded by workerMutex_; per parity
    int draining_ = 0;                       // workers draining; guarded by workerMutex_
    bool codedUnrung_ = false;               // a pass coded input not yet rung for; guarded by workerMutex_
    bool workersStarted_ = false;            // the stream thread's
    std::function<void()> packetsHook_;
    std::array<std::thread, 2> workers_;
};

}  // namespace sarv
