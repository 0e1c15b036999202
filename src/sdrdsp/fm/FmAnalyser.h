// Modulation monitor of a broadcast FM transmission: its own wide chain
// (cost-chosen decimation, rational resampler to about 384 kHz, polynomial
// discriminator, 2:1 equalised decimation to a 192 kHz multiplex) and the
// measurements on it: pilot, S/N, multipath, RDS meters, band levels, peak
// deviation, noise, power over 60 s and two spectra.
#pragma once

#include "sdrdsp/blocks/DecimatingFir.h"
#include "sdrdsp/fm/BandpassMeter.h"
#include "sdrdsp/fm/ChannelPeakMeter.h"
#include "sdrdsp/fm/DcBlocker.h"
#include "sdrdsp/fm/EnvelopeRippleMeter.h"
#include "sdrdsp/fm/MpxBandMeter.h"
#include "sdrdsp/fm/MpxDecimator.h"
#include "sdrdsp/fm/MpxSpectra.h"
#include "sdrdsp/fm/PilotPll.h"
#include "sdrdsp/fm/RdsDemod.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_fm {

// setRate must be given a positive rate before process does any work, and the first process after
// it builds the chain. Blocks of any length may be passed in: resampled I/Q collects in stepI_ and
// stepQ_ until kStep samples are there, and analyseStep then runs on exactly that many. results()
// therefore changes in 10 ms steps and not once per process call.
class FmAnalyser {
public:
    // At 384 kHz this is 10 ms, and it leaves 1920 multiplex samples after the 2:1 decimation.
    static constexpr std::size_t kStep = 3840;  // discriminator samples
    static constexpr double kMpxRate = 192000.0;

    // One decimation filter together with the rate it runs at, so that chainResponse can turn Hz
    // into cycles per sample for that stage.
    struct StageTaps {
        std::vector<float> taps;
        double inputRate = 0.0;
    };

    // Deviations in kHz, 75 kHz full swing.
    struct Results {
        // Becomes 1 once the RDS meters have started, after 0.5 s of unbroken pilot lock, and
        // stays 1 through a later loss of lock until reset.
        std::uint8_t valid = 0;
        float pilotKhz = 0.0f;
        float rdsKhz = -1.0f;
        float rdsPeakKhz = -1.0f;
        float rdsRawLevelKhz = -1.0f;
        float rdsPhaseDeg = -1.0f;
        float rdsSignedPhaseDeg = -999.0f;
        float rdsCoherence = 0.0f;
        float rdsRotation = 0.0f;
        float leftPeakKhz = -1.0f;
        float rightPeakKhz = -1.0f;
        float channelNoiseKhz = 0.0f;
        float pilotBandKhz = 0.0f;
        float carrier38Khz = 0.0f;
        float rdsBandKhz = 0.0f;
        float correctedPeakKhz = 0.0f;
        float averagePeakKhz = 0.0f;
        float peakDeviationKhz = 0.0f;
        float noiseKhz = 0.0f;
        float mpxPowerDbr = 0.0f;
        float mpxPowerSeconds = 0.0f;
        float pilotSnrDb = 0.0f;
        std::uint8_t pilotPresent = 0;
        float multipath = 0.0f;
        float envelopeRipple = 0.0f;
        std::uint8_t multipathValid = 0;
        std::uint8_t pilotLocked = 0;
        // Is -1 while the pilot is not locked.
        std::int32_t rdsBlockErrorPercent = -1;
    };

    FmAnalyser();
    FmAnalyser(const FmAnalyser&) = delete;
    FmAnalyser& operator=(const FmAnalyser&) = delete;

    // Stores the rate; the next process rebuilds the chain, even for the
    // same value.
    void setRate(double inputRate);
    void process(const float* i, const float* q, std::size_t n);
    // Does nothing before the chain is built, because build ends with a reset of its own.
    void resetIfNeeded();
    // After a discontinuity: six steps unmeasured, the next band window
    // dropped, RDS reacquires, the pilot's lock decisions hold.
    void resync();
    void reset();

    // Linear magnitude of the decimation stages and the resampler together at an offset of hz from
    // the carrier.
    double chainResponse(double hz) const;
    // Linear magnitude of the 2:1 multiplex filter with the discriminator's droop included, so
    // equalised frequencies come out near 1.
    double mpxFilterResponse(double hz) const;

