// The per-model steps of the stream processor. Every operation has a default
// body, so a model overrides only what it needs.
#pragma once

#include <cstdint>

namespace zovizid::dsp {

class StreamProcessor;

// What the power measurement and the AGC see of a block, after DC tracking.
struct StreamBlock {
    std::int16_t* i = nullptr;
    std::int16_t* q = nullptr;
    std::uint32_t count = 0;  // packets times samples per packet, before conversion
    bool realOnly = false;    // only the I plane carries signal; Q is then not the block's
    std::uint32_t packets = 0;
    std::uint32_t samplesPerPacket = 0;
    double fsHz = 0.0;
};

class StreamHooks {
public:
    virtual ~StreamHooks() = default;
    // The processor saw a rate different from the one it saw last.
    virtual void onRateChange(StreamProcessor&, double /*fsHz*/) {}
    // Once per block after DC tracking, unless the AGC is held.
    virtual void measurePower(StreamProcessor&, const StreamBlock&) {}
    // Once per block while the AGC runs and is not held, after measurePower.
    virtual void agcStep(StreamProcessor&, const StreamBlock&) {}
    // While the AGC is off, every 60 seconds' worth of packets.
    virtual void onRefreshPeriod(StreamProcessor&) {}
    // Per packet while a synchronous update waits; true clears the wait.
    virtual bool syncUpdate(StreamProcessor&) { return true; }
    virtual void onGainApplied(StreamProcessor&, std::int32_t /*gainValue*/) {}
    virtual void onRfApplied(StreamProcessor&, double /*rfHz*/) {}
    // The processor's fsHz already holds the new rate.
    virtual void onFsApplied(StreamProcessor&, double /*fsHz*/) {}
    // In place of the standard down-conversion; true when it converted. The
    // block's real samples are in i; q only takes the converted Q.
    virtual bool customDownconvert(StreamProcessor&, std::int16_t* /*i*/, std::int16_t* /*q*/,
                                   std::uint32_t /*count*/, bool /*restart*/) {
        return false;
    }
    // The name some drivers know onRefreshPeriod by.
    void applyPendingGain(StreamProcessor& p) { onRefreshPeriod(p); }
};

}  // namespace zovizid::dsp
