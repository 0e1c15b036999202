// The band-activity scan over the averaged spectrum in narrow FM, and the
// tone scan's entry points.
#include "sdrdsp/rx/Receiver.h"

#include "sdrdsp/rx/BandPeaks.h"
#include "sdrdsp/tones/ToneTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sdrdsp_rx {

// Treats the average as a band of bins around the tuner centre, takes its median as the noise
// floor, then makes two uses of it: the signal ratio of the receiver's own channel, and the peaks
// handed to the tone scan.
void Receiver::scanBandActivity() {
    const int n = spectrum_.size();
    // Keeps the inner 80 percent and drops the band edges: 4096 bins give b = 1638 and a band of
    // 3277 entries, with the tuner centre at index b.
    const int b = static_cast<int>(0.4 * n);
    const std::vector<float>& average = spectrum_.average();
    band_.resize(static_cast<std::size_t>(2 * b + 1));
    for (int i = -b; i <= b; ++i) {
        // The average is in transform order, so negative offsets sit at its upper end: with n =
        // 4096, i = -1 reads bin 4095.
        band_[static_cast<std::size_t>(i + b)] = average[static_cast<std::size_t>((n + i) % n)];
    }
    // nth_element reorders what it works on, and findBandPeaks still needs band_ in frequency
    // order, hence the second buffer.
    bandSorted_ = band_;
    const auto middle = bandSorted_.begin() + static_cast<long>(bandSorted_.size() / 2);
    std::nth_element(bandSorted_.begin(), middle, bandSorted_.end());
    // The lower bound keeps the divisions by the floor defined when the spectrum is all zero.
    const double floor = std::max(*middle, 1e-30);
    const double binHz = inputRate_ / n;
    const double now = secondsFed_;

    // The receiver's own channel, whether or not the scan is on.
    const std::int32_t c = toneDetector_.ctcssResult();
    const std::int32_t d = toneDetector_.dcsResult();
    // The two results mark "none" differently: c is a table index, so 0 is a valid tone, while a d
    // of 0 is no code.
    if ((c >= 0 || d > 0) && tunerCentre_ > 0.0 && squelchOpen_) {
        const double noise = n * floor / 1.5 * channelBandwidth_ / inputRate_;
        const double s = channelPower_ / noise;
        const double tone = c >= 0 ? sdrdsp_tones::ctcssTones[static_cast<std::size_t>(c)] : 0.0;
        toneScan_.report(d > 0 ? d : 0, tunerCentre_ + offset_, tone,
                         static_cast<float>(10.0 * std::log10(std::max(s, 1e-20))), now);
    }
    if (!toneScanOn_) {
        return;
    }
    toneScan_.update(findBandPeaks(band_, b, binHz, floor), tunerCentre_, now);
}

int Receiver::setToneScan(int on) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    if (on != 0 && toneScanOn_) {
        return 0;
    }
    // Lowered before planning, so a plan that fails leaves the scan off and the call returns -1.
    toneScanOn_ = false;
    const bool ready = toneScan_.plan(inputRate_);
    if (on == 0) {
        return 0;
    }
    toneScanOn_ = ready;
    return ready ? 0 : -1;
}

int Receiver::clearToneScanResults() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    toneScan_.clearResults();
    return 0;
}

int Receiver::getToneScanResults(ToneResult* out, int max) {
    // A null out is accepted together with a max of 0, which returns 0.
    if (max < 0 || (max > 0 && out == nullptr)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    std::vector<sdrdsp_tones::ToneScan::Result> copy = toneScan_.results();
    std::stable_sort(copy.begin(), copy.end(),
                     [](const auto& a, const auto& b) { return a.frequencyHz < b.frequencyHz; });
    const std::size_t count = std::min(copy.size(), static_cast<std::size_t>(max));
    for (std::size_t k = 0; k < count; ++k) {
        const sdrdsp_tones::ToneScan::Result& r = copy[k];
        ToneResult t;
        std::memset(&t, 0, sizeof(t));
        t.frequency_hz = r.frequencyHz;
        t.tone_hz = r.toneHz;
        t.dcs_code = r.dcsCode;
        t.inverted_equivalent = r.invertedEquivalent;
        // Both times come from the secondsFed_ clock: first seen at 10, last seen at 25 and read
        // at 42 gives since_s = 17 and last_seen_s = 15.
        t.since_s = secondsFed_ - r.lastSeen;
        t.last_seen_s = r.lastSeen - r.since;
        t.level_db = r.levelDb;
        out[k] = t;
    }
    return static_cast<int>(count);
}

}  // namespace sdrdsp_rx
