// The receiver engine: DC-free input, power spectrum and zoom frames of one
// tuner's stream, and the mode chain that brings the tuned signal down to the
// channel rate. Reached through the flat handle API (ReceiverApi.h); every
// public operation takes the locks it needs itself.
#pragma once

#include "sdrdsp/blocks/DecimatingFir.h"
#include "sdrdsp/blocks/IqRotator.h"
#include "sdrdsp/blocks/Resampler.h"
#include "sdrdsp/fm/BgChannels.h"
#include "sdrdsp/fm/FmAnalyser.h"
#include "sdrdsp/fm/LearnedStations.h"
#include "sdrdsp/fm/StationDecoder.h"
#include "sdrdsp/fm/StationReport.h"
#include "sdrdsp/rx/AudioRings.h"
#include "sdrdsp/rx/DcRemover.h"
#include "sdrdsp/rx/MadeOnUse.h"
#include "sdrdsp/rx/ModeTable.h"
#include "sdrdsp/rx/NoiseBlanker.h"
#include "sdrdsp/rx/NoiseReducer.h"
#include "sdrdsp/rx/ReceiverStats.h"
#include "sdrdsp/rx/ReceiverWfmApi.h"
#include "sdrdsp/rx/SpectrumEngine.h"
#include "sdrdsp/rx/ZoomEngine.h"
#include "sdrdsp/rx/ZoomInfo.h"
#include "sdrdsp/tones/ToneDetector.h"
#include "sdrdsp/tones/ToneScan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sdrdsp_rx {

// What the mode chain looks like after a reconfiguration, for its callers'
// checks.
struct ChainSummary {
    double channelRateHz = 0.0;
    int decimation = 1;
    double bandwidthHz = 0.0;
    double passbandLowHz = 0.0;
    double passbandHighHz = 0.0;
    std::vector<int> stageFactors;
    std::vector<int> stageTaps;
    int channelTaps = 0;
    bool channelComplex = false;
    std::int64_t delaySamples = 0;
    bool crossfadeActive = false;
    bool updatePending = false;
};

class Receiver {
public:
    Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Sample feeds: cut into chunks of at most 16384 samples. 0, or -1 for a
    // null array or a negative count.
    int feedIq16(const std::int16_t* i, const std::int16_t* q, int count);
    // The same with the DC estimate's course through this block worked out
    // already (for the whole block, at the rate it was made for); a track
    // of another length or coefficient is not used.
    int feedIq16Tracked(const std::int16_t* i, const std::int16_t* q, int count, const DcTrack* track);
    // As feedIq16Tracked, with the block's stream position (of sample 0) and
    // a share of frame powers with the other engines fed the stream
    // (ReceiverFrameShare.cpp). A spectrum that begins afresh starts on the
    // stream's frame grid: from the first sample whose position is a
    // multiple of the frame period, when that is a whole number of samples.
    int feedIq16Shared(const std::int16_t* i, const std::int16_t* q, int count, const DcTrack* track,
                       std::uint64_t position, FrameShare* share);
    int feedIq16Interleaved(const std::int16_t* iq, int count);
    int feedCf32(const float* iq, int count);

    int setDemodEnabled(unsigned on);
    int setDcRemoval(int on);
    int setDcBlockParallel(unsigned on);

    // Spectrum.
    int setSpectrum(unsigned fft, float fps, float alpha);
    int spectrumReady();
    int readSpectrum(float* dst, int capacity);
    // The frame fitted to width values as sdrdsp_rx_resample_peaks fits the
    // frame readSpectrum gives (the same values); the return as readSpectrum's.
    int readSpectrumFitted(float* dst, int width);
    int spectrumSequence();
    int spectrumSize();

    // Zoom.
    int setZoom(unsigned bins, double centreHz, double spanHz);
    int zoomReady();
    int readZoom(float* dst, int capacity, ZoomInfo* info);
    int zoomBins();

