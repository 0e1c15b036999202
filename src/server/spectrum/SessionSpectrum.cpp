#include "server/spectrum/SessionSpectrum.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/platform/Clock.h"
#include "sdrdsp/rx/ReceiverApi.h"
#include "server/spectrum/BlockConditioning.h"

namespace sarv {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::min() / 2;
constexpr double kFineStepBelow = 0.375;
// The engine makes 1 to 200 frames a second (or none); the pages may ask
// for fewer than one, down to one an hour.
constexpr double kEngineSlowestFps = 1.0;
constexpr int kLongestStride = 3600;

// How the engine runs for a page's frame rate. A rate below the engine's
// slowest is made by running the engine at a whole multiple of it and
// sending every stride-th frame, the averaging per engine frame chosen so
// that the frames sent average as the page asked.
struct EnginePace {
    float fps;
    float alpha;
    int stride;
};

EnginePace paceFor(double fps, double alpha) {
    if (!(fps > 0.0) || fps >= kEngineSlowestFps) return {static_cast<float>(fps), static_cast<float>(alpha), 1};
    const int stride = static_cast<int>(std::min<double>(kLongestStride, std::ceil(kEngineSlowestFps / fps - 1e-9)));
    const double engineFps = std::max(kEngineSlowestFps, fps * stride);
    const double engineAlpha = 1.0 - std::pow(1.0 - alpha, 1.0 / stride);
    return {static_cast<float>(engineFps), static_cast<float>(engineAlpha), stride};
}

}  // namespace

SessionSpectrum::SessionSpectrum(int tuner, Clock clock)
    : tuner_(tuner),
      clock_(clock ? std::move(clock) : Clock(zovizid::platform::steadyNow)),
      lastConfigAt_(kNever),
      lastZoomAt_(kNever) {}

SessionSpectrum::~SessionSpectrum() { sdrdsp_rx_destroy(engine_); }

bool SessionSpectrum::configure(const SpectrumSettings& s) {
    if (!validSpectrumSettings(s)) return false;
    std::lock_guard<std::mutex> lock(lock_);
    touched_.store(true);
    const double lo = s.windowBins != 0 ? s.loHz : 0.0;
    const double hi = s.windowBins != 0 ? s.hiHz : 0.0;
    if (s.windowBins != requested_.windowBins || lo != requested_.loHz || hi != requested_.hiHz) {
        requested_.windowBins = s.windowBins;
        requested_.loHz = lo;
        requested_.hiHz = hi;
        windowPending_ = true;
    }
    if (s.bins != requested_.bins || s.fft != requested_.fft || s.fps != requested_.fps ||
        s.alpha != requested_.alpha || s.step != requested_.step) {
        requested_.bins = s.bins;
        requested_.fft = s.fft;
        requested_.fps = s.fps;
        requested_.alpha = s.alpha;
        requested_.step = s.step;
        configPending_ = true;
    }
    return true;
}

void SessionSpectrum::setZoom(const ZoomSettings& z) {
    std::lock_guard<std::mutex> lock(lock_);
    touched_.store(true);
    zoom_ = z;
    if (zoom_.spanHz <= 0.0) zoom_.bins = 0;
    zoomPending_ = true;
}

void SessionSpectrum::setRowObserver(RowObserver observer) {
    std::lock_guard<std::mutex> lock(lock_);
    observer_ = std::move(observer);
}

void SessionSpectrum::requestKey() {
    touched_.store(true);
    std::lock_guard<std::mutex> lock(lock_);
    keyRequested_ = true;
}

