// The background channels' settings side: validation, the three copies of
// the settings, the worker's start and stop, and the published records.
#include "sdrdsp/fm/BgChannels.h"

#include "sdrdsp/chan/Smooth235.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sdrdsp_fm {

namespace {


// Meant for plans that have been through validated, which leaves no NaN; a NaN would compare
// unequal to itself and make every repeated call look like a change.
bool samePlan(const BgChannels::BandPlan& a, const BgChannels::BandPlan& b) {
    return a.lowKhz == b.lowKhz && a.highKhz == b.highKhz && a.stepKhz == b.stepKhz &&
           a.thresholdDb == b.thresholdDb && a.scanPeriodSeconds == b.scanPeriodSeconds &&
           a.revisitSeconds == b.revisitSeconds && a.revisitNoPiSeconds == b.revisitNoPiSeconds &&
           a.textWaitSeconds == b.textWaitSeconds && a.channels == b.channels;
}

std::int32_t clampChannels(std::int32_t n) { return std::clamp(n, 1, BgChannels::kMaxDecoders); }

// A rejected comparison (NaN) takes the default too.
float atLeastOr(float v, float least, float fallback) { return v >= least ? v : fallback; }

bool walkable(const BgChannels::BandPlan& p) { return p.stepKhz >= 1 && p.lowKhz >= 1 && p.highKhz >= p.lowKhz; }

// Needs a walkable plan, since stepKhz divides. Both ends count: 87500 to 108000 in steps of 100
// gives 205 + 1 = 206. Widening first keeps the subtraction from overflowing.
std::int64_t rasterChannels(const BgChannels::BandPlan& p) {
    return (static_cast<std::int64_t>(p.highKhz) - p.lowKhz) / p.stepKhz + 1;
}

BgChannels::BandPlan validated(BgChannels::BandPlan p) {
    BgChannels::BandPlan d;
    // A raster too long to walk at every scan counts as one that cannot be
    // walked (the engine's API refuses both before they get here).
    if (!walkable(p) || rasterChannels(p) > BgChannels::kMaxRasterChannels) {
        p.lowKhz = d.lowKhz;
        p.highKhz = d.highKhz;
        p.stepKhz = d.stepKhz;
    }
    p.thresholdDb = atLeastOr(p.thresholdDb, 2.0f, d.thresholdDb);
    // The NaN check has to come before the upper bound; 0.5 s becomes the default 5 s, while
    // 100000 s is cut to 86400.
    p.scanPeriodSeconds =
        std::min(atLeastOr(p.scanPeriodSeconds, 1.0f, d.scanPeriodSeconds), BgChannels::kMaxScanPeriodSeconds);
    p.revisitSeconds = atLeastOr(p.revisitSeconds, 0.0f, d.revisitSeconds);
    p.revisitNoPiSeconds = atLeastOr(p.revisitNoPiSeconds, 0.0f, d.revisitNoPiSeconds);
    // Unlike the other times, a negative or NaN wait becomes 0, not the plan's default of 8 s.
    p.textWaitSeconds = std::min(atLeastOr(p.textWaitSeconds, 0.0f, 0.0f), 20.0f);
    p.channels = clampChannels(p.channels);
    return p;
}

}  // namespace

BgChannels::BgChannels() {
    defaultScan(scan_);
    defaultBand(band_);
    // The published and applied copies start out equal, both at version 0, so the defaults need no
    // publication.
    published_.scan = scan_;
    published_.band = band_;
    applied_.scan = scan_;
    applied_.band = band_;
    blockCallback_ = [this](const sdrdsp_chan::Channelizer::Block& block) { onBlock(block); };
}

