// One broadcast FM station's complex baseband (centred at 0 Hz, at least
// 240 kHz) in 8 ms blocks: mono and stereo-difference audio, the pilot,
// signal-to-noise and multipath estimates, adaptive IF and audio bandwidths,
// two adaptive equalisers and the RDS data with a name that stays still.
#pragma once

#include "sdrdsp/fm/BandpassMeter.h"
#include "sdrdsp/fm/CmaEqualiser.h"
#include "sdrdsp/fm/DcBlocker.h"
#include "sdrdsp/fm/EnvelopeRippleMeter.h"
#include "sdrdsp/fm/FixedCmaEqualiser.h"
#include "sdrdsp/fm/ImpulseBlanker.h"
#include "sdrdsp/fm/NameStabiliser.h"
#include "sdrdsp/fm/PilotPll.h"
#include "sdrdsp/fm/RdsDemod.h"
#include "sdrdsp/fm/StationReport.h"
#include "sdrdsp/fm/SwitchedLowpass.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sdrdsp_fm {

class StationDecoder {
public:
    StationDecoder();
    StationDecoder(const StationDecoder&) = delete;
    StationDecoder& operator=(const StationDecoder&) = delete;

    void configure(double rate, double maxBandwidth, float deemphasisUs);
    // Clears signal state, meters, equalisers, timers and the RDS
    // demodulator; keeps the configuration and a parked state.
    void reset();
    void setDeemphasis(float us);
    // Forgets the station: RDS, the name and the bit-clock count.
    void clear();
    // After a retune or a gap: RDS reacquires, the pilot's lock decisions
    // hold for 40 ms.
    void restart();
    // One block of blockLength samples; i and q are changed in place.
    void process(float* i, float* q, std::size_t n, float* mono, float* difference);
    // Stereo matrix and the adaptive low-passes at the audio rate; left may
    // be mid and right may be side.
    void audioLowpass(const float* mid, float* side, float* left, float* right, std::size_t n, double audioRate);

    void describeStation(StationReport& out) const;
    void fillStatus(StationReport& out) const;
    void snapshot();
    void restore(bool samePiOnly);
    // Forgets the kept copy without putting it back.
    void dropSnapshot();
    // The widest IF the adaptive bandwidth may open to, in Hz; the rest of
    // the configuration stays.
    void setBandwidth(double hz) { maxBandwidth_ = hz; }
    double bandwidth() const { return maxBandwidth_; }

    // Configuration the owner sets before configure.
    std::uint8_t stereoEnabled = 1;
    std::uint8_t rdsEnabled = 1;
    std::uint8_t impulseBlankerEnabled = 1;
    std::uint8_t adaptiveIfEnabled = 1;
    std::uint8_t equaliserEnabled = 1;
    std::uint8_t adaptiveAudioEnabled = 1;
    std::uint8_t multipathStereoEnabled = 1;
    std::int32_t rbds = 0;
    std::int32_t rdsBurstLength = 2;
    char countryHint[3] = {};
    double referenceBandwidth = 110000.0;  // Hz

    double rate() const { return rate_; }
    std::size_t blockLength() const { return blockLength_; }
    double blockSeconds() const { return blockSeconds_; }
    const PilotPll& pll() const { return pll_; }
    const RdsDemod& rds() const { return rds_; }
    const NameStabiliser& nameStabiliser() const { return name_; }
    float snrDb() const { return snrDb_; }
    bool snrValid() const { return snrValid_ != 0; }
    float multipath() const { return multipath_; }
    bool multipathValid() const { return multipathValid_ != 0; }
    bool fixedEqualiserEngaged() const { return fixedEqEngaged_ != 0; }
    bool cmaEngaged() const { return cmaEngaged_ != 0; }
    float blend() const { return blend_; }
    float blendTarget() const { return blendTarget_; }
    float sideCutoff() const { return sideCutoff_; }
    float audioCutoff() const { return audioCutoff_; }
    double ifCutoffTarget() const { return ifCutoffTarget_; }
    float groupsPerSecond() const { return groupsPerSecond_; }
    bool parked() const { return parkedRds_ != nullptr; }

private:
    void resizeWork(std::size_t n);
    void resetName();
    void updateName();
    void controlFixedEqualiser(const float* i, const float* q, std::size_t n, bool& ifChanged);
    void controlCmaEqualiser(float* i, float* q, std::size_t n, bool& ifChanged);
    void estimateMultipath();
    void measureNoiseAndPilot(std::size_t n, float c);
    void adaptIfPilotGain();
    void steerAudioBandwidth();
    void runRds(std::size_t n, bool ifChanged);
    void decideStereo();
    void writeOutputs(std::size_t n, float* mono, float* difference);
    void adaptIfBandwidth();
    float constellationEvm(const RdsConstellationPoint* points, int count) const;
    void describeSignal(StationReport& out) const;
    void describeRds(StationReport& out) const;
    void describeRecord(StationReport& out) const;