void SessionSpectrum::setRate(double rateHz, double centreHz) {
    std::lock_guard<std::mutex> lock(lock_);
    centreRing_[static_cast<unsigned>(retuneCount_) % 8] = centreHz;
    const bool rateChanged = rateHz != rate_;
    const bool moved = rateChanged || centreHz != centre_;
    rate_ = rateHz;
    centre_ = centreHz;
    if (engine_ == nullptr) return;
    if (rateChanged && rateHz > 0.0) sdrdsp_rx_set_sample_rate(engine_, rateHz);
    sdrdsp_rx_set_frequency(engine_, centreHz, 0.0);
    // What the engine holds was seen at another rate or centre: its average,
    // its ring and the frame it has not handed out would go out under the
    // new centre's label. A new stream starts them afresh.
    if (moved) sdrdsp_rx_reset(engine_);
    allCodersNeedKeyLocked();
    if (zoom_.spanHz > 0.0) zoomPending_ = true;
}

void SessionSpectrum::retune(double centreHz) {
    std::lock_guard<std::mutex> lock(lock_);
    centre_ = centreHz;
    if (engine_ != nullptr) {
        sdrdsp_rx_retune(engine_, 1, centreHz, 0.0);
        retuneCount_ += 1;
    }
    centreRing_[static_cast<unsigned>(retuneCount_) % 8] = centreHz;
}

void SessionSpectrum::allCodersNeedKeyLocked() {
    spectrumCoder_.requireKey();
    zoomCoder_.requireKey();
    windowCoder_.requireKey();
}

bool SessionSpectrum::makeEngineLocked() {
    engine_ = sdrdsp_rx_create();
    if (engine_ == nullptr) return false;
    sdrdsp_rx_set_demod_enabled(engine_, 0);
    sdrdsp_rx_set_dc_removal(engine_, 1);
    sdrdsp_rx_set_dc_block_parallel(engine_, 1);
    if (rate_ > 0.0) sdrdsp_rx_set_sample_rate(engine_, rate_);
    sdrdsp_rx_set_frequency(engine_, centre_, 0.0);
    retuneCount_ = 0;
    centreRing_[0] = centre_;
    if (zoom_.spanHz > 0.0) zoomPending_ = true;
    return true;
}

void SessionSpectrum::applySpectrumLocked(int64_t now) {
    if (!configPending_ || now - lastConfigAt_ <= kSettleNs - 1) return;
    configPending_ = false;
    lastConfigAt_ = now;
    const SpectrumSettings& s = requested_;
    const EnginePace pace = paceFor(s.fps, s.alpha);
    int refused = 0;
    if (s.fps > 0.0 && (engine_ != nullptr || makeEngineLocked())) {
        refused = sdrdsp_rx_set_spectrum(engine_, s.fft, pace.fps, pace.alpha);
    } else if (s.fps <= 0.0 && engine_ != nullptr) {
        refused = sdrdsp_rx_set_spectrum(engine_, s.fft, 0.0f, pace.alpha);
    }
    // Settings the engine does not take change nothing, as a page's invalid
    // message does; the frames go on as they were.
    if (refused != 0) return;
    stride_ = pace.stride;
    spectrumSkipped_ = 0;
    zoomSkipped_ = 0;
    const int keyInterval = std::max(1L, std::lround(2.0 * s.fps));
    const bool fine = s.step < kFineStepBelow;
    for (SpectrumCoder* coder : {&spectrumCoder_, &zoomCoder_, &windowCoder_}) coder->setup(fine, keyInterval);
    allCodersNeedKeyLocked();
    appliedBins_ = static_cast<int>(s.bins);
    appliedFps_ = s.fps;
}

void SessionSpectrum::applyZoomLocked(int64_t now) {
    if (!zoomPending_ || engine_ == nullptr || now - lastZoomAt_ <= kSettleNs - 1) return;
    lastZoomAt_ = now;
    zoomPending_ = false;
    const double offset = zoom_.centreHz - centre_;
    if (zoom_.spanHz > 0.0 && rate_ > 0.0 && std::fabs(offset) < rate_ / 2.0 &&
        sdrdsp_rx_set_zoom(engine_, static_cast<unsigned>(zoom_.bins), offset, std::min(rate_, zoom_.spanHz)) == 0) {
        appliedZoomBins_ = zoom_.bins;
    } else {
        sdrdsp_rx_set_zoom(engine_, 0, 0.0, 0.0);
        appliedZoomBins_ = 0;
    }
    zoomCoder_.requireKey();
}

