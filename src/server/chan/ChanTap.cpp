// The tap's slots, its workers, the delivery of bank blocks, the ending of
// channels and what the send thread takes from it.
#include "server/chan/ChanTap.h"

#include <pthread.h>

#include <algorithm>

#include "core/platform/Clock.h"
#include "server/messages/OutgoingMessages.h"

namespace sarv {

ChanTap::ChanTap(int tuner, std::atomic<uint32_t>* streamCounter, Clock clock)
    : tuner_(tuner),
      streamCounter_(streamCounter),
      clock_(clock ? std::move(clock) : Clock(zovizid::platform::steadyNow)),
      slots_(std::make_unique<Slot[]>(kSlots)) {}

ChanTap::~ChanTap() {
    {
        std::lock_guard<std::mutex> guard(workerMutex_);
        stopping_ = true;
    }
    workerCv_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

void ChanTap::request(std::vector<ChanReq> list, bool fresh, bool keepChannelMode) {
    std::lock_guard<std::mutex> guard(lock_);
    channelMode_ = list.empty() ? keepChannelMode : true;
    pendingList_ = std::move(list);
    fresh_ = fresh_ || fresh;
    listPending_ = true;
    ++listsAhead_;
}

bool ChanTap::channelMode() {
    std::lock_guard<std::mutex> guard(lock_);
    return channelMode_;
}

void ChanTap::setMargin(double db) {
    margin_.store(db);
    for (int i = 0; i < kSlots; ++i) (void)slots_[i].engine.setMargin(db);
}

void ChanTap::noteCentre(bool immediate, double centreHz) {
    std::lock_guard<std::mutex> guard(lock_);
    notedCentreHz_ = centreHz;
    centreImmediate_ = immediate;
    centrePending_ = true;
    centreNotedAt_ = clock_();
}

void ChanTap::countBlock(unsigned count) {
    if (!started_ || banks_[0] == nullptr || count == 0) return;
    if (ChanStage* stage = stage_.load()) {
        const int bits = stage->lowBits();
        if (bits >= 0 && (levelHint_ == -1 || levelHint_ >= bits)) levelHint_ = bits;
    }
    devSamples_.fetch_add(count, std::memory_order_relaxed);
}

// Coarse (0) or fine (1), told by the bank's bins, not by banks_: endAll on
// the calls thread clears those between its two releases, while the stage
// may still hand the tap a block of the bank not yet released. A tap is
// handed only its own banks.
int ChanTap::useOf(const ChanStage::Bank& bank) {
    return bank.binsPerSlot == ChanStage::kCoarseBins ? 0 : 1;
}

// Under the stage's lock. A slot's bankIndex changes only while it is not
// active; active is stored after it, so a slot seen active names its bank.
bool ChanTap::usesBlocks(const ChanStage::Bank& bank) const {
    const int use = useOf(bank);
    for (int i = 0; i < kSlots; ++i) {
        if (slots_[i].active.load(std::memory_order_acquire) && slots_[i].bankIndex == use) return true;
    }
    return false;
}

// Under the stage's lock: every running slot on this bank gets its share of
// the block, zeros when its channel lies outside the band, so its stream
// keeps time.
void ChanTap::onBlock(ChanStage::Bank& bank, int64_t blockIndex) {
    const int use = useOf(bank);
    const int perBlock = static_cast<int>(bank.hop() / bank.slotCount);
    if (zeroBuf_.size() < static_cast<size_t>(perBlock)) zeroBuf_.resize(static_cast<size_t>(perBlock));
    if (outBuf_.size() < static_cast<size_t>(perBlock)) outBuf_.resize(static_cast<size_t>(perBlock));
    bool pushed = false, packetDue = false;
    // Each channel's tables are cold by the next block (a 12 kHz channel's
    // are 2 KiB, and the block's transform and the other taps ran since):
    // the next channel's are asked for while this one is cut.
    const auto cuts = [&](int i) {
        const Slot& slot = slots_[i];
        return slot.active.load(std::memory_order_relaxed) && slot.bankIndex == use && slot.channel.inBand();
    };
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = slots_[i];
        if (!slot.active.load(std::memory_order_relaxed) || slot.bankIndex != use) continue;
        if (slot.channel.inBand()) {
            int next = i + 1;
            while (next < kSlots && !cuts(next)) ++next;
            if (next < kSlots) slots_[next].channel.prefetchTables();
        }
        const std::complex<float>* samples = zeroBuf_.data();
        int count = perBlock >> slot.bankLevel;
        if (slot.channel.inBand()) {
            count = slot.channel.process(bank, blockIndex, reinterpret_cast<float*>(outBuf_.data()));
            samples = outBuf_.data();
        }
        if (count <= 0) continue;
        slot.engine.pushIqFloat(samples, count, levelHint_);
        slot.samplesOut += static_cast<uint64_t>(count);
        pushed = true;
        if (slot.samplesOut >= slot.nextPacketAt && slot.packetInput > 0) {
            packetDue = true;
            while (slot.nextPacketAt <= slot.samplesOut) slot.nextPacketAt += slot.packetInput;
        }
    }
    if (!pushed) return;
    if (packetDue || ++blocksUnwoken_ >= kMostBlocksUnwoken) {
        blocksUnwoken_ = 0;
        wakeWorkers();
    }
}

void ChanTap::wakeWorkers() {
    {
        std::lock_guard<std::mutex> guard(workerMutex_);
        workPending_[0] = workPending_[1] = true;
    }
    workerCv_.notify_all();
}

void ChanTap::startWorkers() {
    if (workers_[0].joinable()) return;
    for (int parity = 0; parity < 2; ++parity) workers_[parity] = std::thread([this, parity] { workerLoop(parity); });
}

// Each worker codes the slots of its parity. It sleeps until it is woken
// (or the tap stops) and drains each engine of its parity once.
void ChanTap::workerLoop(int parity) {
    pthread_setname_np(pthread_self(), "sarv-chan");
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(workerMutex_);
            workerCv_.wait(guard, [&] { return stopping_ || workPending_[parity]; });
            if (stopping_) return;
            workPending_[parity] = false;
            ++draining_;
        }
        // One pass: each drain codes all its engine holds. Input pushed
        // meanwhile either came with a wake, which brings the worker round
        // again at once, or waits for the next wake as input between wakes
        // does; a second pass over engines that are mostly empty by then
        // would cost two lock pairs a slot for little.
        bool coded = false;
        for (int i = parity; i < kSlots; i += 2) {
            if (slots_[i].drainable.load() && slots_[i].engine.drain()) coded = true;
        }
        bool ring = false;
        {
            std::lock_guard<std::mutex> guard(workerMutex_);
            --draining_;
            // The last of the workers draining together rings once for all
            // of their passes: one wake and one write of the send thread per
            // round of packets, not one per worker.
            codedUnrung_ = codedUnrung_ || coded;
            if (draining_ == 0) {
                ring = codedUnrung_;
                codedUnrung_ = false;
            }
        }
        workerCv_.notify_all();
        if (ring && packetsHook_) packetsHook_();
    }
}

