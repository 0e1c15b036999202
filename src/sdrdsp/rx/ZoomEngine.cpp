/*
 * Incoming I/Q is shifted until the zoom centre sits at 0 Hz, halved in rate stage after stage,
 * and collected in a ring from which windowed frames are folded into a running power average. The
 * set-up derives the stages, then the FFT size, then the window and settling time, since each step
 * reads what the one before it set, and ends by clearing the running state. Filter state, ring,
 * fill and hop carry over from block to block, so block boundaries need not line up with frames.
 * The dB output reads just the average and leaves the stream state alone.
 */
#include "sdrdsp/rx/ZoomEngine.h"

#include "sdrdsp/blocks/HalfbandDesign.h"
#include "sdrdsp/rx/DisplayShift.h"
#include "sdrdsp/rx/FrameKernels.h"
#include "sdrdsp/rx/PowerDb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sdrdsp_rx {

namespace {

constexpr double kStageLimit = 1e-4;  // −80 dB over the band that folds onto the span
constexpr double kKaiserDb = 85.0;
constexpr int kMaxSideTaps = 32;

// Steps through 33 frequencies from 0.5 down to 0.5 - halfSpan, in cycles per input sample.
// Halving the rate lays 0.5 - x over -x, so this is the stretch that would end up inside the
// wanted span.
double worstFoldedResponse(const sdrdsp_blocks::HalfbandTaps& taps, double halfSpan) {
    double worst = 0.0;
    for (int j = 0; j <= 32; ++j) {
        worst = std::max(worst, taps.responseAt(0.5 - j * halfSpan / 32.0));
    }
    return worst;
}

// Tries lengths upwards and, at equal length, the Lagrange design before the Kaiser one, so the
// shortest filter within the limit wins. If none meets it, the longest Kaiser design is returned
// untested.
sdrdsp_blocks::HalfbandTaps designStage(double halfSpan) {
    for (int n = 1; n <= kMaxSideTaps; ++n) {
        sdrdsp_blocks::HalfbandTaps flat = sdrdsp_blocks::designLagrangeHalfband(n);
        if (worstFoldedResponse(flat, halfSpan) <= kStageLimit) {
            return flat;
        }
        sdrdsp_blocks::HalfbandTaps kaiser = sdrdsp_blocks::designHalfband(n, kKaiserDb);
        if (worstFoldedResponse(kaiser, halfSpan) <= kStageLimit) {
            return kaiser;
        }
    }
    return sdrdsp_blocks::designHalfband(kMaxSideTaps, kKaiserDb);
}

}  // namespace

ZoomEngine::ZoomEngine() {
    buildTransform();
    restart();
}

void ZoomEngine::buildStages(double rate, double span, double& settleSeconds) {
    int k = 0;
    // The factor 1.6 keeps the decimated rate at least 1.6 times the span whenever a stage is
    // used. At a rate of 2000000 and a span of 10000 the ratio is 125, so six stages divide by 64
    // and leave 31250 Hz; a seventh would need 128.
    const double ratio = std::max(std::floor(rate / (1.6 * span)), 1.0);
    while (std::ldexp(1.0, k + 1) <= ratio) {
        ++k;
    }
    stages_.clear();
    settleSeconds = 0.0;
    for (int s = 0; s < k; ++s) {
        const double stageRate = rate / std::ldexp(1.0, s);
        // The span is measured against each stage's own input rate, so it doubles from stage to
        // stage: 0.0025 at the first and 0.08 at the sixth in the example above. Early stages can
        // therefore do with shorter filters.
        const double halfSpan = 0.5 * span / stageRate;
        sdrdsp_blocks::HalfbandDecimator stage;
        stage.setTaps(designStage(halfSpan));
        settleSeconds += (4.0 * stage.tapCount() - 1.0) / stageRate;
        stages_.push_back(std::move(stage));
    }
}

void ZoomEngine::buildTransform() {
    fft_.plan(fftSize_);
    window_.resize(static_cast<std::size_t>(fftSize_));
    windowSum_ = 0.0;
    const double f = fftSize_;
    // x runs over i / N, not i / (N - 1), which makes the window periodic over the transform
    // length. The sum is taken from the rounded floats that are really applied.
    for (int i = 0; i < fftSize_; ++i) {
        const double x = 2.0 * std::numbers::pi * i / f;
        const float w = static_cast<float>(0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) -
                                           0.01168 * std::cos(3.0 * x));
        window_[static_cast<std::size_t>(i)] = w;
        windowSum_ += w;
    }
}

