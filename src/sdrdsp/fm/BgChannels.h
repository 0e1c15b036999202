// Listens to the other FM stations of the input band while the receiver
// engine plays one: input blocks are copied into a ring on the engine's
// thread; a worker of its own splits the band with one channelizer, finds
// stations in its spectrum, decodes a few of them at a time with station
// decoders and publishes a record per listed frequency and per station found.
//
// Threads: the engine's thread calls every public member (under the engine's
// main mutex, so never two at once); the worker owns the candidates, their
// decoders and the scan state. Locks: settingsMutex_ (published settings),
// resultsMutex_ (published results), wakeMutex_ (the worker's wait); never
// two of them held together.
#pragma once

#include "sdrdsp/chan/Channelizer.h"
#include "sdrdsp/fm/StationDecoder.h"

#include <atomic>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sdrdsp_fm {

class RdsDecoder;
struct StationReport;

class BgChannels {
public:
    static constexpr std::int64_t kRingSamples = 1048576;
    static constexpr std::int64_t kWorkEntries = 8192;
    static constexpr std::uint32_t kMaxBlock = 262144;
    static constexpr int kMaxDecoders = 128;
    static constexpr std::size_t kMaxListed = 128;
    // What a band plan may ask of a scan: the raster channels it walks (the
    // FM band in 1 kHz steps is 20,501) and the time between scans (held in
    // samples as a 64-bit count).
    static constexpr std::int64_t kMaxRasterChannels = 65536;
    static constexpr float kMaxScanPeriodSeconds = 86400.0f;
    static constexpr std::size_t kMaxFound = 256;

    struct ScanSettings {
        std::int32_t channels = 2;  // list stations decoded at once, 1..128
        float dwellSeconds = 3.0f;  // shortest visit that ends with a report once the PI is known
        float listRevisitSeconds = 20.0f;
        float maxOffsetHz = 0.0f;  // 0: 0.45 of the input rate
    };

    struct BandPlan {
        std::int32_t lowKhz = 87500;
        std::int32_t highKhz = 108000;
        std::int32_t stepKhz = 100;
        float thresholdDb = 6.0f;  // above the noise floor
        float scanPeriodSeconds = 5.0f;
        float revisitSeconds = 10.0f;
        float revisitNoPiSeconds = 60.0f;
        float textWaitSeconds = 8.0f;
        std::int32_t channels = 3;  // decoders at once while the band scan is on, 1..128
    };

    // The summary of a finished visit, laid out as StationRecord from powerDb.
    struct VisitSummary {
        float powerDb = -200.0f;
        float offsetHz = 0.0f;
        std::int32_t offsetBad = 0;
        std::int32_t pilotSeen = 0;
        std::int32_t rdsSeen = 0;
        std::int32_t blockErrorPercent = -1;
        std::int32_t pi = -1;
        char ps[32] = {};
        std::int32_t snrValid = 0;
        float snrDb = 0.0f;
        std::int32_t multipathValid = 0;
        float multipath = 0.0f;
        std::int32_t pty = -1;
        std::int32_t tp = -1;
    };

    struct StationRecord {
        double frequencyHz = 0.0;
        std::int32_t usable = 0;
        std::int32_t decoding = 0;
        std::int32_t hasReport = 0;
        std::int32_t msSinceReport = -1;
        std::int32_t reportCount = 0;
        float powerDb = -200.0f;
        float offsetHz = 0.0f;
        std::int32_t offsetBad = 0;
        std::int32_t pilotSeen = 0;
        std::int32_t rdsSeen = 0;
        std::int32_t blockErrorPercent = -1;
        std::int32_t pi = -1;
        char ps[32] = {};
        std::int32_t snrValid = 0;
        float snrDb = 0.0f;
        std::int32_t multipathValid = 0;
        float multipath = 0.0f;
    };