void SessionSpectrum::applyPendingLocked() {
    // The clock only when a setting waits: this runs for every block.
    if (configPending_ || zoomPending_) {
        const int64_t now = clock_();
        applySpectrumLocked(now);
        applyZoomLocked(now);
    }
    if (windowPending_) {
        windowPending_ = false;
        windowCoder_.requireKey();
        appliedWindowBins_ = static_cast<int>(requested_.windowBins);
        appliedLo_ = requested_.loHz;
        appliedHi_ = requested_.hiHz;
    }
    if (keyRequested_) {
        keyRequested_ = false;
        allCodersNeedKeyLocked();
    }
}

void SessionSpectrum::process(const int16_t* i, const int16_t* q, int count, int backlog,
                              std::vector<std::string>& frames, BlockConditioning* shared) {
    std::lock_guard<std::mutex> lock(lock_);
    applyPendingLocked();
    if (engine_ == nullptr || appliedFps_ <= 0.0 || count <= 0) return;
    // The engine takes the track only when it is of this block at its own
    // rate; otherwise it conditions the block itself.
    const sdrdsp_rx_dc_track* track = shared != nullptr ? shared->dcTrack(rate_) : nullptr;
    if (track != nullptr && shared->frameShare() != nullptr) {
        sdrdsp_rx_feed_iq16_shared(engine_, i, q, count, track, shared->position(), shared->frameShare());
    } else {
        sdrdsp_rx_feed_iq16_tracked(engine_, i, q, count, track);
    }
    spectrumFramesLocked(backlog, frames);
    zoomFrameLocked(backlog, frames);
}

double SessionSpectrum::ringCentreLocked(int32_t tag) const {
    const unsigned age = static_cast<unsigned>(retuneCount_) - static_cast<unsigned>(tag);
    return age <= 7 ? centreRing_[static_cast<unsigned>(tag) % 8] : centre_;
}

// Whether a frame the engine made goes out at the page's rate: the first,
// then every stride-th.
bool SessionSpectrum::dueLocked(int& skipped) const {
    const bool due = skipped == 0;
    skipped = (skipped + 1) % stride_;
    return due;
}

void SessionSpectrum::spectrumFramesLocked(int backlog, std::vector<std::string>& frames) {
    if (!sdrdsp_rx_spectrum_ready(engine_)) return;
    // Without a window only the frame fitted to the page's bins is needed:
    // the engine fits its powers and takes the logarithms of those alone.
    if (appliedWindowBins_ <= 0 && appliedBins_ > 0) {
        rowValues_.resize(static_cast<size_t>(appliedBins_));
        const int b = sdrdsp_rx_read_spectrum_fitted(engine_, rowValues_.data(), appliedBins_);
        if (b <= 0 || !dueLocked(spectrumSkipped_)) return;
        spectrumFrameLocked(backlog, frames);
        return;
    }
    engineFrame_.resize(kEngineBins);
    const int b = sdrdsp_rx_read_spectrum(engine_, engineFrame_.data(), kEngineBins);
    if (b <= 0 || appliedBins_ <= 0 || !dueLocked(spectrumSkipped_)) return;
    rowValues_.resize(static_cast<size_t>(appliedBins_));
    sdrdsp_rx_resample_peaks(engineFrame_.data(), b, rowValues_.data(), appliedBins_);
    const double centre = spectrumFrameLocked(backlog, frames);
    windowFrameLocked(b, sdrdsp_rx_spectrum_sequence(engine_), centre, backlog, frames);
}

// The spectrum frame of rowValues_; returns the centre it is labelled with.
double SessionSpectrum::spectrumFrameLocked(int backlog, std::vector<std::string>& frames) {
    const int32_t tag = sdrdsp_rx_spectrum_sequence(engine_);
    const double centre = ringCentreLocked(tag);
    if (backlog < kMaxWaitingFrames) {
        emitFrameLocked(kSpectrum, spectrumCoder_, rowValues_.data(), appliedBins_, tag, centre, rate_, frames);
    } else {
        spectrumCoder_.requireKey();
    }
    return centre;
}