void ZoomEngine::configure(int bins, double rate, double centre, double span) {
    rate_ = rate;
    span_ = std::min(rate, span);
    centre_ = centre;
    bins_ = bins;
    double settleSeconds = 0.0;
    buildStages(rate_, span_, settleSeconds);
    decimatedRate_ = rate_ / std::ldexp(1.0, static_cast<int>(stages_.size()));
    // m is the FFT size at which the span alone covers the requested bins. For 1000 bins over
    // 10000 Hz at 31250 Hz it is 3125, so the size becomes 4096; the search stops at 65536 even if
    // m is larger.
    const double m = bins * decimatedRate_ / span_;
    int f = 256;
    while (f < m && f < 65536) {
        f *= 2;
    }
    fftSize_ = f;
    const double binWidth = decimatedRate_ / fftSize_;
    // Half the frame length in bins: 5000 / 7.629 gives 655 in that example. The 1e-9 keeps a
    // quotient that should be whole from being floored one too low by rounding.
    halfWidth_ = std::max(1, std::min(fftSize_ / 2, static_cast<int>(std::floor(0.5 * span_ / binWidth + 1e-9))));
    buildTransform();
    settleCount_ = static_cast<std::uint64_t>(std::ceil(settleSeconds * decimatedRate_)) + 1;
    shifter_.resetPhase();
    shifter_.setFrequency(-centre_, rate_);
    // Must come last, as it sizes the ring by the new FFT size and reloads the countdown from the
    // new settleCount_.
    restart();
}

void ZoomEngine::restart() {
    for (sdrdsp_blocks::HalfbandDecimator& stage : stages_) {
        stage.reset();
    }
    ring_.assign(static_cast<std::size_t>(fftSize_), {0.0f, 0.0f});
    average_.assign(static_cast<std::size_t>(fftSize_), 0.0f);
    hop_ = 0.0;
    averageValid_ = false;
    settleCountdown_ = settleCount_;
    writeIndex_ = 0;
    fill_ = 0;
}

// The plan, window and buffer sizes stay. As on() looks at span_ alone, only configure() can
// switch the zoom on again.
void ZoomEngine::switchOff() {
    span_ = 0.0;
    stages_.clear();
    std::fill(ring_.begin(), ring_.end(), std::complex<float>(0.0f, 0.0f));
    std::fill(average_.begin(), average_.end(), 0.0f);
    averageValid_ = false;
    writeIndex_ = 0;
    fill_ = 0;
    hop_ = 0.0;
}

void ZoomEngine::moveCentre(double centre) {
    centre_ = centre;
    shifter_.setFrequency(-centre_, rate_);
}

void ZoomEngine::shiftByBins(long m) {
    const double b = binWidth();
    centre_ += static_cast<double>(m) * b;
    shifter_.setFrequency(-centre_, rate_);
    // Re-phase the ring to the new shift, newest sample unchanged.
    const double theta = 2.0 * std::numbers::pi * static_cast<double>(m) * b / decimatedRate_;
    // A sample i steps older than the newest must turn by i·θ, as if the new shift had been
    // running all along; otherwise the next frames would mix two frequencies. θ comes to 2π·m/N,
    // so with m = 1 and N = 4096 the sample 1024 steps back turns by 90 degrees.
    const std::complex<double> step(std::cos(theta), std::sin(theta));
    std::complex<double> phasor(1.0, 0.0);
    const std::size_t f = ring_.size();
    std::size_t at = static_cast<std::size_t>(writeIndex_ % f);
    for (std::size_t i = 0; i < f; ++i) {
        at = at == 0 ? f - 1 : at - 1;
        const std::complex<double> v(ring_[at].real(), ring_[at].imag());
        const std::complex<double> r = v * phasor;
        ring_[at] = {static_cast<float>(r.real()), static_cast<float>(r.imag())};
        phasor *= step;
        // Repeated multiplication lets the phasor's length drift by rounding, which would scale
        // the older samples; it is brought back to 1 at intervals.
        if ((i + 1) % 1024 == 0) {
            phasor /= std::abs(phasor);
        }
    }
    if (averageValid_) {
        // Old and new bins no longer overlap, so the next frame starts the average afresh.
        if (m >= fftSize_ || m <= -fftSize_) {
            averageValid_ = false;
        } else {
            shiftDisplayBins(average_, m);
        }
    }
}

