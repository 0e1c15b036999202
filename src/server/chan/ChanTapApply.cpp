// When a page's list and the tuner's centre take effect, and how a list
// becomes running slots: restarts, incremental updates, starts and retunes.
#include <algorithm>
#include <cmath>

#include "server/chan/ChanPlan.h"
#include "server/chan/ChanTap.h"
#include "server/messages/OutgoingMessages.h"

namespace sarv {

// Turns the page's pending list and the tuner's noted centre into running slots, once per block of
// the tuner. poll takes both under lock_ and releases it before taking queueLock, under which the
// slots change. A first poll or a changed rate goes through restartLocked; otherwise apply
// compares the list with the slots and touches only what differs, unless the list is fresh or the
// plan's slot count changed. A centre change then retunes the active slots. Starts and retunes
// queue messages, and poll's result is whether the queue grew.
bool ChanTap::poll(bool rfChanged, std::mutex& queueLock, TextQueue& queue, ChanStage& stage, double rateHz) {
    // A bank must go back to the stage that made it, through stage_, so the pointer moves to
    // another stage only while the tap holds no bank.
    if (banks_[0] == nullptr && banks_[1] == nullptr && stage_.load() != &stage) stage_.store(&stage);
    const int64_t now = clock_();
    bool listTaken = false, takenFresh = false, centreDue = false;
    double newCentre = 0.0;
    std::vector<ChanReq> taken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A fresh list restarts every channel, which costs the receiver's
        // shared stream thread milliseconds: it waits like any other, for
        // the 50 ms or for kApplyCostShare times what the last take cost,
        // whichever is longer, so a page sending lists without pause cannot
        // starve the other pages of the receiver.
        polled_ = true;
        // A take that cost 4 ms puts the next one off by 4 × 32 = 128 ms; one that cost 1 ms would
        // give 32 ms, so the 50 ms floor holds. A list not yet due stays pending for a later
        // block.
        const int64_t period = std::max(kListPeriodNs, applyCostNs_ * kApplyCostShare);
        if (listPending_ && (!started_ || now - lastApplyAt_ >= period)) {
            taken = pendingList_;
            takenFresh = fresh_;
            listTaken = true;
            listPending_ = false;
            fresh_ = false;
            lastApplyAt_ = now;
            listsAhead_ = 0;
        }
        if (centrePending_ &&
            (centreImmediate_ || rfChanged || !started_ || now - centreNotedAt_ >= kCentreDelayNs)) {
            centrePending_ = false;
            centreImmediate_ = false;
            centreDue = true;
            newCentre = notedCentreHz_;
        }
    }
    if (listTaken) intakeCv_.notify_all();
    std::lock_guard<std::mutex> queueGuard(queueLock);
    const size_t queued = queue.size();
    // Stored even when a restart follows, because restartLocked applies activeList_; a rate change
    // without a new list thus restarts the last one.
    if (listTaken) activeList_ = std::move(taken);
    if (!started_ || rateHz != rateHz_) {
        rateHz_ = rateHz;
        // The centre goes in before the restart, since startLocked tunes each channel by rfHz −
        // centreHz_.
        if (centreDue) centreHz_ = newCentre;
        restartLocked(queue);
        if (listTaken) noteApplyCost(now);
        return queue.size() != queued;
    }
    if (listTaken) {
        apply(activeList_, takenFresh, queue);
        noteApplyCost(now);
    }
    // When a block brings both, the list was applied against the old centre, so a channel just
    // started gets its start message first and a retune after it.
    if (centreDue && newCentre != centreHz_) {
        centreHz_ = newCentre;
        for (int i = 0; i < kSlots; ++i) {
            if (slots_[i].active.load()) retuneLocked(i, queue, slots_[i].rfHz);
        }
    }
    return queue.size() != queued;
}

// The cost runs from poll's first clock reading, so waiting for queueLock counts too. This takes
// lock_ while poll holds queueLock; the reverse nesting could deadlock.
void ChanTap::noteApplyCost(int64_t takenAt) {
    const int64_t cost = clock_() - takenAt;
    std::lock_guard<std::mutex> guard(lock_);
    applyCostNs_ = cost > 0 ? cost : 0;
}

// Channels end before their banks are released. Taking fedSamples as the base makes the sample
// positions in the start messages count from this restart.
void ChanTap::restartLocked(TextQueue& queue) {
    for (int i = 0; i < kSlots; ++i) endLocked(i, "retuned", queue);
    started_ = true;
    devSamples_.store(0);
    ChanStage* stage = stage_.load();
    stageBase_ = stage != nullptr ? stage->fedSamples() : 0;
    levelHint_ = -1;
    releaseBanks();
    apply(activeList_, true, queue);
}

namespace {

bool listed(const std::vector<ChanReq>& list, int id) {
    return std::any_of(list.begin(), list.end(),
                       [&](const ChanReq& r) { return static_cast<int>(r.id) == id; });
}

}  // namespace