    // Tuning and sample rate.
    int setSampleRate(double rateHz);
    int setFrequency(double centreHz, double offsetHz);
    int setOffset(double offsetHz);
    int retune(int keepAudio, double centreHz, double offsetHz);
    void reset();

    // Mode selection for the demodulation controls: the mode, its default
    // bandwidth and de-emphasis, then a full rebuild. -1 outside 0..6.
    int selectMode(int mode);
    // Requested bandwidth in Hz (0 = the mode's default); keeps the chain's
    // history when the decimation stays.
    int setBandwidth(double hz);

    // Demodulation controls. Each returns 0, or -1 for a refused value
    // (nothing changes then).
    int setSidebandLowCut(double hz);
    int setPassbandShift(double hz);
    int setBfoPitch(double hz);
    int setNoiseReduction(int on, float strength);
    int setToneDetect(int on);
    int setToneSquelch(int type, double value);
    int getToneStatus(double* tone, int* dcs, int* dcsTableCode);

    // Audio settings.
    int setSquelch(int on, float levelDb);
    int setAutoSquelch(int on, float marginDb);
    int getSquelchLevels(float* thresholdDb, float* noiseDb);
    int setToneFilter(int on);
    int setVolume(float volume);
    using AudioTap = void (*)(void* user, const float* samples, int count);
    int setAudioTap(AudioTap tap, void* user);
    int setMonoTap(AudioTap tap, void* user);
    int setAgc(int on);
    int setAgcTiming(float decaySeconds, float hangSeconds);
    int setNoiseBlanker(int wideOn, int narrowOn, float thresholdDb);
    int setAmDetector(unsigned detector);
    int setNotch(int index, int on, double frequencyHz, double widthHz);
    int setDeemphasis(float tauUs);
    int setIqOutput(int swap, double shiftHz, float gainDb);
    int setRawGain(float gain);
    int setTunerCentre(double hz);

    // Tone scan: -1 when switching on finds no channelizer size for the rate.
    int setToneScan(int on);
    int clearToneScanResults();
    // Findings sorted by frequency, the time fields as ages (see ToneResult).
    int getToneScanResults(ToneResult* out, int max);

    // Audio readers (audio lock only): k frames copied, -1 for a null array
    // or a negative count.
    int audioAvailable();
    int readAudioF32(float* out, int n);
    int readAudioS16(std::int16_t* out, int n);
    int readAudioStereoF32(float* out, int n);
    int readAudioStereoS16(std::int16_t* out, int n);
    int readAudioBoth(float* main, float* raw, int n);

    void fillStats(Stats& stats);

    // Broadcast FM (mode 2): the station decoder's options and RDS state.
    // Each returns 0, or -1 for a refused value.
    int setRdsOption(int number, int on);  // 1..7; 2 is the RDS switch
    int setRdsRegion(unsigned region);      // 1 = RBDS
    int setRdsBurstLimit(unsigned bits);    // 1..5
    int setCountryHint(const char* hint);   // two letters, empty or null
    int rdsClear();
    int rdsSnapshot();
    int rdsRestore(int samePiOnly);
    int rdsRestart();
    int setFmAnalyser(int on);
    int setFmAnalyserOption(int on);
    int setLearning(int on);
    // The station report with its change counters at the front.
    int stationReport(sdrdsp_fm::StationReport& out);
    // Builds the report without counting or keeping it.
    void describeTuned(sdrdsp_fm::StationReport& out);
    int fmQuality(sdrdsp_rx_fm_quality& out);
    int fmAnalyserOn();
    int rdsGroupLog(std::uint32_t since, sdrdsp_fm::RdsGroupLogEntry* out, int n);
    int rdsRecentGroups(sdrdsp_fm::RdsGroupLogEntry* out, int n);
    // One of the analyser's spectra (128 or 1,024 values): values copied,
    // 0 when the analyser is off, outside mode 2 or without that spectrum.
    int fmAnalyserArray(float* out, int size);
    // Background channels.
    int setBgScan(const sdrdsp_fm::BgChannels::ScanSettings& s);
    int setBgFrequencies(const double* hz, int count);
    int setBgBand(int on, const sdrdsp_fm::BgChannels::BandPlan& plan);
    int bgStatus(sdrdsp_fm::BgChannels::Status& out);
    sdrdsp_fm::BgChannels& background() { return bg_; }  // copies take its own lock only
    // Until the background worker has taken every block pushed so far: for
    // callers that feed faster than real time (benchmarks, tests).
    void waitForBackground() { bg_.waitForWorker(); }
    // Learned stations (main lock).
    template <typename Fn>
    auto withLearned(Fn&& fn) {
        std::lock_guard<std::mutex> lock(mainMutex_);
        return fn(learned_);
    }
    // Seconds since the epoch for the learned stations; tests set their own.
    void setWallClock(std::int64_t (*clock)());
    std::int64_t wallSeconds() const;

