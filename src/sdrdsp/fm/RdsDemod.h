// RDS demodulator: mixes the 57 kHz subcarrier down with the carrier the
// pilot loop regenerates, decimates it to about 40 kHz and integrates the
// biphase symbols under sixteen bit-timing hypotheses a sixteenth of a bit
// apart, each with its own carrier axis, decisions and block decoder. Only
// the best decoder's reports are shown. It is also the decoders' sink: it
// keeps the shown texts, the merged station record and the group log.
#pragma once

#include "sdrdsp/blocks/DecimatingFir.h"
#include "sdrdsp/fm/RdsDecoder.h"
#include "sdrdsp/fm/RdsSink.h"
#include "sdrdsp/fm/RdsStationRecord.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace sdrdsp_fm {

class RdsDemod : public RdsSink {
public:
    static constexpr int kPhases = 16;
    static constexpr int kHistogramBins = 512;
    static constexpr int kConstellation = 256;
    static constexpr int kGroupLog = 256;

    // The whole RDS state of a station, immutable once made.
    struct Saved {
        RdsDecoder decoders[kPhases];
        RdsStationRecord record;
        RdsReportedTexts texts;
    };

    RdsDemod();
    ~RdsDemod() override = default;
    RdsDemod(const RdsDemod&) = delete;
    RdsDemod& operator=(const RdsDemod&) = delete;

    void configure(double rateHz);
    void reset();
    // Keeps the best decoder's station knowledge in all sixteen while they
    // reacquire, pauses the meters for holdSeconds of input and reports the
    // previous block error rate for 3 s.
    void restart(double holdSeconds);
    // n multiplex samples (1.0 = 75 kHz deviation) with the 57 kHz carrier
    // pair and the bit-clock phase (radians, one turn per bit).
    void process(const float* mpx, const float* cos57, const float* sin57, const float* bitPhase, std::size_t n);

    int bestDecoder() const;
    const RdsDecoder* bestDecoderPtr() const;
    float phaseScore(int phase) const;
    bool anySynced() const;
    int blockErrorPercent() const;
    void setBurstLength(int length);
    int burstLength() const { return decoders_[0].burstLength; }
    void setNoiseMeter(bool on);
    const RdsDecoder& decoder(int index) const { return decoders_[index]; }

    float coherence() const;
    float phaseDegrees() const;
    float signedPhaseDegrees() const;
    float rotationDegreesPerSecond() const;
    float injectionKHz() const;
    float levelKHz() const;
    float peakKHz() const;
    float levelRatioDb() const;

    // Sink side.
    void psText(int index, int pi, const char* text) override;
    void radioText(int index, int pi, const char* text, int ab) override;
    void countryCode(int index, int pi, unsigned ecc) override;
    void segmentAccepted(int index, int pi, int ab, int segment, unsigned chars) override;
    void groupLogged(int index, const std::uint16_t* blocks, const std::uint8_t* errors,
                     std::uint8_t cPrime) override;
    void notePi(int pi);
    // Merges the best decoder into the station record.
    void updateStation();
    std::uint32_t copyGroupLog(std::uint32_t after, RdsGroupLogEntry* out, std::uint32_t capacity) const;
    // The newest logged groups, at most capacity of them, oldest first.
    std::uint32_t copyRecentGroups(RdsGroupLogEntry* out, std::uint32_t capacity) const;
    int copyConstellation(RdsConstellationPoint* out, int capacity) const;
    void snapshot(std::shared_ptr<Saved>& slot) const;
    void restore(const Saved& saved);

    const RdsReportedTexts& texts() const { return texts_; }
    const RdsStationRecord& record() const { return record_; }
    std::uint32_t groupLogTotal() const { return logTotal_; }
    double rateHz() const { return rate_; }
    int decimation() const { return decimation_; }
    int restarts() const { return restarts_; }
    float peakLevel() const { return peakLevel_; }
    double timeSeconds() const { return time_; }

    // Per-phase state the station decoder reaches when the filtering of its
    // signal changes: the carrier-axis means and the symbol counts.
    float dblCos[kPhases] = {};
    float dblSin[kPhases] = {};
    std::int32_t symbols[kPhases] = {};
    std::uint8_t coherent = 1;
    float pilotLevel = 0.0f;  // written by the owner before each block

private:
    void resetPhases();
    void runMeters(std::size_t n, std::size_t m);
    void finishHistogram();
    void runNoisePath(std::size_t n);
    void updateRotation();
    void clearNonFiniteMeters();
    void symbolEnd(int p);
    void runSymbols(std::size_t m);
    void mergeBest(const RdsDecoder& p);
    void mergeEon(const RdsStationData& s);
    void mergeAfs();
    void resetRecord(std::uint16_t pi);
    RdsDecoder& copyDecoder(int index, const RdsDecoder& from);

    // Signal side, in signal-flow order.
    sdrdsp_blocks::DecimatingFir fir_;
    std::int32_t firPhase_ = 0;  // input index of the filter's next output
    double phaseRef_ = 0.0;
    double rate_ = 0.0;
    std::int32_t decimation_ = 1;
    std::vector<float> bitPhases_;
    float accI_[kPhases] = {}, accQ_[kPhases] = {};
    float lastPhase_[kPhases] = {};
    float prevP_[kPhases] = {}, prevQ_[kPhases] = {};
    float symbolEnergy_[kPhases] = {};
    float axisCos_[kPhases] = {}, axisSin_[kPhases] = {};
    float prevZ_[kPhases] = {};
    std::uint8_t hasPrev_[kPhases] = {};
    std::uint8_t sharing_ = 0;
    std::uint8_t primed_ = 0;
    std::int64_t holdOff_ = 0;
    std::int32_t lastBlockErrorPercent_ = -1;
    std::int64_t holdLastRate_ = 0;
    std::int32_t restarts_ = 0;
    RdsDecoder decoders_[kPhases];
    std::vector<float> mixI_, mixQ_, decI_, decQ_;
    float meanMagnitude_ = 0.0f;
    float meanPower_ = 0.0f;
    std::uint8_t noiseMeter_ = 0;
    sdrdsp_blocks::DecimatingFir noiseFir_;
    std::int32_t noiseFirPhase_ = 0;
    std::complex<float> noiseRot_{1.0f, 0.0f};
    std::complex<float> noiseStep_{1.0f, 0.0f};
    std::vector<float> noiseI_, noiseQ_;
    float noisePower_ = 0.0f;
    float noiseLevel_ = 0.0f;
    std::uint32_t histogram_[kHistogramBins] = {};
    std::uint32_t histogramCount_ = 0;
    double histogramSeconds_ = 0.0;
    float peakLevel_ = 0.0f;
    float phaseAvgX_ = 0.0f, phaseAvgY_ = 0.0f;
    float rotationRate_ = 0.0f;
    float lastAngle_ = -1.0f;
    double lastAngleTime_ = 0.0;
    double time_ = 0.0;
    double blockStartTime_ = 0.0;
    double sampleTime_ = 0.0;  // of the decimated sample being decided
    std::int32_t firstOutputIndex_ = 0;
    std::int32_t best_ = -1;
    RdsConstellationPoint constellation_[kConstellation];
    std::int32_t constellationIndex_ = 0;
    std::int32_t constellationCount_ = 0;

    // Sink side.
    RdsReportedTexts texts_;
    RdsStationRecord record_;
    RdsGroupLogEntry log_[kGroupLog];
    std::uint32_t logTotal_ = 0;
};

}  // namespace sdrdsp_fm