BgChannels::~BgChannels() {
    stop_.exchange(1);
    {
        // A worker that looked at stop_ under this mutex before the store is already waiting once
        // the lock is obtained here, so the notification reaches it. Without the lock it could
        // fall between that look and the sleep.
        std::lock_guard<std::mutex> lock(wakeMutex_);
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
    {
        // A waiter in waitForWorker would otherwise wait for a worker that is gone.
        std::lock_guard<std::mutex> lock(resultsMutex_);
    }
    published_cv_.notify_all();
}

void BgChannels::defaultScan(ScanSettings& s) { s = ScanSettings{}; }

void BgChannels::defaultBand(BandPlan& b) { b = BandPlan{}; }

std::string BgChannels::bandProblem(const BandPlan& plan) {
    char text[160];
    // A raster that cannot be walked is not reported, because setBand replaces it with the default
    // one. Testing walkable first also keeps a zero step out of the division.
    if (walkable(plan) && rasterChannels(plan) > kMaxRasterChannels) {
        std::snprintf(text, sizeof text,
                      "band plan: %d to %d kHz in %d kHz steps is %lld channels, more than %lld", plan.lowKhz,
                      plan.highKhz, plan.stepKhz, static_cast<long long>(rasterChannels(plan)),
                      static_cast<long long>(kMaxRasterChannels));
        return text;
    }
    // Below one second (or not a number) takes the default; above the bound
    // (infinity included) nothing is meant that a scan could keep.
    if (plan.scanPeriodSeconds > kMaxScanPeriodSeconds) {
        std::snprintf(text, sizeof text, "band plan: scan period %g s is more than %g s",
                      static_cast<double>(plan.scanPeriodSeconds), static_cast<double>(kMaxScanPeriodSeconds));
        return text;
    }
    return {};
}

void BgChannels::setScan(const ScanSettings& s) {
    scan_.channels = clampChannels(s.channels);
    // Written as a negated comparison so that NaN ends at 1.5 as well.
    scan_.dwellSeconds = !(s.dwellSeconds >= 1.5f) ? 1.5f : std::min(s.dwellSeconds, 10.0f);
    scan_.listRevisitSeconds = s.listRevisitSeconds >= 0.0f ? s.listRevisitSeconds : 20.0f;
    scan_.maxOffsetHz = s.maxOffsetHz >= 0.0f ? s.maxOffsetHz : 0.0f;
    publishSettings();
}

void BgChannels::setRate(double hz) {
    // An unchanged value raises no version and does not wake the worker.
    if (hz == rate_) {
        return;
    }
    rate_ = hz;
    publishSettings();
}

void BgChannels::setCentre(double hz) {
    if (hz == centre_) {
        return;
    }
    centre_ = hz;
    publishSettings();
}

void BgChannels::setRdsStandard(std::int32_t standard) {
    if (standard == rdsStandard_) {
        return;
    }
    rdsStandard_ = standard;
    publishSettings();
}

void BgChannels::bumpRetune() {
    ++retuneCount_;
    publishSettings();
}

void BgChannels::requestReset() { discontinuity_ = 1; }

void BgChannels::setFrequencyList(const double* hz, int n) {
    n = std::max(n, 0);
    // The list is copied, so the caller's array may go once this returns. A count of 0 or less
    // publishes an empty list but leaves a running worker alive.
    list_.assign(hz, hz + n);
    frequencyCount_ = n;
    if (n > 0) {
        ensureThread();
    }
    publishSettings();
}

void BgChannels::setBand(bool enabled, const BandPlan& plan) {
    const BandPlan p = validated(plan);
    // Compares the repaired plan, so a request that differs only in values validated would replace
    // anyway counts as no change.
    if (static_cast<std::uint8_t>(enabled) == bandEnabled_ && samePlan(p, band_)) {
        return;
    }
    bandEnabled_ = enabled ? 1 : 0;
    band_ = p;
    if (enabled) {
        ensureThread();
    }
    publishSettings();
}

// Each setter ends here after changing the writer's own fields, which need no lock. The whole set
// is copied under one lock and one version, so the worker cannot pick up half a change.
void BgChannels::publishSettings() {
    ++settingsVersion_;
    std::unique_lock<std::mutex> lock(settingsMutex_);
    published_.version = settingsVersion_;
    published_.rate = rate_;
    published_.centre = centre_;
    published_.rdsStandard = rdsStandard_;
    published_.retuneCount = retuneCount_;
    published_.scan = scan_;
    published_.list = list_;
    published_.bandEnabled = bandEnabled_;
    published_.band = band_;
    // Released before wakeWorker, which may take wakeMutex_; the two are not to be held together.
    lock.unlock();
    // Stored only after the copy is complete, so whoever sees this number finds settings at least
    // that new. It also has to precede the look at workerWaiting_, or a worker going to sleep
    // could miss the change.
    publishedVersion_.store(settingsVersion_, std::memory_order_seq_cst);
    wakeWorker();
}

void BgChannels::ensureThread() {
    if (threadStarted_) {
        return;
    }
    // The buffers must exist before the thread that reads them. They are allocated on first need,
    // so an engine without a list or band scan does not pay for them. threadStarted_ is set last:
    // if an allocation or the thread start throws, the next call tries again.
    ring_.reset(new std::complex<float>[kRingSamples]());
    work_.reset(new WorkEntry[kWorkEntries]());
    worker_ = std::thread([this] { workerLoop(); });
    threadStarted_ = 1;
}

int BgChannels::copyStations(StationRecord* out, int n) {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    // A negative n copies nothing, and n above the number of records is cut to it; the return
    // value says how many entries of out were written.
    const int count = std::clamp(n, 0, static_cast<int>(stationRecords_.size()));
    std::copy_n(stationRecords_.begin(), count, out);
    return count;
}

namespace {

std::int32_t msSince(std::int64_t clock, std::int64_t time, double rate) {
    // A negative time stands for "never" and gives -1, as does a rate that is not positive.
    if (time < 0 || !(rate > 0.0)) {
        return -1;
    }
    const double ms = static_cast<double>(clock - time) * 1000.0 / rate;
    // Capped because the cast to 32 bits would overflow above 2147483647 ms. For scale, 48000
    // samples at 240000 Hz are 200 ms.
    return static_cast<std::int32_t>(std::min(ms, 2.0e9));
}

}  // namespace

int BgChannels::copyChannels(ChannelRecord* out, int n) {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    const int count = std::clamp(n, 0, static_cast<int>(channelRecords_.size()));
    for (int k = 0; k < count; ++k) {
        out[k] = channelRecords_[k];
        const bool reported = out[k].hasReport != 0;
        // hasReport decides here because a candidate's report time starts at 0, which would pass
        // for a real time; its text time starts at -1 and needs no flag. Ages run to
        // resultsClock_, the clock of the published results, not to the moment of the call.
        out[k].msSinceReport = reported ? msSince(resultsClock_, channelReportTimes_[k], resultsRate_) : -1;
        out[k].msSinceText = msSince(resultsClock_, channelTextTimes_[k], resultsRate_);
    }
    return count;
}

void BgChannels::copyStatus(Status& out) {
    const std::int64_t written = workWritten_.load(std::memory_order_acquire);
    {
        std::lock_guard<std::mutex> lock(resultsMutex_);
        out = status_;
        // Counts blocks whose results are not yet published, plus one for settings still to be
        // taken: 10 written, 7 published and a newer version give 4.
        const std::int64_t pending = written - publishedWorkRead_ + (settingsVersion_ != statusVersion_ ? 1 : 0);
        out.pendingBlocks = static_cast<std::int32_t>(std::clamp<std::int64_t>(pending, 0, kWorkEntries + 1));
    }
    out.droppedSamples = droppedSamples_.load(std::memory_order_relaxed);
}

void BgChannels::waitForWorker() {
    if (!threadStarted_) {
        return;
    }
    // The targets are fixed before the wait. Both must be met, since the worker can have caught up
    // with the blocks and still owe the latest settings. Do not call this while paused with work
    // outstanding: the worker takes nothing then, and the thread that could resume it is the one
    // waiting.
    const std::int64_t written = workWritten_.load(std::memory_order_acquire);
    const std::int32_t version = settingsVersion_;
    std::unique_lock<std::mutex> lock(resultsMutex_);
    published_cv_.wait(lock, [&] {
        return stop_.load() != 0 || (publishedWorkRead_ >= written && statusVersion_ == version);
    });
}

void BgChannels::pause(bool on) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    // Changed under wakeMutex_ so that it cannot slip in between the worker's last look and its
    // sleep.
    pauseRequested_.store(on ? 1 : 0);
    wake_.notify_all();
    if (on && threadStarted_) {
        // The wait gives up wakeMutex_, which the worker needs to set parked_. Resuming does not
        // wait, and stop_ ends the wait if the worker is leaving.
        parkedCv_.wait(lock, [this] { return parked_ || stop_.load() != 0; });
    }
}

int BgChannels::channelDecimation(double rateHz, int* transformSize) {
    if (!(rateHz > 0.0) || !std::isfinite(rateHz)) {
        return 0;
    }
    // Counts down from the largest factor that keeps the output at 240 kHz or more. At 3.36 MHz it
    // starts at 14, passes over 14 and 13 for their factors 7 and 13, and tries 12, which gives
    // 280 kHz. Rates under 480 kHz start below 2 and get 0.
    for (std::int64_t d = static_cast<std::int64_t>(std::floor(rateHz / 240000.0)); d >= 2; --d) {
        if (!sdrdsp_chan::isSmooth235(d)) {
            continue;
        }
        const double out = rateHz / static_cast<double>(d);
        const unsigned size = sdrdsp_chan::chooseChannelizerSize(&out, 1, rateHz, 1300.0);
        // A factor whose transform would be too large is passed over for a smaller one;
        // transformSize is written only on success.
        if (size >= 1 && size <= 16384) {
            if (transformSize != nullptr) {
                *transformSize = static_cast<int>(size);
            }
            return static_cast<int>(d);
        }
    }
    return 0;
}

}  // namespace sdrdsp_fm