    // Observers for callers and tests (main lock).
    ChainSummary chainSummary();
    double dcEstimateI();
    double dcEstimateQ();
    std::uint64_t samplesFed();
    std::uint64_t spectrumFramesComputed();
    // Whether any of the parts built on first use (the station decoder, the
    // FM analyser, the noise reducer) has been built.
    bool demodPartsMade();
    int frameTag();
    double tunerCentre();
    double offset();
    double inputRate();
    // The widest IF the main station decoder may open to (Hz).
    double stationBandwidth();
    // Unread audio frames (audio lock only).
    std::size_t audioUnread();
    // Runs fn on the audio rings under the main lock, then the audio lock:
    // the way in for the audio stage.
    void withAudio(void (*fn)(AudioRings&, void*), void* user);

private:
    struct Crossfade {
        std::int64_t nextDelay = 0;
        std::int64_t nextStart = 0;
        std::int64_t nextOutputs = 0;
        std::int64_t emitTime = 0;
        std::int64_t fadeStart = 0;
        std::int64_t fadeLength = 1;
        std::int64_t firstOldTime = 0;
        std::int64_t firstNewTime = 0;
        std::vector<float> oldI, oldQ, newI, newQ;
        bool resamplersSwitched = false;
    };

    void processBlock(float* i, float* q, std::size_t count);
    void demodulate(float* i, float* q, std::size_t count);
    std::int64_t crossfadeChains(const float* inI, const float* inQ, std::size_t count, float** outI,
                                 float** outQ, std::int64_t made);
    void switchResamplersForFade();
    void measureLevel(const float* i, const float* q, std::size_t m);
    void detect(const float* i, const float* q, std::size_t m, float* out);
    // The 30 Hz DC block after the AM detectors.
    float dcBlock(float e);
    void detectAm(const float* i, const float* q, std::size_t m, float* out);
    void detectSync(const float* i, const float* q, std::size_t m, float* out);
    void detectNfm(const float* i, const float* q, std::size_t m, float* out);
    void detectCw(const float* i, const float* q, std::size_t m, float* out);
    void emitIq(const float* i, const float* q, std::size_t m);
    void processAudio(float* left, float* right, std::size_t count);
    void runTaps(const float* left, const float* right, std::size_t count);
    bool toneGate(float* block, std::size_t count);
    float agcStep(float reference, float other);
    void restartDemodState();
    void configureBlankers();
    template <typename Convert>
    int readAudio(int n, Convert convert);
    void removeDc(float* i, float* q, std::size_t count);
    void runSpectrum(const float* i, const float* q, std::size_t count);
    void runZoom(const float* i, const float* q, std::size_t count);
    // Runs the chain in use over a block; the channel samples land in
    // pingI_/pingQ_. Returns their number.
    std::size_t runChain(const float* i, const float* q, std::size_t count);
    static std::size_t runStages(std::vector<sdrdsp_blocks::DecimatingFir>& stages,
                                 sdrdsp_blocks::DecimatingFir& filter, const float* i, const float* q,
                                 std::size_t count, std::vector<float>& aI, std::vector<float>& aQ,
                                 std::vector<float>& bI, std::vector<float>& bQ);
    void feedChunkDirect(const std::int16_t* i, const std::int16_t* q, std::size_t count, const DcTrack* track,
                         std::size_t trackFrom, RingRecord* record = nullptr, std::uint64_t position = 0);
    void feedIq16TrackedLocked(const std::int16_t* i, const std::int16_t* q, int count, const DcTrack* track);
    bool trackFits(const DcTrack* track, int count) const;
    bool feedsDirect() const;
    // The spectrum's and the zoom's transforms use this work area until it
    // is taken back (null).
    void lendTransformWork(TransformWork* work);
    // The first sample of a block at position to feed a spectrum that began
    // afresh: its frame grid's next point (count when that lies beyond).
    std::size_t frameGridStart(std::uint64_t position, std::size_t count);
    // Cuts count samples into chunks. A chunk that direct(start, n) does not
    // take is converted sample by sample (convert(index, i, q)) and processed.
    template <typename Convert, typename Direct>
    void feedChunks(std::size_t count, Convert convert, Direct direct);
    void afterSpectrumFrame();
    void publishSpectrum();
    // Before the average changes in place: the published frame becomes a
    // copy of its own (output lock inside).
    void detachPublishedSpectrum();
    // The published powers (output lock held).
    const float* publishedSpectrumLocked() const;
    // The published frame's length when it is new (0 when read before); it
    // counts as read from now on. Output lock.
    int takeSpectrumLocked();
    void resetPublishedSpectrum();
    void publishZoom();
    void withdrawZoom();
    void restartChainClean();
    void largeMoveReset();
    void forgetStation();
    void updateNoiseEstimate();
    void scanBandActivity();