// The part of the spectrum between appliedLo_ and appliedHi_ on a grid of
// appliedWindowBins_ bins over the whole band: peaks of the engine's bins
// when the grid is coarser, linear interpolation when it is finer.
void SessionSpectrum::windowFrameLocked(int b, int32_t tag, double centreHz, int backlog,
                                        std::vector<std::string>& frames) {
    const int64_t L = appliedWindowBins_;
    if (L <= 0 || rate_ <= 0.0) return;
    const double edge = centreHz - rate_ / 2.0;
    const double k = static_cast<double>(L) / rate_;
    const int64_t A = std::clamp<int64_t>(static_cast<int64_t>(std::floor((appliedLo_ - edge) * k)), 0, L);
    const int64_t C = std::clamp<int64_t>(static_cast<int64_t>(std::ceil((appliedHi_ - edge) * k)), 0, L);
    const int64_t E = std::min<int64_t>(C, A + kMaxFrameBins);
    if (A >= E) return;
    const float* v = engineFrame_.data();
    windowValues_.resize(static_cast<size_t>(E - A));
    for (int64_t g = A; g < E; ++g) {
        float value;
        if (L < b) {
            const int64_t from = g * b / L;
            const int64_t to = std::max<int64_t>((g + 1) * b / L, from + 1);
            value = *std::max_element(v + from, v + to);
        } else {
            const double x = static_cast<double>(g) * (b - 1) / static_cast<double>(L - 1);
            const int64_t i = static_cast<int64_t>(std::floor(x));
            if (i >= b - 1) {
                value = v[b - 1];
            } else {
                const float frac = static_cast<float>(x - static_cast<double>(i));
                value = v[i] + frac * (v[i + 1] - v[i]);
            }
        }
        windowValues_[static_cast<size_t>(g - A)] = value;
    }
    if (backlog < kMaxWaitingFrames) {
        emitFrameLocked(kWindow, windowCoder_, windowValues_.data(), static_cast<int>(E - A), tag,
                        edge + (static_cast<double>(A + E) / 2.0) / k, static_cast<double>(E - A) / k, frames);
    } else {
        windowCoder_.requireKey();
    }
}

void SessionSpectrum::zoomFrameLocked(int backlog, std::vector<std::string>& frames) {
    if (appliedZoomBins_ <= 0 || !sdrdsp_rx_zoom_ready(engine_)) return;
    sdrdsp_rx::ZoomInfo info{};
    engineFrame_.resize(kEngineBins);
    const int n = sdrdsp_rx_read_zoom(engine_, engineFrame_.data(), kEngineBins, &info);
    if (n <= 0 || info.bins <= 0 || !dueLocked(zoomSkipped_)) return;
    const float* values = engineFrame_.data();
    int count = n;
    if (n > kMaxFrameBins) {
        rowValues_.resize(kMaxFrameBins);
        sdrdsp_rx_resample_peaks(engineFrame_.data(), n, rowValues_.data(), kMaxFrameBins);
        values = rowValues_.data();
        count = kMaxFrameBins;
    }
    if (backlog < kMaxWaitingFrames) {
        emitFrameLocked(kZoom, zoomCoder_, values, count, info.tag, info.tuner_centre_hz + info.centre_offset_hz,
                        info.span_hz, frames);
    } else {
        zoomCoder_.requireKey();
    }
}

void SessionSpectrum::emitFrameLocked(Kind kind, SpectrumCoder& coder, const float* values, int count, int32_t tag,
                                      double centreHz, double spanHz, std::vector<std::string>& frames) {
    const uint8_t first = static_cast<uint8_t>(kind * 16 + tuner_);
    if (observer_) observer_(kind, values, count);
    coder.encode(first, values, count, tag, out_, centreHz, spanHz);
    frames.push_back(out_);
    bytesOut_.fetch_add(out_.size(), std::memory_order_relaxed);
}

}  // namespace sarv
