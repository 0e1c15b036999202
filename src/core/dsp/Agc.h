// The tuner's software AGC: compares the measured block power with the set
// point and proposes a new gain reduction in whole dB, through a first-order
// loop (modes 1 to 3) or attack and decay coefficients with a decay delay
// (mode 4). The driver programs the change and reports back with setApplied.
#pragma once

#include <cstdint>

#include "zovizid_api.h"

namespace zovizid::dsp {

// The lowest set point (dBFS) the AGC accepts for a stream format.
std::int32_t fullScaleDb(std::int32_t samplesPerPacket, std::int32_t hardwareVersion, std::int32_t rspDuoMode,
                         std::int32_t ifKHz);

struct AgcContext {
    std::int32_t gr = 0;     // gain reduction in force, dB
    std::uint8_t lna = 0;    // LNA state in force
    std::int32_t minGr = 0;  // the API's minimum gain reduction, dB
};

struct AgcStep {
    bool changed = false;
    std::int32_t delta = 0;  // dB; positive means more reduction
    std::int32_t newGr = 0;  // gr + delta
    bool report = false;
};

class Agc {
public:
    static constexpr std::int32_t kMaxGr = 59;

    void reset();
    // Takes the mode of params; out (when given) receives lowestSetPoint.
    // A set point above 0 or below lowestSetPoint is refused with
    // zovizid_api_OutOfRange and changes nothing else.
    zovizid_api_ErrT setMode(std::int32_t lowestSetPoint, std::int32_t* out);
    void setSampleRate(std::int32_t samplesPerPacket, std::int32_t packetsPerBlock, double rateHz);
    void refreshSampleRate(std::int32_t samplesPerPacket, std::int32_t packetsPerBlock, double rateHz);
    AgcStep step(const AgcContext& context, double powerDb);
    void setApplied(std::int32_t status, std::int32_t appliedGr, std::uint8_t appliedLna);

    zovizid_api_AgcT params{};
    std::int32_t activeMode = 0;
    bool rateDirty = false;
    std::int32_t lastLna = -1;
    std::int32_t lastGr = -1;
    double smoothedError = 0.0;  // modes 1 to 3
    double accumulator = 0.0;    // mode 4: pending fractional change, dB
    double alpha = 0.29;
    double coef = 0.29;
    double attackCoef = 0.0;
    double decayCoef = 0.0;
    std::int32_t delayCounter = 0;
    std::int32_t delayBlocks = 0;
    std::int32_t decayThreshold = 0;
    std::int32_t decayState = 0;  // 0 idle, 1 attack, 2 decaying, 3 waiting out the delay
    bool changeInFlight = false;
    std::int32_t holdOff = 0;  // blocks
    bool justEnabled = false;
    bool reportChange = false;
    double lastFsHz = 0.0;
    bool fsValid = false;

private:
    void computeCoefficients(std::int32_t samplesPerPacket, std::int32_t packetsPerBlock, double rateHz);
    bool held();
    AgcStep stepLoop(const AgcContext& context, double powerDb, bool free);
    AgcStep stepControl(const AgcContext& context, double powerDb, bool free);
    AgcStep smallStep(std::int32_t d, const AgcContext& context, bool free);
    AgcStep limit(std::int32_t d, const AgcContext& context, bool free);
};

}  // namespace zovizid::dsp