// A rebuild puts list entry i in slot i; an incremental update finds slots by id and leaves them
// in place, so list order and slot order may then differ. plan.halvings follows the list's order
// in both.
void ChanTap::apply(const std::vector<ChanReq>& list, bool force, TextQueue& queue) {
    const ChanPlan plan = planChannels(list, rateHz_, kMinSlotRateHz);
    const int64_t slots = plan.slotCount;
    const auto halved =
        std::count_if(plan.halvings.begin(), plan.halvings.end(), [](int c) { return c > 0; });
    // The fine bank needs at least two halved channels and 30 % of the slot count: with 16 slots
    // the bound is 4.8, so five channels; with 4 slots it is 1.2, so two.
    useFine_.store(static_cast<double>(halved) >= std::max(0.3 * static_cast<double>(slots), 2.0));
    if (slots == 0) {
        for (int i = 0; i < kSlots; ++i) endLocked(i, "removed", queue);
        releaseBanks();
        anyActive_.store(false);
        return;
    }
    if (force || banks_[0] == nullptr || banks_[0]->slotCount != slots) {
        // A channel the new list no longer holds is not coming back: "removed"
        // tells the page so; the others restart under the new plan.
        for (int i = 0; i < kSlots; ++i)
            endLocked(i, listed(list, slots_[i].id) ? "retuned" : "removed", queue);
        // The new banks are asked for before the old are let go, so a bank
        // of an unchanged plan (a fresh list) lives on, transforms and all.
        const std::array<ChanStage::Bank*, 2> old = banks_;
        banks_ = {};
        ChanStage* stage = stage_.load();
        slotCount_ = slots;
        if (stage != nullptr) {
            banks_[0] = stage->makeBank(this, slots, ChanStage::kCoarseBins, rateHz_);
            const int fineBins = useFine_.load() ? fineBankBins(rateHz_, slots) : 0;
            if (banks_[0] != nullptr && fineBins > 0) banks_[1] = stage->makeBank(this, slots, fineBins, rateHz_);
            for (ChanStage::Bank* bank : old) {
                if (bank != nullptr) stage->releaseBank(this, bank);
            }
        }
        // Without a coarse bank nothing can start. The null pointer sends the next applied list
        // down this rebuild path again.
        if (banks_[0] == nullptr) {
            anyActive_.store(false);
            return;
        }
        for (size_t i = 0; i < list.size() && i < static_cast<size_t>(kSlots); ++i)
            startLocked(static_cast<int>(i), list[i], plan.halvings[i], queue);
    } else {
        // Removals come first, so that with all 33 slots taken a new channel can have the place of
        // one the list dropped.
        for (int i = 0; i < kSlots; ++i) {
            if (slots_[i].active.load() && !listed(list, slots_[i].id)) endLocked(i, "removed", queue);
        }
        for (size_t k = 0; k < list.size(); ++k) {
            const ChanReq& req = list[k];
            int at = -1;
            for (int i = 0; i < kSlots && at < 0; ++i) {
                if (slots_[i].active.load() && slots_[i].id == static_cast<int>(req.id)) at = i;
            }
            if (at >= 0) {
                const Slot& slot = slots_[at];
                // Another rate or halving count changes what the engine was begun with, so the
                // channel restarts as a new stream; a mere move in frequency keeps its stream.
                if (slot.halvings != plan.halvings[k] || slot.rate != req.rate) {
                    endLocked(at, "retuned", queue);
                    startLocked(at, req, plan.halvings[k], queue);
                } else if (slot.rfHz != req.rfHz) {
                    retuneLocked(at, queue, req.rfHz);
                }
                continue;
            }
            for (int i = 0; i < kSlots && at < 0; ++i) {
                if (!slots_[i].active.load()) at = i;
            }
            if (at >= 0) startLocked(at, req, plan.halvings[k], queue);
        }
    }
    // Checked after all starts and ends, since one remaining user keeps the fine bank. Inactive
    // slots are passed over because their bankIndex is stale.
    bool fineUsed = false, any = false;
    for (int i = 0; i < kSlots; ++i) {
        if (!slots_[i].active.load()) continue;
        any = true;
        if (slots_[i].bankIndex == 1) fineUsed = true;
    }
    if (!fineUsed && banks_[1] != nullptr) {
        if (ChanStage* stage = stage_.load()) stage->releaseBank(this, banks_[1]);
        banks_[1] = nullptr;
    }
    anyActive_.store(any);
}

