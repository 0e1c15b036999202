/*
 * Runs a block of packets through a fixed chain: unpacking and acknowledgement, DC tracking, power
 * and AGC hooks, low-IF conversion, decimation, IQ correction. Setters only record pending
 * changes; these take effect when a block size is latched or when a packet header shows the
 * matching toggle. Stages work in place on the caller's planes, and the sample count and first
 * sample number shrink together as the rate falls. A BlockState carries what the packet loop
 * learned to the later stages, while the restart flag links one block to the next.
 */
#include "core/dsp/StreamProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/dsp/KernelSet.h"
#include "core/dsp/PacketHeader.h"
#include "core/dsp/StageStats.h"

namespace zovizid::dsp {

namespace {

// The values index the stage sums, so their order has to match kStageNames in StageStats.cpp, and
// their number kStageCount.
enum Stage : std::uint32_t { kUnpack, kDc, kAgc, kDownconvert, kDecimate, kIq };

constexpr std::int32_t kDcThreshold = 150;
constexpr std::int32_t kDcPeriodPackets = 64;
constexpr double kDcAlpha = 0.0015;
constexpr double kRefreshSeconds = 60.0;

// Reads the steady clock between stages when the block is timed.
class StageClock {
public:
    explicit StageClock(bool on) : on_(on) {
        if (on_) {
            last_ = std::chrono::steady_clock::now();
        }
    }
    // Charges the time since the previous lap to the given stage, so it has to be called right
    // after that stage ends; a skipped lap would add its time to the following stage.
    void lap(Stage stage) {
        if (!on_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        sums_[stage] += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count());
        last_ = now;
    }
    void publish() const {
        if (on_) {
            addStageStats(sums_);
        }
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point last_{};
    std::uint64_t sums_[kStageCount] = {};
};

// Packets in 60 seconds: 2,000,000 Hz at 252 samples per packet gives 476,190. A result of 0 makes
// the refresh in powerAndAgc due on every block with the AGC off.
std::uint32_t refreshPeriodFor(double fsHz, std::uint32_t spp) {
    const double packets = fsHz * kRefreshSeconds / spp;
    // Written as a negated range test so that NaN, which fails both comparisons, is caught along
    // with infinity from a zero packet size; converting either to an integer would be undefined.
    if (!(packets >= -9223372036854775808.0 && packets < 9223372036854775808.0)) {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(packets));
}

}  // namespace

// What the packet loop hands on to the later stages of one block.
struct StreamProcessor::BlockState {
    // Stays 0 when packet 0 of the block is missing.
    std::uint32_t first = 0;
    // Describes the latest packet slot only: a later packet that arrives clears it, so after the
    // loop it tells whether the last one was missing.
    bool missing = false;
    bool gainApplied = false;
    bool holdRelease = false;
    // Copy of the restart flag taken before the block, so that the stages agree on one value.
    bool restartAtEntry = false;
};

StreamProcessor::StreamProcessor() {
    plan.divisor = 1;
    explicitPlan.divisor = 1;
    dc.alpha = kDcAlpha;
    dc.alpha0 = kDcAlpha;
    dc.period = kDcPeriodPackets;
    dc.threshold = kDcThreshold;
    decimator.reset();
    iq.reset();
}

StreamProcessor::~StreamProcessor() {
    downconverter.releaseBuffers();
    decimator.scratchIn.clear();
    decimator.scratchIn.shrink_to_fit();
    decimator.scratchOut.clear();
    decimator.scratchOut.shrink_to_fit();
}

// Drops a latched block size and a decimation change still waiting, but leaves pending gain, RF
// and rate updates, the packet counter and the restart flag as they are.
void StreamProcessor::reset(double rateMHz) {
    downconverter.reset();
    decimator.reset();
    dc.windowCount = 0;
    dc.estI = 0.0;
    dc.estQ = 0.0;
    dc.speedUp = true;
    dc.settled = false;
    iq.reset();
    agcHold = false;
    decimationPending = false;
    blockLatched = false;
    latchedDecimationChanged = false;
    replan(rateMHz);
}

void StreamProcessor::configure(double rateMHz) { replan(rateMHz); }

// An explicit plan takes precedence over the one computed from bandwidth, IF and rate. The block
// size depends on the plan, so it is recomputed afterwards.
void StreamProcessor::replan(double rateMHz) {
    if (explicitPlanSet) {
        plan = explicitPlan;
    } else {
        lowIfPlan(static_cast<std::int32_t>(bandwidthKHz), static_cast<std::int32_t>(ifKHz), rateMHz, plan);
    }
    blockPackets = dsp::blockPackets(plan, decimationEnable, decimationFactor);
}

// The decimator keeps its present parameters until the next latch, so they change together with
// the block size. A block already latched still runs with its old size and parameters.
void StreamProcessor::setDecimation() {
    pendingDecimation = decimationParams(decimationEnable, decimationFactor, decimationWideBand);
    blockPackets = dsp::blockPackets(plan, decimationEnable, decimationFactor);
    decimationPending = true;
}

// IQ correction brings DC removal with it: enabling IQ also turns dcEnable on, whatever it was
// before.
void StreamProcessor::applyPendingReset() {
    if (iqEnable) {
        dcEnable = true;
        dc.restart();
        iq.reset();
    } else if (dcEnable) {
        dc.restart();
    }
}

// Holds a single update: a second call before the acknowledgement replaces the first one's toggle,
// value and report flags.
void StreamProcessor::setPendingGain(std::int32_t toggle, std::int32_t value, bool report, bool reportMask) {
    gainPending = true;
    gainToggle = toggle;
    gainValue = value;
    gainReport = report;
    gainReportMask = reportMask;
}

void StreamProcessor::setPendingRf(std::int32_t toggle, bool report, double hz) {
    rfPending = true;
    rfToggle = toggle;
    rfReport = report;
    rfHz = hz;
}

void StreamProcessor::setPendingFs(std::int32_t toggle, bool report, double hz) {
    fsPending = true;
    fsToggle = toggle;
    fsReport = report;
    newFsHz = hz;
}

// Repeated calls return the same size until processPackets consumes the latch, so the caller can
// gather that many packets even if settings change in between.
std::uint32_t StreamProcessor::outputBlockSize() {
    if (blockLatched) {
        return latchedBlockPackets;
    }
    latchedDecimationChanged = false;
    if (decimationPending) {
        decimator.params = pendingDecimation;
        decimationPending = false;
        latchedDecimationChanged = true;
    }
    latchedBlockPackets = blockPackets;
    blockLatched = true;
    return latchedBlockPackets;
}

StreamSettings StreamProcessor::settings() const {
    // Positional initialisation: the order has to follow the member order of StreamSettings.
    return StreamSettings{bandwidthKHz,     ifKHz,           lnaState,           dcEnable, iqEnable,
                          decimationEnable, decimationFactor, decimationWideBand, agcMode,  adsbMode};
}

void StreamProcessor::applySettings(const StreamSettings& s) {
    bandwidthKHz = s.bandwidthKHz;
    ifKHz = s.ifKHz;
    lnaState = s.lnaState;
    dcEnable = s.dcEnable;
    iqEnable = s.iqEnable;
    decimationEnable = s.decimationEnable;
    decimationFactor = s.decimationFactor;
    decimationWideBand = s.decimationWideBand;
    agcMode = s.agcMode;
    adsbMode = s.adsbMode;
}

// Runs before the packets are read, so a rate acknowledged inside a block is noticed here at the
// start of the next one. lastFsHz starts at 0, which makes the first block at a nonzero rate count
// as a change.
void StreamProcessor::checkRate(StreamHooks& hooks, bool& rateChanged) {
    // A NaN rate compares unequal and so counts as a change.
    if (fsHz == lastFsHz) {
        return;
    }
    refreshPeriod = refreshPeriodFor(fsHz, samplesPerPacket);
    dc.setSampleRate(fsHz);
    lastFsHz = fsHz;
    hooks.onRateChange(*this, fsHz);
    rateChanged = true;
}

// Consumes the latch made by outputBlockSize; without one, it applies a waiting decimation change
// on the spot and uses the current size.
std::uint32_t StreamProcessor::takeBlockSize(BlockResult& result) {
    std::uint32_t n = 0;
    if (blockLatched) {
        blockLatched = false;
        n = latchedBlockPackets;
        result.decimationChanged = latchedDecimationChanged;
    } else {
        if (decimationPending) {
            decimator.params = pendingDecimation;
            decimationPending = false;
            result.decimationChanged = true;
        }
        n = blockPackets;
    }
    result.packets = n;
    return n;
}

// Matches pending updates against one packet and records them as bit k of the result masks, which
// requires k below 32. An update whose report flag is off still reaches its hook and stops
// waiting, but sets no result bit and, for gain, no gainApplied.
void StreamProcessor::acknowledge(const PacketHeader& header, std::uint32_t k, BlockResult& result,
                                  StreamHooks& hooks, BlockState& state) {
    const std::uint32_t bit = 1u << k;
    bool gainAck = false;
    bool gainBit = false;
    bool rfAck = false;
    bool fsAck = false;
    // Outside masks replace toggle matching altogether: the applied hooks are not called and
    // pending updates stay pending.
    if (ackMasks != nullptr) {
        gainAck = (ackMasks->gain & bit) != 0;
        gainBit = gainAck && (ackMasks->gainReport & bit) != 0;
        rfAck = (ackMasks->rf & bit) != 0;
        fsAck = (ackMasks->fs & bit) != 0;
    } else {
        if (gainPending && header.gainToggle == gainToggle) {
            hooks.onGainApplied(*this, gainValue);
            gainAck = gainReport;
            gainBit = gainReport && gainReportMask;
            gainPending = false;
            gainReport = false;
            gainReportMask = false;
        }
        if (rfPending && header.rfToggle == rfToggle) {
            hooks.onRfApplied(*this, rfHz);
            rfAck = rfReport;
            rfPending = false;
            rfReport = false;
        }
        if (fsPending && header.fsToggle == fsToggle) {
            // Set before the hook, which may read fsHz and expects the new rate there.
            fsHz = newFsHz;
            hooks.onFsApplied(*this, newFsHz);
            fsAck = fsReport;
            fsPending = false;
            fsReport = false;
        }
    }
    const auto s = static_cast<std::uint32_t>(header.sampleNumber);
    // The hook is asked only while an update waits and the sample number's low 32 bits have the
    // top bit clear; false leaves the wait for a later packet.
    if (syncUpdatePending && static_cast<std::int32_t>(s) >= 0 && hooks.syncUpdate(*this)) {
        syncUpdatePending = false;
    }
    if (gainAck) {
        if (gainBit) {
            result.grChanged |= bit;
        }
        if (agcHold) {
            state.holdRelease = true;
        }
        if (lnaState != lnaAtLastGainAck) {
            lnaAtLastGainAck = lnaState;
            if (!plan.enabled) {
                iqRestart = true;  // a new LNA state calls for a new IQ correction
            }
        }
        state.gainApplied = true;
    }
    if (rfAck) {
        result.rfChanged |= bit;
    }
    if (fsAck) {
        result.fsChanged |= bit;
    }
    // One-shot: reported on the next packet that arrives, since missing packets never get here.
    if (forceFsChanged) {
        forceFsChanged = false;
        result.fsChanged |= bit;
    }
}

// Writes the hand-off even when it gives nothing, with 0 packets and format -1, so the second
// tuner finds nothing to take and unpacks for itself.
bool StreamProcessor::givesQWords(bool known, std::uint8_t format, std::uint32_t packets) {
    if (giveQWords == nullptr) {
        return false;
    }
    QWordsHandOff& h = *giveQWords;
    const bool give = known && plan.enabled && channelSelect == 0 && h.plane != nullptr &&
                      static_cast<std::size_t>(packets) * samplesPerPacket <= h.capacity;
    h.packets = give ? packets : 0;
    h.format = give ? format : -1;
    h.samplesPerPacket = samplesPerPacket;
    return give;
}

std::uint32_t StreamProcessor::takenQWords(bool known, std::uint8_t format, const IqPlanes& planes) {
    if (takeQWords == nullptr) {
        return 0;
    }
    QWordsHandOff& h = *takeQWords;
    const bool take = known && plan.enabled && channelSelect == 2 && h.plane == planes.i &&
                      h.format == static_cast<std::int32_t>(format) && h.samplesPerPacket == samplesPerPacket;
    const std::uint32_t packets = take ? h.packets : 0;
    h = QWordsHandOff{};  // used up, plane and all
    return packets;
}

void StreamProcessor::readPackets(PacketSource& source, const IqPlanes& planes, std::uint32_t packets,
                                  BlockResult& result, StreamHooks& hooks, BlockState& state) {
    const std::uint32_t spp = samplesPerPacket;
    std::uint8_t format = 0;
    const bool known = packetFormat(static_cast<std::int32_t>(spp), force8Bit || ifKHz == 0, format);
    const KernelSet* set = kernels();
    const bool swapPlanes = channelSelect == 2 && plan.enabled;
    const bool give = givesQWords(known, format, packets);
    const std::uint32_t taken = takenQWords(known, format, planes);
    for (std::uint32_t k = 0; k < packets; ++k) {
        std::int16_t* slotI = planes.i + static_cast<std::size_t>(k) * spp;
        std::int16_t* slotQ = planes.q + static_cast<std::size_t>(k) * spp;
        // A first tuner that gives its Q words leaves its own Q plane alone:
        // a low-IF block does not read it.
        std::int16_t* wordsQ = give ? giveQWords->plane + static_cast<std::size_t>(k) * spp : slotQ;
        const std::uint8_t* packet = source.next();
        if (packet == nullptr) {
            // The planes are a reused ring slot: without this the block would
            // carry an older block's samples where the packet is missing.
            std::memset(slotI, 0, sizeof(std::int16_t) * spp);
            std::memset(wordsQ, 0, sizeof(std::int16_t) * spp);
            state.missing = true;
            continue;
        }
        state.missing = false;
        ++result.packetsReceived;
        const PacketHeader header = PacketHeader::decode(packet);
        const auto s = static_cast<std::uint32_t>(header.sampleNumber);
        if (known && k >= taken) {
            if (swapPlanes) {
                // Q's words land in I; I's land in Q, which a low-IF block does not read.
                set->unpack[format](packet, slotQ, slotI);
            } else {
                set->unpack[format](packet, slotI, wordsQ);
                if (channelSelect == 2) {
                    std::memcpy(slotI, slotQ, sizeof(std::int16_t) * spp);
                }
            }
        }
        acknowledge(header, k, result, hooks, state);
        // lastSampleNum does not advance over missing packets: with 252 samples per packet and
        // 1000 seen last, 1252 is expected, and one lost packet makes 1504 arrive, which counts
        // one error. The unsigned sum wraps with the 32-bit counter. A block entered with restart
        // set is not checked.
        if (!state.restartAtEntry && s != lastSampleNum + spp) {
            ++result.sequenceErrors;
        }
        ++packetCounter;
        lastSampleNum = s;
        if (k == 0) {
            state.first = s;
        }
    }
}

void StreamProcessor::powerAndAgc(const StreamBlock& block, StreamHooks& hooks) {
    if (agcMode == 0) {
        if (packetCounter >= refreshPeriod) {
            hooks.onRefreshPeriod(*this);
            packetCounter = 0;
        }
        hooks.measurePower(*this, block);
    } else if (!agcHold) {
        hooks.measurePower(*this, block);
        hooks.agcStep(*this, block);
        // Kept at zero while the AGC runs, so switching it off starts a full refresh period.
        packetCounter = 0;
    }
}

void StreamProcessor::processPackets(PacketSource& source, const IqPlanes& planes, BlockResult& result,
                                     StreamHooks* hooks) {
    StreamHooks defaults;
    StreamHooks& h = hooks != nullptr ? *hooks : defaults;
    result = BlockResult{};
    StageClock clock(statsCountdown());
    BlockState state;
    state.restartAtEntry = restart;
    result.restart = restart ? 1 : 0;

    bool rateChanged = false;
    checkRate(h, rateChanged);
    const std::uint32_t packets = takeBlockSize(result);
    readPackets(source, planes, packets, result, h, state);
    const std::uint32_t spp = samplesPerPacket;
    result.gainApplied = state.gainApplied;
    std::uint32_t total = packets * spp;
    std::uint32_t first = state.first;
    clock.lap(kUnpack);

    const bool dcOn = dc.track(planes.i, plan.enabled ? nullptr : planes.q, total,
                               state.restartAtEntry || rateChanged || state.gainApplied, dcEnable, packets);
    result.dcDisabled = !dcOn;
    clock.lap(kDc);

    // A low-IF stream is real and carries its signal in I; what its Q plane
    // holds is not read before a conversion writes it, or is cleared below.
    const StreamBlock block{planes.i, planes.q, total, plan.enabled, packets, spp, fsHz};
    powerAndAgc(block, h);
    clock.lap(kAgc);

    bool converted = false;
    if (plan.downconvert) {
        // One conversion covers at most the converter's buffers; a block that
        // would not fit (an unknown packet size) is left unconverted.
        converted = h.customDownconvert(*this, planes.i, planes.q, total, state.restartAtEntry);
        if (!converted && total <= Downconverter::kMaxSamples) {
            downconverter.process(plan, planes.i, planes.q, total, state.restartAtEntry,
                                  static_cast<std::int32_t>(adsbMode));
            converted = true;
        }
    }
    if (plan.enabled && !converted) {
        // Without a conversion, Q would still hold old samples or the other tuner's words, and the
        // later stages would treat them as signal.
        std::memset(planes.q, 0, sizeof(std::int16_t) * total);
    }
    // The first sample number is scaled like the count, keeping numbers continuous at the lower
    // rate: a shift of 2 with divisor 1 turns 1008 samples into 252. With adsbMode on under a
    // capable plan, both stay unscaled.
    if (plan.downconvert && !(plan.adsbCapable && adsbMode != 0)) {
        total = (total >> plan.shift) / plan.divisor;
        first = (first >> plan.shift) / plan.divisor;
    }
    clock.lap(kDownconvert);

    if (decimator.params.enable != 0) {
        decimator.process(planes, total, state.restartAtEntry, plan.realOnly);
        total >>= decimator.params.stages;
        first >>= decimator.params.stages;
    }
    clock.lap(kDecimate);

    // Only zero-IF blocks are corrected, and only they clear iqRestart, so a restart request
    // outlasts any low-IF blocks in between.
    if (!plan.enabled) {
        iq.process(planes.i, planes.q, total, iqRestart || state.restartAtEntry, iqEnable);
        iqRestart = false;
    }
    clock.lap(kIq);

    // Released after the AGC stage, so the block that carried the gain acknowledgement is still
    // held and the loop resumes with the next one.
    if (state.holdRelease) {
        agcHold = false;
    }
    result.numSamples = total;
    result.firstSampleNum = first;
    result.lastPacketMissing = state.missing;
    // A gap at the end of a block restarts the next one; a gap followed by a received packet in
    // the same block does not.
    restart = state.missing;
    clock.publish();
}

}  // namespace zovizid::dsp