    // The chain for the settings; without demodulation only what its design
    // derives is kept (releaseChain).
    void reconfigure(bool keepState);
    void reconfigureChain(bool keepState);
    void releaseChain();
    // Broadcast FM: the station decoder, background channels and learning.
    void configureWfm();
    void feedBackground(const float* i, const float* q, std::size_t count);
    void demodulateWfm(const float* i, const float* q, std::size_t m);
    void runWfmBlock(std::size_t length);
    void observeLearned(std::size_t length);
    std::int64_t designChain(std::vector<sdrdsp_blocks::DecimatingFir>& stages, sdrdsp_blocks::DecimatingFir& filter);
    void updateBandwidth();
    void deriveConstants();
    void finishCrossfade();
    void keepHeldFrom(std::int64_t oldIndex, std::int64_t newIndex);

    // Guards every setting and all block processing. Lock order: mainMutex,
    // then outputMutex or audioMutex, never the two inner ones together.
    std::mutex mainMutex_;
    double inputRate_ = 2000000.0;
    double offset_ = 0.0;
    int mode_ = 0;
    // Demodulation settings.
    double userBandwidth_ = 0.0;
    float deemphasisTau_ = 0.0f;  // µs
    double bfoPitch_ = 700.0;
    double wfmChannelRate_ = 0.0;
    bool dcRemoval_ = false;
    bool demodEnabled_ = true;
    double sidebandLowCut_ = 200.0;
    // Chain settings and state.
    double passbandShift_ = 0.0;
    std::array<Notch, 4> notches_{};
    double channelRate_ = 50000.0;
    int decimation_ = 1;
    double channelBandwidth_ = 8000.0;
    double passbandLow_ = -4000.0;
    double passbandHigh_ = 4000.0;
    std::vector<sdrdsp_blocks::DecimatingFir> chain_;
    sdrdsp_blocks::DecimatingFir channelFilter_;
    std::int64_t chainDelay_ = 0;
    std::int64_t chainInputCount_ = 0;
    std::int64_t chainStart_ = 0;
    std::int64_t chainOutputs_ = 0;
    bool crossfadeActive_ = false;
    bool updatePending_ = false;
    bool chainReleased_ = false;  // the filters and resamplers are not built (demodulation off)
    std::vector<sdrdsp_blocks::DecimatingFir> nextChain_;
    sdrdsp_blocks::DecimatingFir nextChannelFilter_;
    Crossfade crossfade_;
    sdrdsp_blocks::Resampler audioResampler_;
    sdrdsp_blocks::IqRotator tuner_;  // shifts by -offset at the input rate
    // Constants derived from the rates.
    double discriminatorGain_ = 1.0;
    double dcBlockCoef_ = 0.0;
    double pllGainP_ = 0.0;
    double pllGainI_ = 0.0;
    double pllFreqLimit_ = 0.0;
    double deemphasisCoef_ = 0.0;
    double bfoStepRe_ = 1.0;
    double bfoStepIm_ = 0.0;
    double iqShift_ = 0.0;
    double iqShiftApplied_ = 0.0;
    double iqShiftStepRe_ = 1.0;
    double iqShiftStepIm_ = 0.0;
    // Demodulator state.
    std::int32_t amDetector_ = 0;  // 0 envelope, 1 sync (angle), 2 sync (product)
    float nfmPrevI_ = 0.0f;
    float nfmPrevQ_ = 0.0f;
    float deemphasisState_ = 0.0f;
    std::int64_t gainRampCount_ = 0;
    double gainStep_ = 0.0;
    float dcBlockIn_ = 0.0f;
    float dcBlockOut_ = 0.0f;
    double pllPhase_ = 0.0;
    double pllFreq_ = 0.0;
    float syncPower_ = 1e-6f;
    double bfoRe_ = 1.0;
    double bfoIm_ = 0.0;
    double iqPhasorRe_ = 1.0;
    double iqPhasorIm_ = 0.0;
    bool iqSwap_ = false;
    float iqGain_ = 1.0f;
    // Impulse blankers at the input and the channel rate, and the samples
    // they zeroed.
    bool wideBlankerOn_ = false;
    bool narrowBlankerOn_ = false;
    float blankerThresholdDb_ = 15.0f;
    NoiseBlanker wideBlanker_;
    NoiseBlanker narrowBlanker_;
    std::uint64_t blankedCount_ = 0;
    // Level and squelch state.
    double channelPower_ = 1e-20;
    bool levelReseed_ = true;
    double levelCountdown_ = 0.0;  // channel samples of fast averaging left
    bool squelchOn_ = false;
    float squelchLevel_ = -60.0f;  // dB
    bool squelchOpen_ = true;
    bool autoSquelch_ = false;
    float autoSquelchMargin_ = 6.0f;  // dB
    double noisePower_ = 0.0;  // 0 = no estimate yet
    std::vector<double> noiseBins_;
    double secondsFed_ = 0.0;
    // Audio stage.
    float volume_ = 1.0f;
    bool agcOn_ = true;
    float agcDecay_ = 0.5f;  // s
    float agcHang_ = 0.0f;   // s
    std::int64_t agcHangCount_ = 0;
    float agcEnvelope_ = 0.0f;
    float agcGain_ = 1.0f;
    AudioTap audioTap_ = nullptr;
    void* audioTapUser_ = nullptr;
    AudioTap monoTap_ = nullptr;
    void* monoTapUser_ = nullptr;
    std::vector<float> monoMix_;
    bool toneFilterOn_ = false;
    bool toneDetectOn_ = true;
    std::int32_t toneSquelchType_ = 0;  // 0 off, 1 CTCSS, 2 DCS, 3 inverted DCS
    double toneSquelchTone_ = 0.0;      // Hz
    std::int32_t toneSquelchCode_ = 0;
    sdrdsp_tones::ToneDetector toneDetector_{48000.0};
    std::vector<float> unfiltered_;
    // Tone scan of the band in narrow FM.
    sdrdsp_tones::ToneScan toneScan_;
    bool toneScanOn_ = false;
    int bandActivityFrames_ = 0;
    std::vector<double> band_;
    std::vector<double> bandSorted_;
    bool noiseReductionOn_ = false;
    float noiseReductionStrength_ = 0.5f;
    MadeOnUse<NoiseReducer> noiseReducer_;
    float squelchGate_ = 1.0f;
    double audioLevel_ = 0.0;
    float audioLevelDb_ = -200.0f;
    std::uint64_t framesMade_ = 0;
    float rawGain_ = 1.0f;
    std::vector<float> rawLeft_, rawRight_;
    DcRemover dc_;
    bool dcBlockParallel_ = false;
    // Block work buffers, grown to the block size, never shrunk.
    std::vector<float> workI_, workQ_;
    std::vector<float> pingI_, pingQ_, pongI_, pongQ_;
    std::vector<float> nextI_, nextQ_, nextScratchI_, nextScratchQ_;
    std::vector<float> fadeI_, fadeQ_;  // the emitted stream during a crossfade
    std::vector<float> detected_;
    std::vector<float> audioLeft_, audioRight_;
    sdrdsp_blocks::Resampler rightResampler_;
    double tunerCentre_ = 0.0;  // 0 = not known yet
    SpectrumEngine spectrum_;
    std::uint64_t gridGeneration_ = 0;  // the spectrum's rebuild that feedIq16Shared set on its grid
    std::int32_t frameTag_ = 0;