void ChanTap::waitDrained() {
    if (!workers_[0].joinable()) return;
    // Input that completes no packet yet waits for a later wake: this one
    // has it coded too.
    wakeWorkers();
    std::unique_lock<std::mutex> guard(workerMutex_);
    workerCv_.wait(guard, [&] { return stopping_ || (!workPending_[0] && !workPending_[1] && draining_ == 0); });
}

// Expects the session's queueLock.
void ChanTap::endLocked(int slotIndex, const char* reason, TextQueue& queue) {
    Slot& slot = slots_[slotIndex];
    if (!slot.active.load()) return;
    queue.push_back(statsJson(slot));
    queue.push_back(chanEndMessage(tuner_, slot.stream, slot.id, reason));
    slot.drainable.store(false);
    // Drops the stream's queued packets and stops it. The channel keeps its
    // tables: a restart at the same place on a bank of the same size (a
    // fresh list) takes them as they are instead of building them again on
    // the stream thread.
    (void)slot.engine.beginTuner(false, 0.0, 0.0, 0);
    slot.active.store(false);
}

void ChanTap::releaseBanks() {
    ChanStage* stage = stage_.load();
    for (ChanStage::Bank*& bank : banks_) {
        if (bank != nullptr && stage != nullptr) stage->releaseBank(this, bank);
        bank = nullptr;
    }
}

