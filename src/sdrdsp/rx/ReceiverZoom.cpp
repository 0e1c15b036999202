// The receiver's zoom settings, publication and readers.
#include "sdrdsp/rx/Receiver.h"

#include <algorithm>
#include <cmath>

namespace sdrdsp_rx {

int Receiver::setZoom(unsigned bins, double centreHz, double spanHz) {
    // NaN has to be refused here: it makes the range comparisons below false and would pass them.
    if (!std::isfinite(centreHz) || !std::isfinite(spanHz)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    // A span of exactly 0 switches the zoom off, whatever bins and centre say.
    if (spanHz == 0.0) {
        if (zoom_.on()) {
            zoom_.switchOff();
            withdrawZoom();
        }
        return 0;
    }
    if (spanHz < 100.0 || spanHz > inputRate_ || std::fabs(centreHz) >= inputRate_ / 2.0 || bins < 64 ||
        bins > 32768) {
        return -1;
    }
    const int requested = static_cast<int>(bins);
    // With span and bins unchanged, a move is made in whole bins: at 10 Hz per bin, 24 Hz rounds
    // to 2 bins, and less than half a bin changes nothing. Moves beyond half the span configure
    // the zoom afresh.
    if (zoom_.on() && spanHz == zoom_.span() && requested == zoom_.requestedBins()) {
        const double binWidth = zoom_.binWidth();
        const long m = std::lround((centreHz - zoom_.centre()) / binWidth);
        if (m == 0) {
            return 0;
        }
        if (std::fabs(static_cast<double>(m) * binWidth) <= spanHz / 2.0) {
            zoom_.shiftByBins(m);
            return 0;
        }
    }
    zoom_.configure(requested, inputRate_, centreHz, spanHz);
    withdrawZoom();
    return 0;
}

// setZoom() calls this with mainMutex_ held, so code that holds outputMutex_ must not then take
// mainMutex_. Zero bins in the cleared info hide the old frame from readers.
void Receiver::withdrawZoom() {
    std::lock_guard<std::mutex> out(outputMutex_);
    zoomNew_ = false;
    zoomInfo_ = ZoomInfo{};
}

void Receiver::runZoom(const float* i, const float* q, std::size_t count) {
    if (zoom_.process(i, q, count, spectrum_.fps, spectrum_.alpha)) {
        publishZoom();
    }
}

// The frame is computed in the staging buffer before outputMutex_ is taken, so readers wait only
// for the swap.
void Receiver::publishZoom() {
    const int bins = 2 * zoom_.halfWidth();
    zoomStaging_.resize(static_cast<std::size_t>(bins));
    zoom_.frameDb(zoomStaging_.data());
    ZoomInfo info{};
    info.centre_offset_hz = zoom_.centre();
    info.span_hz = bins * zoom_.binWidth();
    info.bin_width_hz = zoom_.binWidth();
    info.tuner_centre_hz = tunerCentre_;
    info.decimated_rate_hz = zoom_.decimatedRate();
    info.tag = frameTag_;
    info.bins = bins;
    info.fft_size = zoom_.fftSize();
    std::lock_guard<std::mutex> out(outputMutex_);
    zoomFrame_.swap(zoomStaging_);
    zoomInfo_ = info;
    zoomNew_ = true;
}

int Receiver::zoomReady() {
    std::lock_guard<std::mutex> out(outputMutex_);
    return (zoomNew_ && zoomInfo_.bins > 0) ? 1 : 0;
}

int Receiver::readZoom(float* dst, int capacity, ZoomInfo* info) {
    if (capacity < 0 || (dst == nullptr && capacity > 0)) {
        return -1;
    }
    std::lock_guard<std::mutex> out(outputMutex_);
    // Filled in even when the capacity is too small, so a call with null and 0 learns the bin
    // count and leaves the frame marked as new.
    if (info != nullptr) {
        *info = zoomInfo_;
    }
    const int bins = zoomInfo_.bins;
    if (capacity < bins) {
        return -1;
    }
    if (bins > 0) {
        std::copy(zoomFrame_.begin(), zoomFrame_.begin() + bins, dst);
    }
    // An already read frame is copied again, but the result is then 0.
    const bool wasNew = zoomNew_;
    zoomNew_ = false;
    return wasNew ? bins : 0;
}

int Receiver::zoomBins() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    return zoom_.on() ? 2 * zoom_.halfWidth() : 0;
}

}  // namespace sdrdsp_rx