void ZoomEngine::computeFrame() {
    const std::size_t f = static_cast<std::size_t>(fftSize_);
    const std::size_t start = static_cast<std::size_t>(writeIndex_ % f);
    std::complex<float>* in = fft_.input();
    // With the ring full, the write index points at the oldest sample, so two pieces put the frame
    // in time order under the window. For N = 256 and index 100, slots 100 to 255 get window
    // values 0 to 155 and slots 0 to 99 get the rest.
    const std::size_t tail = f - start;
    applyWindow(ring_.data() + start, window_.data(), in, tail);
    applyWindow(ring_.data(), window_.data() + tail, in + tail, f - tail);
    const float scale = static_cast<float>(1.0 / (windowSum_ * windowSum_));
    // A weight of 1 lets the first frame replace whatever the average held.
    const float weight = averageValid_ ? static_cast<float>(weightAlpha_) : 1.0f;
    fft_.foldPowersOn(in, scale, weight, average_.data(), nullptr);
    averageValid_ = true;
}

bool ZoomEngine::process(const float* i, const float* q, std::size_t count, float fps, float alpha) {
    if (count == 0) {
        return false;
    }
    if (outI_.size() < count) {
        outI_.resize(count);
        outQ_.resize(count);
    }
    std::size_t h = count;
    if (stages_.empty()) {
        shifter_.process(i, q, outI_.data(), outQ_.data(), count);
    } else {
        std::size_t n = count;
        shifter_.process(i, q, stages_[0].inputI(n), stages_[0].inputQ(n), n);
        for (std::size_t s = 0; s + 1 < stages_.size(); ++s) {
            // Room for the odd case: five samples in can give three out, depending on where the
            // stage's 2:1 phase stood. Each stage writes straight into the next one's input.
            const std::size_t most = n / 2 + 1;
            float* nextI = stages_[s + 1].inputI(most);
            float* nextQ = stages_[s + 1].inputQ(most);
            n = stages_[s].process(n, nextI, nextQ);
        }
        h = stages_.back().process(n, outI_.data(), outQ_.data());
    }
    if (h == 0) {
        return false;
    }
    const double hop = std::max(decimatedRate_ / static_cast<double>(fps), 1.0);
    const std::uint64_t f = static_cast<std::uint64_t>(fftSize_);
    weightAlpha_ = static_cast<double>(alpha);
    bool computed = false;
    std::size_t k = 0;
    // Samples of the settling stages are dropped.
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(settleCountdown_, h));
    settleCountdown_ -= drop;
    k += drop;
    // Until the ring is full, sample by sample.
    while (k < h && fill_ < f) {
        writeRing(k, 1);
        ++k;
        ++fill_;
        const double a = hop_ + 1.0;
        if (a < hop) {
            hop_ = a;
        } else if (fill_ == f) {
            hop_ = a - hop;
            computeFrame();
            computed = true;
        } else {
            // The frame is overdue but the ring is not full, so the hop waits at its limit. With a
            // hop of 100 and N = 256 it stays at 100 until sample 256, which computes the frame
            // and leaves 1 over.
            hop_ = hop;
        }
    }
    // Full ring: runs of samples up to the next frame, copied whole. After m
    // more samples the hop is hop + m, and a frame is due at the first m that
    // takes it to H.
    while (k < h) {
        const double need = std::ceil(hop - hop_);
        // A higher fps can leave hop_ already past the new hop; one sample is still taken so that
        // the loop advances.
        const std::size_t m = need < 1.0 ? 1 : static_cast<std::size_t>(need);
        const std::size_t take = std::min(m, h - k);
        writeRing(k, take);
        k += take;
        if (take == m) {
            // The fraction is carried on: a hop of 12.5 gives frames after 13 and 12 samples in
            // turn.
            hop_ = hop_ + static_cast<double>(m) - hop;
            computeFrame();
            computed = true;
        } else {
            hop_ += static_cast<double>(take);
        }
    }
    return computed;
}

void ZoomEngine::writeRing(std::size_t from, std::size_t count) {
    const std::size_t f = ring_.size();
    std::size_t done = 0;
    while (done < count) {
        const std::size_t at = static_cast<std::size_t>(writeIndex_);
        const std::size_t run = std::min(count - done, f - at);
        for (std::size_t j = 0; j < run; ++j) {
            ring_[at + j] = {outI_[from + done + j], outQ_[from + done + j]};
        }
        done += run;
        // Kept below the ring length here, so the next run can use it as a slot without a modulo.
        writeIndex_ = at + run == f ? 0 : at + run;
    }
}

void ZoomEngine::frameDb(float* out) const {
    const std::size_t f = static_cast<std::size_t>(fftSize_);
    const std::size_t r = static_cast<std::size_t>(halfWidth_);
    // Starts at the negative frequencies at the end of the FFT order and wraps to bin 0, which
    // puts 0 Hz at out[r].
    powerToDb(average_.data(), f, f - r, out, 2 * r);
}

}  // namespace sdrdsp_rx