    // Configuration.
    double rate_ = 0.0;
    double maxBandwidth_ = 180000.0;
    std::size_t blockLength_ = 0;
    double blockSeconds_ = 0.008;
    float deemphasisUs_ = 50.0f;
    float deemphasisCoeff_ = 0.0f;

    // Signal state, in signal-flow order.
    float deemphasisMono_ = 0.0f;
    float deemphasisDifference_ = 0.0f;
    float discriminatorScale_ = 1.0f;
    float previousI_ = 1.0f, previousQ_ = 0.0f;
    float differenceGain_ = 1.0f;
    DcBlocker dcBlocker_;
    PilotPll pll_;
    RdsDemod rds_;
    ImpulseBlanker blanker_;
    float impulseFraction_ = 0.0f;
    SwitchedLowpass ifFilter_;
    CmaEqualiser cma_;
    std::uint8_t cmaEngaged_ = 0;
    std::int32_t cmaCount_ = 0;
    float cmaDeviation_ = 0.0f;
    FixedCmaEqualiser fixedEq_;
    std::uint8_t fixedEqEngaged_ = 0;
    std::int32_t fixedEqCount_ = 0;
    float eqPreviousI_ = 1.0f, eqPreviousQ_ = 0.0f;
    double rdsLostSeconds_ = 0.0;
    double lastIfCutoff_ = 0.0;
    EnvelopeRippleMeter ripple_;
    float multipath_ = 0.0f;
    std::uint8_t multipathValid_ = 0;
    BandpassMeter noise17_, refNoise17_, refPilot19_, pilot19_;
    float snrDb_ = 99.0f;
    std::uint8_t snrValid_ = 0;
    SwitchedLowpass referenceFilter_;
    float refPreviousI_ = 1.0f, refPreviousQ_ = 0.0f;
    float ifPilotGainDb_ = 0.0f;
    std::int32_t ifPilotCount_ = 0;
    double bandwidthTimer_ = 0.0;
    double ifCutoffTarget_ = 0.0;
    std::uint8_t smoothedSnrPrimed_ = 0;
    std::uint8_t narrowIf_ = 0;
    std::uint8_t narrowIfGoodRds_ = 0;
    double smoothedSnr_ = 0.0;
    float sideCutoff_ = 15000.0f;
    float sideState_ = 0.0f;
    float audioCutoff_ = 15000.0f;
    float leftState_ = 0.0f, rightState_ = 0.0f;
    float blend_ = 0.0f;
    float blendTarget_ = 0.0f;
    double rdsTimer_ = 0.0;
    double runSeconds_ = 0.0;
    NameStabiliser name_;
    double groupRateTime_ = -1.0;
    std::int32_t groupCountAtRate_ = 0;
    float groupsPerSecond_ = -1.0f;
    double offsetSum_ = 0.0;
    double offsetCount_ = 0.0;

    // Parked state.
    std::shared_ptr<RdsDemod::Saved> parkedRds_;
    NameStabiliser parkedName_;
    double parkedRunSeconds_ = 0.0;
    StationReport parkedReport_{};

    // Work vectors of blockLength samples and the 16-sample delay lines.
    std::vector<float> eqI_, eqQ_, eqDisc_;
    std::vector<float> delayedCos_, delayedSin_, delayedPhase_, delayedMpx_;
    float historyCos_[16] = {}, historySin_[16] = {}, historyPhase_[16] = {}, historyMpx_[16] = {};
    std::vector<float> mpx_, stereoDifference_, cos3_, sin3_, phase16_, rawI_, rawQ_, refDisc_;
};

}  // namespace sdrdsp_fm