// Expects banks_[0] to be set. The slot becomes active and drainable only after its channel is
// tuned and its engine begun.
void ChanTap::startLocked(int slotIndex, const ChanReq& req, int halvings, TextQueue& queue) {
    startWorkers();
    Slot& slot = slots_[slotIndex];
    slot.id = static_cast<int>(req.id);
    slot.rfHz = req.rfHz;
    slot.rate = req.rate;
    slot.halvings = halvings;

    ChanStage* stage = stage_.load();
    // useFine_ can turn true in an incremental update, after the banks were made. If no fine bank
    // comes of it, the channel runs on the coarse one.
    if (halvings >= 1 && useFine_.load() && banks_[1] == nullptr && stage != nullptr) {
        const int bins = fineBankBins(rateHz_, slotCount_);
        if (bins > 0) banks_[1] = stage->makeBank(this, slotCount_, bins, rateHz_);
    }
    slot.bankIndex = halvings >= 1 && banks_[1] != nullptr ? 1 : 0;
    ChanStage::Bank& bank = *banks_[slot.bankIndex];
    // The bank halves as far as its levels go and the engine does the rest: 5 halvings on a bank
    // of 4 levels give level 3 and 2 for the engine.
    slot.bankLevel = std::min(halvings, bank.levelCount() - 1);
    slot.samplesOut = 0;
    slot.packetsSent = 0;
    slot.bytesSent = 0;
    std::fill(std::begin(slot.lineBase), std::end(slot.lineBase), 0.0);
    slot.lastStatsAt = clock_();

    // A refused offset does not stop the start: the slot runs with an invalid channel, which a
    // later retune can bring back.
    if (slot.channel.retune(bank, slot.bankLevel, slot.rfHz - centreHz_) ==
        sdrdsp_chan::BankChannel::kRefused)
        slot.channel.invalidate();
    slot.inBand = slot.channel.inBand();

    // At 20 MHz with 40 slots, level 2 and 4 halvings, D is 160 and the bank delivers 125 kHz; the
    // message's decimation is 40 << 4 = 640.
    const int64_t toBank = bank.slotCount << slot.bankLevel;  // D
    const int engineHalvings = halvings - slot.bankLevel;
    const double bankRate = rateHz_ / static_cast<double>(toBank);
    slot.sampleRate =
        slot.engine.beginChannel(engineHalvings, bankRate, 32768.0 * std::sqrt(static_cast<double>(toBank)));
    (void)slot.engine.setMargin(margin_.load());
    slot.active.store(true);
    slot.drainable.store(true);
    wakeWorkers();

    iqpush::Stats stats;
    (void)slot.engine.popPacket(nullptr, 0, &stats);
    slot.stream = streamCounter_->fetch_add(1) + 1;
    // Each halving's output is floor(input / 2) samples from the stream's
    // start, so packet k is complete once k · frames · 2^halvings are in.
    slot.packetInput = static_cast<uint64_t>(stats.packetFrames) << engineHalvings;
    slot.nextPacketAt = slot.packetInput;

    // The device sample of the stream's first sample: the first new sample
    // of the bank's next block, less the filter's and the engine's delays.
    const int64_t hop = bank.hop();
    // An invalid channel has no delay to ask for, so its level's prototype filter stands in: 65
    // taps delay by 32 samples.
    const int64_t filterDelay =
        slot.channel.valid()
            ? slot.channel.delay()
            : static_cast<int64_t>(
                  (bank.decimatedPrototypes()[static_cast<size_t>(slot.bankLevel)].size() - 1) / 2);
    const int64_t engineDelay = iqpush::decimatorDelay(engineHalvings, bankRate);
    ChanStartFields f;
    f.tuner = tuner_;
    f.id = slot.id;
    f.stream = slot.stream;
    f.sampleRate = slot.sampleRate;
    f.deviceRate = rateHz_;
    f.decimation = bank.slotCount << halvings;
    f.rfHz = slot.rfHz;
    // Both delays count bank output samples, hence the factor D. The sum is signed because it can
    // fall below zero soon after a restart.
    f.firstDevSample = hop * static_cast<int64_t>(bank.blocksDone) + static_cast<int64_t>(bank.startSample) -
                       static_cast<int64_t>(stageBase_) - toBank * (filterDelay + engineDelay);
    f.inBand = slot.inBand;
    f.startMs = stats.startMs;
    f.packetFrames = static_cast<int>(stats.packetFrames);
    f.minMargin = stats.minMargin;
    queue.push_back(chanStartMessage(f));
}

void ChanTap::retuneLocked(int slotIndex, TextQueue& queue, double rfHz) {
    Slot& slot = slots_[slotIndex];
    slot.rfHz = rfHz;
    if (ChanStage::Bank* bank = banks_[slot.bankIndex]) {
        if (slot.channel.retune(*bank, slot.bankLevel, rfHz - centreHz_) ==
            sdrdsp_chan::BankChannel::kRefused)
            slot.channel.invalidate();
    } else {
        slot.channel.invalidate();
    }
    slot.inBand = slot.channel.inBand();
    // Rounds up to the channel's own output samples: 1001 samples pushed at step 4 give 251.
    const uint64_t step = uint64_t{1} << (slot.halvings - slot.bankLevel);
    const uint64_t at = (slot.samplesOut + step - 1) / step;
    queue.push_back(chanRetuneMessage(tuner_, slot.id, slot.stream, at, rfHz, slot.inBand));
}

}  // namespace sarv