    enum ChannelStatus : std::int32_t {
        kGood = 0,
        kNoReport = 1,  // or reported without PI and pilot
        kOffsetBad = 2,
        kWeakerCopy = 3,  // the same PI stronger within 300 kHz
        kImage = 4,       // the same PI 20 dB stronger at the mirror frequency
    };

    struct ChannelRecord {
        std::int32_t frequencyKhz = 0;
        std::int32_t usable = 0;
        std::int32_t inLastScan = 0;
        std::int32_t status = kNoReport;
        std::int32_t decoding = 0;
        std::int32_t hasReport = 0;
        std::int32_t msSinceReport = -1;
        std::int32_t reportCount = 0;
        float scanLevelDb = -200.0f;
        float powerDb = -200.0f;
        float offsetHz = 0.0f;
        std::int32_t pilotSeen = 0;
        std::int32_t rdsSeen = 0;
        std::int32_t blockErrorPercent = -1;
        std::int32_t pi = -1;
        char ps[32] = {};
        std::int32_t pty = -1;
        std::int32_t tp = -1;
        std::int32_t snrValid = 0;
        float snrDb = 0.0f;
        std::int32_t multipathValid = 0;
        float multipath = 0.0f;
        char radioText[196] = {};
        char rtPlusArtist[196] = {};
        char rtPlusTitle[196] = {};
        std::int32_t msSinceText = -1;
    };

    struct Status {
        std::int32_t listCount = 0;
        std::int32_t listUsable = 0;
        std::int32_t decoders = 0;
        double inputSeconds = 0.0;
        float processedFraction = 0.0f;
        float cpuLoad = 0.0f;
        std::int64_t droppedSamples = 0;
        std::int32_t pendingBlocks = 0;
        std::int32_t bandEnabled = 0;
        std::int32_t scanCount = 0;
        std::int32_t stationsFound = 0;
        float noiseFloorDb = -999.0f;
    };

    BgChannels();
    ~BgChannels();
    BgChannels(const BgChannels&) = delete;
    BgChannels& operator=(const BgChannels&) = delete;

    static void defaultScan(ScanSettings& s);
    static void defaultBand(BandPlan& b);
    // Why a plan is refused, naming the field, its value and the bound;
    // empty for a plan that setBand takes (values it repairs included).
    static std::string bandProblem(const BandPlan& plan);
    // Clamps and repairs the values as documented on the records, then
    // publishes them.
    void setScan(const ScanSettings& s);
    void setRate(double hz);
    void setCentre(double hz);
    void setRdsStandard(std::int32_t standard);  // 1 = RBDS
    void bumpRetune();
    // Marks a discontinuity: the next block delivered restarts every
    // decoder's RDS acquisition.
    void requestReset();
    void setFrequencyList(const double* hz, int n);
    void setBand(bool enabled, const BandPlan& plan);
    // One input block; never allocates, and waits at most for a sleeping
    // worker to finish its look at the counters.
    void push(const float* i, const float* q, int n);

    int copyStations(StationRecord* out, int n);
    int copyChannels(ChannelRecord* out, int n);
    void copyStatus(Status& out);

    // Waits until the worker has taken every block pushed so far and
    // published its results: for callers that feed faster than real time
    // and for tests. Returns at once when no worker runs.
    void waitForWorker();
    // While set, the worker takes no entries; returns once it has stopped
    // (for callers that inspect the hand-over, and tests).
    void pause(bool on);

    // What the writer side holds now (engine's thread).
    double rate() const { return rate_; }
    bool threadStarted() const { return threadStarted_ != 0; }
    const ScanSettings& scanSettings() const { return scan_; }
    const BandPlan& bandPlan() const { return band_; }
    // The channel decimation a rate gets: 0 when none exists.
    static int channelDecimation(double rateHz, int* transformSize);

private:
    friend class BgChannelsProbe;

    struct WorkEntry {
        std::uint32_t samples = 0;
        std::uint32_t skipped = 0;
        std::int32_t version = 0;
        std::uint8_t discontinuity = 0;
    };