    // Guards the published spectrum and zoom frames.
    std::mutex outputMutex_;
    std::int32_t publishedTag_ = 0;
    std::int32_t readTag_ = 0;
    // The published frame: the spectrum's average in this slot (see
    // SpectrumEngine::averageSlot), or with -1 the copy in spectrumFrame_.
    int publishedSlot_ = -1;
    std::vector<float> spectrumFrame_;  // the average's powers, in the transform's order
    std::vector<float> fitStaging_;     // a frame in decibels for a fit to more bins
    bool spectrumNew_ = false;
    std::int32_t spectrumLength_ = 0;

    ZoomEngine zoom_;  // main lock
    std::vector<float> zoomStaging_;
    std::vector<float> zoomFrame_;  // output lock
    ZoomInfo zoomInfo_{};           // output lock
    bool zoomNew_ = false;          // output lock

    // Guards the audio rings and their counters.
    std::mutex audioMutex_;
    AudioRings audio_;

    std::uint64_t samplesFed_ = 0;
    std::vector<float> feedI_, feedQ_;

    // Broadcast FM (main lock). The background channels' worker is joined by
    // their destructor, before anything above goes.
    MadeOnUse<sdrdsp_fm::StationDecoder> station_;
    std::int32_t rdsRegion_ = 0;
    std::vector<float> wfmI_, wfmQ_, wfmMono_, wfmDifference_;
    std::size_t wfmFill_ = 0;
    std::vector<float> wfmMid_, wfmSide_;
    MadeOnUse<sdrdsp_fm::FmAnalyser> analyser_;
    bool analyserOn_ = false;
    double analyserRate_ = 0.0;
    std::int32_t analyserOption_ = 1;
    sdrdsp_fm::BgChannels bg_;
    sdrdsp_fm::LearnedStations learned_;
    bool learning_ = true;
    double learnElapsed_ = 0.0;
    double learnClock_ = 0.0;
    std::int64_t learnBase_ = 0;  // 0: not set
    std::int64_t lastExpire_ = 0;
    std::int64_t (*wallClock_)() = nullptr;
    sdrdsp_fm::StationReport lastReport_{};
    std::uint32_t reportChanges_ = 0;
    std::uint32_t identityChanges_ = 0;
    bool qualityReliable_ = false;
};

}  // namespace sdrdsp_rx