// Expects the session's queueLock. May run on the calls thread while the
// stream thread feeds the stage: the banks are released first, under the
// stage's lock, so no block is being delivered to a slot as it ends.
void ChanTap::endAll(TextQueue& queue, const char* reason) {
    {
        // Not polled until the next block in channel mode: a page's lists
        // wait for no take meanwhile.
        std::lock_guard<std::mutex> guard(lock_);
        polled_ = false;
    }
    intakeCv_.notify_all();
    releaseBanks();
    for (int i = 0; i < kSlots; ++i) endLocked(i, reason, queue);
    started_ = false;
    anyActive_.store(false);
}

int ChanTap::popPacket(void* dst, int capacity, int* id) {
    for (int i = 0; i < kSlots; ++i) {
        const int at = (nextSlot_ + i) % kSlots;
        Slot& slot = slots_[at];
        if (!slot.active.load()) continue;
        const int length = slot.engine.popPacket(dst, capacity, nullptr);
        if (length == 0) continue;
        nextSlot_ = (at + 1) % kSlots;
        *id = slot.id;
        return length;
    }
    return 0;
}

void ChanTap::noteSent(int id, size_t bytes) {
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = slots_[i];
        if (!slot.active.load() || slot.id != id) continue;
        slot.packetsSent += 1;
        slot.bytesSent += bytes;
        return;
    }
}

std::string ChanTap::statsJson(Slot& slot) {
    StreamCounts counts;
    (void)slot.engine.popPacket(nullptr, 0, &counts.stats);
    counts.packets = slot.packetsSent;
    counts.bytes = slot.bytesSent;
    return chanStatsMessage(tuner_, slot.stream, slot.id, counts);
}

void ChanTap::sendStatsLocked(TextQueue& queue, int64_t nowNs, int intervalMs, bool force) {
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = slots_[i];
        if (!slot.active.load()) continue;
        if (!force && nowNs - slot.lastStatsAt < static_cast<int64_t>(intervalMs) * 1'000'000) continue;
        slot.lastStatsAt = nowNs;
        queue.push_back(statsJson(slot));
    }
}

void ChanTap::addLineStats(bool due, double* bytes, double* raw, double* coded, double* lost) {
    if (!due) return;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = slots_[i];
        if (!slot.active.load()) continue;
        iqpush::Stats stats;
        (void)slot.engine.popPacket(nullptr, 0, &stats);
        const double now[4] = {static_cast<double>(slot.bytesSent), stats.rawBytes, stats.bytes,
                               stats.dropped + stats.missed};
        double* totals[4] = {bytes, raw, coded, lost};
        for (int k = 0; k < 4; ++k) {
            *totals[k] += now[k] - slot.lineBase[k];
            slot.lineBase[k] = now[k];
        }
    }
}

int ChanTap::activeChannels(double* rateSum) {
    int count = 0;
    double sum = 0.0;
    for (int i = 0; i < kSlots; ++i) {
        if (!slots_[i].active.load()) continue;
        ++count;
        sum += slots_[i].sampleRate;
    }
    if (rateSum != nullptr) *rateSum = sum;
    return count;
}

}  // namespace sarv