    struct Settings {
        std::int32_t version = 0;
        double rate = 0.0;
        double centre = 0.0;
        std::int32_t rdsStandard = 0;
        std::int32_t retuneCount = 0;
        ScanSettings scan;
        std::vector<double> list;
        std::uint8_t bandEnabled = 0;
        BandPlan band;
    };

    struct Candidate {
        double frequencyHz = 0.0;
        double offsetHz = 0.0;
        std::uint8_t usable = 0;
        std::uint8_t listed = 0;
        std::uint8_t found = 0;
        std::uint8_t inLastScan = 0;
        float scanLevelDb = -200.0f;
        std::uint8_t decoding = 0;
        sdrdsp_chan::Channelizer::Channel extractor;
        std::unique_ptr<StationDecoder> decoder;
        std::vector<std::complex<float>> extracted;
        std::vector<float> i, q, mono, difference;
        std::int64_t fill = 0;
        double dwellSeconds = 0.0;
        double nextCheck = 0.0;
        double powerSum = 0.0;
        double powerCount = 0.0;
        std::uint8_t pilotLatch = 0;
        std::uint8_t rdsLatch = 0;
        std::uint8_t rtComplete = 0;
        std::uint8_t hasReport = 0;
        std::int64_t lastReportTime = 0;
        std::int32_t reportCount = 0;
        VisitSummary summary;
        std::string radioText, rtPlusArtist, rtPlusTitle;
        std::int64_t textTime = -1;
        char rtChars[64] = {};
        std::uint64_t rtMask = 0;
        std::int32_t rtLength = -1;
        std::int32_t rtAb = -1;
        std::int32_t rtPi = -1;
        std::int32_t itemStart[2] = {-1, -1};
        std::int32_t itemLength[2] = {-1, -1};
    };

    void publishSettings();
    void ensureThread();
    void workerLoop();
    // Whether the idle worker has something to do: an entry after read, newer
    // settings, a pause or the stop. Called with wakeMutex_ held.
    bool workArrived(std::int64_t read) const;
    // The idle worker's sleep: returns once workArrived, woken by whoever
    // made it so.
    void sleepUntilWork(std::int64_t read);
    // The producers' side of that sleep (push, publishSettings).
    void wakeWorker();
    void dropDecoders() noexcept;
    bool takeSettingsIfNewer(std::int32_t version, bool anyVersion);
    void applySettings(const Settings& fresh);
    void refreshUsable();
    void process(const std::complex<float>* samples, std::int64_t n);
    void onBlock(const sdrdsp_chan::Channelizer::Block& block);
    void accumulateSpectrum(const sdrdsp_chan::Channelizer::Block& block);
    void decodeBlock(Candidate& c, const sdrdsp_chan::Channelizer::Block& block);
    void publishResults();
    void fillChannelRecords(std::vector<ChannelRecord>& records, std::vector<std::int64_t>& reportTimes,
                            std::vector<std::int64_t>& textTimes) const;
    double maxOffset() const;
    double cpuNow() const;

    // Scheduling (worker thread).
    void rebuildList();
    bool scanDue() const;
    bool isDue(const Candidate& c) const;
    bool wantsSamples() const;
    void startScan();
    void evaluateScan();
    void schedule();
    void startDecoder(Candidate& c);
    void releaseDecoder(Candidate& c);
    void releaseAll();
    void prune();
    void reportVisit(Candidate& c);
    void endVisit(Candidate& c, const StationReport& r, const RdsDecoder* best, bool textsReady);
    void mergeRadioText(Candidate& c, const RdsDecoder& d, int pi);
    static bool assemblyComplete(const Candidate& c);
    static void resetAssembly(Candidate& c);
    static std::string assembledRadioText(const Candidate& c);
    static std::string rtPlusItemText(const Candidate& c, int item);
    Candidate* findCandidate(double frequencyHz);
    bool decodersAttached() const;

