// Turns blocks of ZUD stream packets into corrected, converted and decimated
// int16 I/Q planes: headers decoded, payloads unpacked, update toggles matched,
// DC removed, power and AGC handed to the model, low IF mixed to zero IF,
// decimated, IQ imbalance corrected. One per tuner stream; not thread-safe:
// the owning driver serialises every call and every write of a member.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dsp/DcTracker.h"
#include "core/dsp/Decimator.h"
#include "core/dsp/IqCorrector.h"
#include "core/dsp/IqPlanes.h"
#include "core/dsp/LowIf.h"
#include "core/dsp/PacketSource.h"
#include "core/dsp/StreamHooks.h"

namespace zovizid::dsp {

// What one block produced. The first five members are laid out like the
// API's stream callback parameters, so a driver passes them on as they are.
struct BlockResult {
    std::uint32_t firstSampleNum = 0;  // low 32 bits, scaled like the samples
    std::uint32_t grChanged = 0;       // bit k: packet k acknowledged a reported gain update
    std::uint32_t rfChanged = 0;
    std::uint32_t fsChanged = 0;
    std::uint32_t numSamples = 0;  // per plane, after all stages
    std::uint32_t restart = 0;     // 1 when the block began a new stretch of stream
    std::uint32_t packets = 0;
    std::uint32_t packetsReceived = 0;
    bool lastPacketMissing = false;
    bool dcDisabled = false;
    bool decimationChanged = false;
    std::uint32_t sequenceErrors = 0;
    bool gainApplied = false;
};

// Acknowledgements given from outside instead of the header toggles; bit k
// refers to packet k of a block.
struct AckMasks {
    std::uint32_t gain = 0;
    std::uint32_t gainReport = 0;
    std::uint32_t rf = 0;
    std::uint32_t fs = 0;
};

// The settings group the driver writes, as one value: an update path keeps
// the values in force and puts them back when the receiver refuses the update.
struct StreamSettings {
    std::uint32_t bandwidthKHz = 200;
    std::uint32_t ifKHz = 0;
    std::uint8_t lnaState = 0;
    bool dcEnable = true;
    bool iqEnable = true;
    bool decimationEnable = false;
    std::uint8_t decimationFactor = 1;
    std::uint8_t decimationWideBand = 0;
    std::uint32_t agcMode = 0;
    std::uint32_t adsbMode = 0;
};

// A dual-tuner packet unpacked once for both tuners: the first tuner's
// processor, given a hand-off with a plane, unpacks each packet's Q words
// (the second tuner's signal) there in the same pass as its own I words and
// records what it unpacked; the second tuner's processor, whose I plane that
// is, takes them instead of unpacking the packets again. The holder sets the
// plane before each first-tuner block; the second tuner's block clears the
// hand-off, so no later block writes to a plane handed on since.
struct QWordsHandOff {
    std::int16_t* plane = nullptr;  // the second tuner's I plane; null: none this block
    std::size_t capacity = 0;       // samples
    std::uint32_t packets = 0;      // unpacked there, packet k at k * samplesPerPacket
    std::int32_t format = -1;       // their payload format; -1: nothing to take
    std::uint32_t samplesPerPacket = 0;
};

class StreamProcessor {
public:
    StreamProcessor();
    ~StreamProcessor();
    StreamProcessor(const StreamProcessor&) = delete;
    StreamProcessor& operator=(const StreamProcessor&) = delete;

    // Prepares a new stream at rateMHz: histories, decimator, DC tracker and
    // IQ loops restarted; plan and block size recomputed.
    void reset(double rateMHz);
    // Only the plan and the block size, for a change while streaming.
    void configure(double rateMHz);
    // New decimation settings, taken by the decimator at the next block latch.
    void setDecimation();
    // After the DC or IQ enable changed.
    void applyPendingReset();
    void setPendingGain(std::int32_t toggle, std::int32_t value, bool report, bool reportMask);
    void setPendingRf(std::int32_t toggle, bool report, double hz);
    void setPendingFs(std::int32_t toggle, bool report, double hz);
    // Packets of the next block; latches it.
    std::uint32_t outputBlockSize();
    // One block. Null hooks run the default bodies.
    void processPackets(PacketSource& source, const IqPlanes& planes, BlockResult& result, StreamHooks* hooks);

