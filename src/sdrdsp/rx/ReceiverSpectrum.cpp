// The receiver's spectrum settings, publication and readers.
#include "sdrdsp/rx/Receiver.h"

#include "sdrdsp/rx/PowerDb.h"
#include "sdrdsp/rx/ReceiverApi.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sdrdsp_rx {

namespace {

bool validFftSize(unsigned fft) { return fft >= 256 && fft <= 32768 && (fft & (fft - 1)) == 0; }

bool validFps(float fps) { return fps == 0.0f || (fps >= 1.0f && fps <= 200.0f); }

bool validAlpha(float alpha) { return alpha > 0.0f && alpha <= 1.0f; }

}  // namespace

int Receiver::setSpectrum(unsigned fft, float fps, float alpha) {
    if (!validFftSize(fft) || !validFps(fps) || !validAlpha(alpha)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    const bool switchingOn = spectrum_.fps <= 0.0f && fps > 0.0f;
    spectrum_.fps = fps;
    spectrum_.alpha = alpha;
    if (!switchingOn && static_cast<int>(fft) == spectrum_.size()) {
        return 0;
    }
    detachPublishedSpectrum();
    spectrum_.rebuild(static_cast<int>(fft));
    resetPublishedSpectrum();
    if (switchingOn && zoom_.on()) {
        zoom_.restart();
    }
    return 0;
}

// The frame goes out as the average's powers in the transform's order: the
// reader takes the logarithms of what it reads, in display order, so a
// reader that fits the frame to fewer bins takes only those. The powers are
// read where the frame left them in the spectrum, which folds the next frame
// into its other slot; only a change of the average in place (a shift, a
// rebuild) copies them out first.
void Receiver::publishSpectrum() {
    std::lock_guard<std::mutex> out(outputMutex_);
    publishedSlot_ = spectrum_.averageSlot();
    if (spectrumFrame_.capacity() > 0) {
        std::vector<float>().swap(spectrumFrame_);
    }
    spectrumLength_ = static_cast<std::int32_t>(spectrum_.averageIn(publishedSlot_).size());
    publishedTag_ = frameTag_;
    spectrumNew_ = true;
}

void Receiver::detachPublishedSpectrum() {
    std::lock_guard<std::mutex> out(outputMutex_);
    if (publishedSlot_ >= 0) {
        const std::vector<float>& average = spectrum_.averageIn(publishedSlot_);
        spectrumFrame_.assign(average.begin(), average.end());
        publishedSlot_ = -1;
    }
}

const float* Receiver::publishedSpectrumLocked() const {
    return publishedSlot_ >= 0 ? spectrum_.averageIn(publishedSlot_).data() : spectrumFrame_.data();
}

int Receiver::spectrumReady() {
    std::lock_guard<std::mutex> out(outputMutex_);
    return spectrumNew_ ? 1 : 0;
}

int Receiver::takeSpectrumLocked() {
    readTag_ = publishedTag_;
    const bool wasNew = spectrumNew_;
    spectrumNew_ = false;
    return wasNew ? spectrumLength_ : 0;
}

int Receiver::readSpectrum(float* dst, int capacity) {
    if (dst == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> out(outputMutex_);
    if (capacity < spectrumLength_) {
        return -1;
    }
    const std::size_t n = static_cast<std::size_t>(spectrumLength_);
    powerToDb(publishedSpectrumLocked(), n, n / 2, dst, n);
    return takeSpectrumLocked();
}

int Receiver::readSpectrumFitted(float* dst, int width) {
    if (dst == nullptr || width <= 0) {
        return -1;
    }
    std::lock_guard<std::mutex> out(outputMutex_);
    const std::size_t n = static_cast<std::size_t>(spectrumLength_);
    const std::size_t w = static_cast<std::size_t>(width);
    if (n == 0) {
        return takeSpectrumLocked();
    }
    if (w < n) {
        powerPeaksToDb(publishedSpectrumLocked(), n, n / 2, n, dst, w);
    } else {
        fitStaging_.resize(n);
        powerToDb(publishedSpectrumLocked(), n, n / 2, fitStaging_.data(), n);
        sdrdsp_rx_resample_peaks(fitStaging_.data(), static_cast<int>(n), dst, width);
    }
    return takeSpectrumLocked();
}

int Receiver::spectrumSequence() {
    std::lock_guard<std::mutex> out(outputMutex_);
    return readTag_;
}

int Receiver::spectrumSize() {
    std::lock_guard<std::mutex> out(outputMutex_);
    return spectrumLength_;
}

// Noise power in the channel bandwidth from the median bin power around the
// tuned frequency, for the noise-relative squelch.
void Receiver::updateNoiseEstimate() {
    const int n = spectrum_.size();
    const double binWidth = inputRate_ / n;
    const double bandwidth = channelBandwidth_;
    const long limit = static_cast<long>(std::floor(0.4 * n));
    const long half = static_cast<long>(
        std::floor(std::min(0.4 * n, std::max(8.0, std::max(5.0 * bandwidth, 100000.0) / binWidth))));
    const long centre = std::lround(offset_ / binWidth);
    const std::vector<float>& power = spectrum_.power();
    noiseBins_.clear();
    for (long i = centre - half; i <= centre + half; ++i) {
        if (std::labs(i) <= limit) {
            noiseBins_.push_back(power[static_cast<std::size_t>((i + n) % n)]);
        }
    }
    if (noiseBins_.size() < 8) {
        return;
    }
    const auto middle = noiseBins_.begin() + static_cast<long>(noiseBins_.size() / 2);
    std::nth_element(noiseBins_.begin(), middle, noiseBins_.end());
    const double e = *middle / std::numbers::ln2 * (bandwidth / binWidth) / 1.5;
    if (!(e > 0.0) || !std::isfinite(e)) {
        return;
    }
    if (noisePower_ > 0.0 && spectrum_.fps > 1.0f) {
        noisePower_ += (e - noisePower_) * std::min(1.0 / static_cast<double>(spectrum_.fps), 1.0);
    } else {
        noisePower_ = e;
    }
}

}  // namespace sdrdsp_rx
