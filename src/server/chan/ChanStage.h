// The filter banks of one tuner of a shared receiver. Each IQ block is
// converted to float straight into the block of every bank the stage holds
// (no block-sized buffer between, which a tuner at 10 MS/s would run through
// the cache twice); one forward transform of a bank serves every channel of
// every session whose plan asked for a bank of that configuration. A bank whose listeners hold
// it without a channel on it (a plan's coarse bank while every channel runs
// on the fine one) keeps collecting its blocks but skips their transform:
// its block count and overlap stay those of a bank that transformed every
// block, so a channel started on it later gets the same samples.
//
// Lock order: a session's queueLock, then lock_ (makeBank and releaseBank
// run under the caller's queue lock; feed holds lock_ across the listeners'
// onBlock calls).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sdrdsp/chan/FilterBank.h"

namespace sarv {

class ChanStage {
public:
    struct Bank;

    // What a bank calls at each block it completes (a session's channel tap).
    class Listener {
    public:
        // Called under the stage's lock with the bank whose forward
        // transform holds block `blockIndex`.
        virtual void onBlock(Bank& bank, int64_t blockIndex) = 0;
        // Called under the stage's lock before a block is transformed: false
        // when none of the listener's channels takes this bank's blocks now.
        virtual bool usesBlocks(const Bank& bank) const = 0;

    protected:
        ~Listener() = default;
    };

    // One configured filter bank and the taps it serves.
    struct Bank : sdrdsp_chan::FilterBank {
        double rate = 0.0;           // input rate R, Hz
        int64_t slotCount = 0;       // S; slot rate R / S
        int binsPerSlot = 0;         // 128 coarse, 128·2^n fine
        uint64_t startSample = 0;    // the stage's fedSamples when the bank was made
        uint64_t blocksDone = 0;     // blocks processed (transformed or skipped)
        uint64_t blocksSkipped = 0;  // of those, blocks no listener used
        std::vector<Listener*> listeners;  // not owned
    };

    static constexpr int kCoarseBins = 128;

    ChanStage() = default;
    ~ChanStage();
    ChanStage(const ChanStage&) = delete;
    ChanStage& operator=(const ChanStage&) = delete;

    // One IQ block of the tuner (the receiver's stream thread).
    void feed(const short* xi, const short* xq, unsigned count);
    // The bank of this configuration with the listener registered, shared
    // when one exists; null when it cannot be configured.
    Bank* makeBank(Listener* listener, int64_t slotCount, int binsPerSlot, double rateHz);
    // The listener leaves the bank; the last one to leave destroys it.
    void releaseBank(Listener* listener, Bank* bank);

    uint64_t fedSamples() const { return fedSamples_.load(std::memory_order_acquire); }
    // Trailing bits in which every sample of the last block fed while the
    // stage had a bank agrees with its first I sample; -1 when all were equal.
    int lowBits() const { return lowBits_.load(std::memory_order_relaxed); }
    // Banks held (tests and the status of the receiver).
    size_t bankCount();

private:
    void runBank(Bank& bank, const short* xi, const short* xq, unsigned count);
    static bool anyUses(const Bank& bank);

    std::mutex lock_;
    std::vector<std::unique_ptr<Bank>> banks_;  // guarded by lock_
    std::atomic<uint64_t> fedSamples_{0};
    std::atomic<int> lowBits_{-1};               // written by feed only
};

// The bins per slot of the fine bank for a tuner rate and slot count: 128·2^n
// for the largest n whose halvings keep 7,800 Hz and whose forward transform
// stays within 65,536 points and a 6.5 ms hop; 0 when there is none.
int fineBankBins(double rateHz, int64_t slotCount);

// Trailing bits in which every sample agrees with xi[0]; -1 when all equal.
int blockLowBits(const short* xi, const short* xq, unsigned count);

}  // namespace sarv