    // Writer side (engine's thread).
    std::int32_t settingsVersion_ = 0;
    double rate_ = 0.0;
    double centre_ = 0.0;
    std::int32_t rdsStandard_ = 0;
    std::int32_t retuneCount_ = 0;
    ScanSettings scan_;
    std::vector<double> list_;
    std::uint8_t bandEnabled_ = 0;
    BandPlan band_;
    std::int32_t frequencyCount_ = 0;

    // Hand-over: written by push, read by the worker through the counters.
    std::uint8_t discontinuity_ = 0;  // engine thread only; carried by the next entry
    std::int64_t pendingSkip_ = 0;
    std::uint8_t threadStarted_ = 0;
    std::unique_ptr<std::complex<float>[]> ring_;
    std::unique_ptr<WorkEntry[]> work_;
    std::atomic<std::int64_t> ringWritePos_{0};
    std::atomic<std::int64_t> ringReadPos_{0};
    std::atomic<std::int64_t> workWritten_{0};
    std::atomic<std::int64_t> workRead_{0};
    std::atomic<std::uint8_t> wantSamples_{1};  // worker writes
    // Set by the worker before its last look at the counters ahead of a
    // sleep; a producer that stores a counter and then sees it set takes
    // wakeMutex_ before it notifies, so no wake-up falls between that look
    // and the sleep.
    std::atomic<std::uint8_t> workerWaiting_{0};
    std::atomic<std::int64_t> droppedSamples_{0};

    // settingsMutex_ guards the published copy.
    std::mutex settingsMutex_;
    Settings published_;
    // published_.version, stored after each publication: the worker's sleep
    // reads it under wakeMutex_, where it may not take settingsMutex_.
    std::atomic<std::int32_t> publishedVersion_{0};

    std::thread worker_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<std::uint8_t> stop_{0};
    std::atomic<std::uint8_t> pauseRequested_{0};
    bool parked_ = false;  // wakeMutex_
    std::condition_variable parkedCv_;
    // Called by the worker with wakeMutex_ held each time it has found
    // nothing to do and is about to sleep: lets a test act in that gap. Set
    // only before the worker starts.
    std::function<void()> beforeSleep_;

    // Worker side.
    Settings applied_;
    std::uint8_t channelizerReady_ = 0;
    std::uint8_t channelizerFed_ = 0;
    double channelRate_ = 0.0;
    sdrdsp_chan::Channelizer channelizer_;
    std::vector<std::unique_ptr<Candidate>> candidates_;
    std::vector<Candidate*> listCandidates_;
    std::uint8_t scanning_ = 0;
    std::int64_t nextScanTime_ = 0;
    std::vector<double> spectrum_;
    std::int32_t spectrumBlocks_ = 0;
    std::int32_t unstableCount_ = 0;
    double lastMeanPower_ = 0.0;
    float noiseFloorDb_ = -999.0f;
    std::int32_t scanCount_ = 0;
    std::int32_t stationsFound_ = 0;
    std::uint8_t resultsChanged_ = 1;
    std::vector<std::complex<float>> unwrap_;
    std::int64_t sampleClock_ = 0;
    std::int64_t holdOffSamples_ = 0;
    double cpuSeconds_ = 0.0;
    double inputSeconds_ = 0.0;
    double processedSeconds_ = 0.0;
    sdrdsp_chan::Channelizer::BlockCallback blockCallback_;

    // resultsMutex_ guards the published results.
    std::mutex resultsMutex_;
    std::condition_variable published_cv_;
    std::vector<StationRecord> stationRecords_;
    std::vector<ChannelRecord> channelRecords_;
    std::vector<std::int64_t> channelReportTimes_;
    std::vector<std::int64_t> channelTextTimes_;
    std::int64_t resultsClock_ = 0;
    double resultsRate_ = 0.0;
    Status status_;
    std::int64_t publishedWorkRead_ = 0;
    std::int32_t statusVersion_ = 0;
};

}  // namespace sdrdsp_fm