    const Results& results() const { return results_; }
    double discriminatorRate() const { return discriminatorRate_; }
    double decimatedRate() const { return decimatedRate_; }
    int interpolation() const { return interpolation_; }
    int resamplerDecimation() const { return resamplerDecimation_; }
    const std::vector<StageTaps>& stages() const { return stageTaps_; }
    std::int32_t resyncCount() const { return resyncCount_; }
    const std::vector<float>& fastSpectrum() const { return fast_.output(); }
    const std::vector<float>& fineSpectrum() const { return fine_.output(); }
    const MpxSpectrum& fast() const { return fast_; }
    const MpxSpectrum& fine() const { return fine_; }
    const PilotPll& pll() const { return pll_; }
    const RdsDemod& rds() const { return rds_; }
    std::int64_t measuredSteps() const { return measuredSteps_; }

    // Read again at each step and at reset, so a change takes effect without a rebuild.
    std::uint8_t rdsNoiseMeter = 1;

private:
    void build();
    void chooseDecimation(double fs, std::vector<int>& factors) const;
    void chooseResampler(double r1);
    void designMpxDecimator();
    void resample(const float* i, const float* q, std::size_t n);
    void analyseStep(const float* i, const float* q, std::size_t n);
    void measurePilot(std::size_t m);
    void updateRdsMeters(double seconds);
    void publish();

    // Configuration.
    double inputRate_ = 0.0;
    double decimatedRate_ = 0.0;
    double discriminatorRate_ = 0.0;
    std::uint8_t built_ = 0;

    // Decimation stages.
    std::vector<sdrdsp_blocks::DecimatingFir> stages_;
    std::vector<StageTaps> stageTaps_;
    // Two buffers used in turn: a stage reads the one its predecessor filled and writes the other.
    std::vector<float> workI_[2], workQ_[2];

    // Resampler.
    int interpolation_ = 1;
    int resamplerDecimation_ = 1;
    int tapsPerPhase_ = 1;
    std::vector<float> prototype_;
    std::vector<float> table_;
    std::vector<float> historyI_, historyQ_;
    // Position of the next output in units of 1/interpolation_ of an input sample, counted from
    // the start of the coming block.
    std::int64_t accumulator_ = 0;
    std::vector<float> stepI_, stepQ_;
    // Number of valid samples at the front of stepI_ and stepQ_; below kStep between calls.
    std::int64_t waiting_ = 0;

    // Discriminator.
    float scale_ = 1.0f;
    // Starts at 1 + 0j and not at zero, so the first product has a defined angle.
    float previousI_ = 1.0f, previousQ_ = 0.0f;
    DcBlocker dcBlocker_;
    std::vector<float> discriminated_;

    // Multiplex.
    MpxDecimator mpxDecimator_;
    std::vector<float> mpxTaps_;
    std::vector<float> mpx_;

    // Pilot.
    PilotPll pll_;
    std::vector<float> difference_, cos3_, sin3_, phase16_, quadrature_;
    // Seconds of unbroken lock over measured steps; at 1.5 the pilot loop is narrowed.
    double lockTimer_ = 0.0;
    std::uint8_t narrowed_ = 0;

    RdsDemod rds_;

    BandpassMeter noise17_;
    EnvelopeRippleMeter ripple_;
    float pilotSnrDb_ = 99.0f;
    std::uint8_t pilotPresent_ = 0;
    float multipath_ = 0.0f;
    std::uint8_t multipathValid_ = 0;

    // Step control.
    int holdOff_ = 0;
    std::int32_t resyncCount_ = 0;
    double rdsStartTimer_ = 0.0;
    // Like resyncCount_, this is not cleared by reset.
    std::int64_t measuredSteps_ = 0;

    // RDS meters.
    std::uint8_t started_ = 0;
    float pilotKhz_ = 0.0f;
    float rdsLevel_ = -1.0f;
    float rdsRawLevel_ = -1.0f;
    float coherence_ = 0.0f;
    float rotation_ = 0.0f;
    // Successive steps without an RDS level; the last good level is kept until they add up to more
    // than one second.
    int noRdsCount_ = 0;

    MpxBandMeter bands_;
    ChannelPeakMeter channels_;
    MpxSpectrum fast_;
    MpxSpectrum fine_;

    Results results_;
};

}  // namespace sdrdsp_fm
