// The band scan: a Hann-windowed power spectrum from the channelizer's own
// transforms, accumulated in 50 ms slices until the mean power holds still,
// then every raster channel measured against the noise floor and its
// neighbours.
#include "sdrdsp/fm/BgChannels.h"

#include <algorithm>
#include <cmath>

namespace sdrdsp_fm {

namespace {

// Finds stations by their power alone. After startScan, accumulateSpectrum sums the incoming
// blocks and calls evaluateScan once two successive slices agree in mean power, or too many have
// disagreed. evaluateScan estimates the noise, sums each raster channel, and marks or creates
// candidates, which schedule can then give a decoder at once. The bins must match the
// channelizer's transform size, which startScan takes over into spectrum_.
struct Measured {
    std::int32_t khz;
    double offsetHz;
    double power;
    // Power-weighted mean distance from the channel's own middle; zero when the channel holds no
    // power.
    double centroidHz;
};

// More than 4 dB above the weakest channel within 600 kHz.
constexpr double kContrast = 2.51188643150958;
constexpr double kChannelHalfHz = 80000.0;

}  // namespace

// The sample clock also advances with skipped samples, so a scan falls due even while the worker
// takes none.
bool BgChannels::scanDue() const {
    return applied_.bandEnabled && channelizerReady_ && !scanning_ && sampleClock_ >= nextScanTime_;
}

void BgChannels::startScan() {
    scanning_ = 1;
    spectrum_.assign(static_cast<std::size_t>(std::max(channelizer_.size, 0)), 0.0);
    spectrumBlocks_ = 0;
    unstableCount_ = 0;
    lastMeanPower_ = 0.0;
}

void BgChannels::accumulateSpectrum(const sdrdsp_chan::Channelizer::Block& block) {
    const std::int32_t n = block.size;
    // The sums are kept per bin, so a block of another size cannot be added.
    if (n <= 0 || static_cast<std::size_t>(n) != spectrum_.size()) {
        return;
    }
    const std::complex<float>* x = block.bins;
    for (std::int32_t k = 0; k < n; ++k) {
        // A Hann window in time equals this three-bin sum in frequency. The neighbours wrap at
        // both ends because the spectrum is circular.
        const std::complex<float> prev = x[k == 0 ? n - 1 : k - 1];
        const std::complex<float> next = x[k == n - 1 ? 0 : k + 1];
        spectrum_[static_cast<std::size_t>(k)] += std::norm(0.5f * x[k] - 0.25f * (prev + next));
    }
    ++spectrumBlocks_;
    // Each block brings three quarters of its size in new samples. With 4096 bins at a rate of
    // 2400000 that is 1.28 ms, so a slice closes at block 40, after 51.2 ms.
    if (0.75 * n * spectrumBlocks_ / applied_.rate < 0.05) {
        return;
    }
    double sum = 0.0;
    for (double v : spectrum_) {
        sum += v;
    }
    const double mean = sum / spectrumBlocks_;
    // The first slice has no predecessor and is never steady, so a scan takes at least two.
    const bool steady = lastMeanPower_ > 0.0 && mean > 0.0 && std::fabs(10.0 * std::log10(mean / lastMeanPower_)) < 1.5;
    if (!steady) {
        ++unstableCount_;
    }
    // The first slice counts as unsteady too, so a restless band is evaluated at its eighth slice,
    // after about 0.4 s.
    if (steady || unstableCount_ > 7) {
        evaluateScan();
        schedule();
        return;
    }
    lastMeanPower_ = mean;
    // Each slice starts empty, so the evaluation sees the last slice only.
    std::fill(spectrum_.begin(), spectrum_.end(), 0.0);
    spectrumBlocks_ = 0;
}

void BgChannels::evaluateScan() {
    // These are set ahead of the early returns, so a scan with nothing to measure still ends.
    ++scanCount_;
    scanning_ = 0;
    resultsChanged_ = 1;
    // The period is bounded; a rate that is not (infinite, not a number)
    // must not reach the conversion to a count.
    const double periodSamples = applied_.band.scanPeriodSeconds * applied_.rate;
    nextScanTime_ = sampleClock_ + (periodSamples >= 0.0 && periodSamples < 4.0e18
                                        ? static_cast<std::int64_t>(periodSamples)
                                        : std::int64_t{0});
    const auto n = static_cast<std::int64_t>(spectrum_.size());
    if (n == 0 || spectrumBlocks_ == 0) {
        return;
    }
    const double b = applied_.rate / static_cast<double>(n);
    const double m = maxOffset();
    // Negative bins lie in the upper half: with n = 4096, j = -1 reads bin 4095. The second
    // remainder is needed because % keeps the sign.
    const auto bin = [&](std::int64_t j) { return spectrum_[static_cast<std::size_t>(((j % n) + n) % n)]; };

    std::vector<double> noise;
    for (std::int64_t k = -n / 2; k < n / 2; ++k) {
        const double f = std::fabs(static_cast<double>(k) * b);
        if (f >= 20000.0 && f <= m) {
            noise.push_back(bin(k));
        }
    }
    if (noise.empty()) {
        return;
    }
    const auto at = noise.begin() + static_cast<std::ptrdiff_t>(noise.size() / 5);
    // Takes the 20th percentile, so strong stations do not lift the noise estimate as long as a
    // fifth of the bins hold only noise.
    std::nth_element(noise.begin(), at, noise.end());
    const double percentile = *at;
    // 0.375 is the mean square of the Hann window, divided out together with the block count and
    // transform size.
    const double g = 1.0 / (spectrumBlocks_ * static_cast<double>(n) * static_cast<double>(n) * 0.375);

    std::vector<Measured> channels;
    std::int64_t width = 0;
    const BandPlan& plan = applied_.band;
    for (std::int64_t f = plan.lowKhz; f <= plan.highKhz; f += plan.stepKhz) {
        const double t = 1000.0 * static_cast<double>(f) - applied_.centre;
        // The negated comparison also skips a t that is not a number. The whole channel must fit
        // into the input band, as refreshUsable demands.
        if (!(std::fabs(t) <= m) || channelRate_ / 2.0 + std::fabs(t) > applied_.rate / 2.0) {
            continue;
        }
        // Only bins inside the 160 kHz count: at 585.9375 Hz per bin and t = 0, they run from -136
        // to 136, a width of 273.
        const auto first = static_cast<std::int64_t>(std::ceil((t - kChannelHalfHz) / b));
        const auto last = static_cast<std::int64_t>(std::floor((t + kChannelHalfHz) / b));
        double sum = 0.0;
        double weighted = 0.0;
        for (std::int64_t j = first; j <= last; ++j) {
            const double v = bin(j);
            sum += v;
            weighted += v * (static_cast<double>(j) * b - t);
        }
        width = last - first + 1;
        channels.push_back({static_cast<std::int32_t>(f), t, g * sum, sum > 0.0 ? weighted / sum : 0.0});
    }
    // Scales the noise per bin to a channel's width, so it compares directly with a channel's
    // power.
    const double q = g * percentile * static_cast<double>(width);
    noiseFloorDb_ = q > 0.0 ? static_cast<float>(10.0 * std::log10(q)) : -999.0f;
    const double threshold = std::pow(10.0, plan.thresholdDb / 10.0) * q;

    for (const auto& c : candidates_) {
        if (c->usable) {
            c->inLastScan = 0;
        }
    }
    stationsFound_ = 0;
    // The channels lie in raster order: the ones within 600 kHz of each are a
    // window that moves along with it, so a fine raster costs the window's
    // width per channel, not the whole list.
    std::size_t windowStart = 0;
    std::size_t windowEnd = 0;
    for (const Measured& ch : channels) {
        // Needs no bounds check, since the window's start cannot pass the channel itself.
        while (channels[windowStart].khz < ch.khz - 600) {
            ++windowStart;
        }
        while (windowEnd < channels.size() && channels[windowEnd].khz <= ch.khz + 600) {
            ++windowEnd;
        }
        double weakest = ch.power;
        for (std::size_t k = windowStart; k < windowEnd; ++k) {
            weakest = std::min(weakest, channels[k].power);
        }
        // The centroid test rejects the skirt of a strong neighbour, whose power leans to one
        // side.
        if (!(ch.power > threshold && ch.power > kContrast * weakest && std::fabs(ch.centroidHz) <= 40000.0)) {
            continue;
        }
        ++stationsFound_;
        const double hz = 1000.0 * ch.khz;
        Candidate* c = findCandidate(hz);
        if (c == nullptr) {
            auto fresh = std::make_unique<Candidate>();
            fresh->frequencyHz = hz;
            fresh->offsetHz = ch.offsetHz;
            fresh->usable = 1;
            c = fresh.get();
            candidates_.push_back(std::move(fresh));
        }
        c->found = 1;
        c->inLastScan = c->usable;
        // The lower bound keeps the logarithm away from zero and gives -200 dB at worst.
        c->scanLevelDb = static_cast<float>(10.0 * std::log10(std::max(ch.power, 1e-20)));
    }
    prune();
}

}  // namespace sdrdsp_fm