    StreamSettings settings() const;
    void applySettings(const StreamSettings& s);

    // Settings group, written by the driver.
    std::uint32_t bandwidthKHz = 200;
    std::uint32_t ifKHz = 0;  // 0, 450, 1620 or 2048
    std::uint8_t lnaState = 0;
    bool dcEnable = true;
    bool iqEnable = true;
    bool decimationEnable = false;
    std::uint8_t decimationFactor = 1;
    std::uint8_t decimationWideBand = 0;  // the decimator's mode
    std::uint32_t agcMode = 0;            // 0 off, 1-3 loops, 4 external control
    std::uint32_t adsbMode = 0;

    // The stages, each held by value.
    LowIfPlan plan{};
    DcTracker dc{};
    IqCorrector iq{};
    Decimator decimator{};
    Downconverter downconverter;

    // Block and decimation latch.
    DecimationParams pendingDecimation{};
    bool decimationPending = false;
    bool blockLatched = false;
    bool latchedDecimationChanged = false;
    std::uint32_t latchedBlockPackets = 4;
    std::uint32_t samplesPerPacket = 252;
    std::uint32_t blockPackets = 4;

    // Stream state.
    double fsHz = 2000000.0;
    bool restart = true;
    bool iqRestart = true;
    std::uint8_t lnaAtLastGainAck = 0;
    double lastFsHz = 0.0;
    std::uint32_t refreshPeriod = 0xFFFFFFFFu;  // packets
    std::uint32_t packetCounter = 0;
    std::uint32_t lastSampleNum = 0;
    bool agcHold = false;

    // Update acknowledgement.
    bool gainPending = false;
    bool gainReport = false;
    std::int32_t gainToggle = 0;
    std::int32_t gainValue = 0;
    bool gainReportMask = false;
    bool rfPending = false;
    bool rfReport = false;
    std::int32_t rfToggle = 0;
    double rfHz = 0.0;
    bool fsPending = false;
    bool fsReport = false;
    std::int32_t fsToggle = 0;
    double newFsHz = 0.0;
    bool forceFsChanged = false;
    bool syncUpdatePending = false;
    std::uint8_t channelSelect = 0;  // 2: Q copied over I (the second tuner)
    bool force8Bit = false;
    bool explicitPlanSet = false;
    LowIfPlan explicitPlan{};
    AckMasks* ackMasks = nullptr;
    // Dual-tuner unpacking shared through one hand-off: the first tuner's
    // processor gives (channelSelect 0), the second's takes (channelSelect 2);
    // both in low IF only, where the other half of a packet is not used.
    QWordsHandOff* giveQWords = nullptr;
    QWordsHandOff* takeQWords = nullptr;

private:
    struct BlockState;
    void replan(double rateMHz);
    void checkRate(StreamHooks& hooks, bool& rateChanged);
    std::uint32_t takeBlockSize(BlockResult& result);
    bool givesQWords(bool known, std::uint8_t format, std::uint32_t packets);
    std::uint32_t takenQWords(bool known, std::uint8_t format, const IqPlanes& planes);
    void readPackets(PacketSource& source, const IqPlanes& planes, std::uint32_t packets, BlockResult& result,
                     StreamHooks& hooks, BlockState& state);
    void acknowledge(const PacketHeader& header, std::uint32_t k, BlockResult& result, StreamHooks& hooks,
                     BlockState& state);
    void powerAndAgc(const StreamBlock& block, StreamHooks& hooks);
};

}  // namespace zovizid::dsp
