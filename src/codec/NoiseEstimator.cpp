/*
 * Collects output frames in a 1024-frame ring and, once per interval, turns them into an averaged
 * power spectrum and a noise floor. A feed passes through feedValues, which writes the ring and
 * calls update; update windows the ring, runs transform and takes the lowest plausible level from
 * several statistics. The ring position, frame count and averaged spectrum persist between feeds,
 * so one estimator serves one stream.
 */
#include "codec/NoiseEstimator.h"

#include <algorithm>
#include <cmath>

namespace iqpush {

namespace {

// A rise of more than 1.5 dB over three groups ends the flat region.
constexpr double kRise = 1.4125375446227544;
constexpr int kGroups = 102;

}  // namespace

NoiseEstimator::NoiseEstimator(double outputRate) {
    // A tenth of a second in frames: 4800 at 48 kHz.
    const auto iv = static_cast<int64_t>(outputRate * 100.0 / 1000.0);
    interval = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(iv, INT32_MAX)));
    windowPower = 0.0;
    for (int i = 0; i < kSize; ++i) {
        window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kSize);
        windowPower += window[static_cast<size_t>(i)] * window[static_cast<size_t>(i)];
        int r = 0;
        for (int b = 0; b < 10; ++b) {
            // Reverses the ten index bits, as 1024 = 2^10: 1 becomes 512, and 6 becomes 384.
            r |= ((i >> b) & 1) << (9 - b);
        }
        bitReverse[static_cast<size_t>(i)] = r;
    }
    for (int k = 0; k < kSize / 2; ++k) {
        cosTable[static_cast<size_t>(k)] = std::cos(-2.0 * M_PI * k / kSize);
        sinTable[static_cast<size_t>(k)] = std::sin(-2.0 * M_PI * k / kSize);
    }
}

// With 1024 or more frames still to come before the update, this packet would be overwritten in
// the ring, so it can be skipped. At an interval of 4800, packets ending at frame 3777 or later
// are read.
bool NoiseEstimator::feedReads(int frames) const {
    const int64_t t = static_cast<int64_t>(count) + frames;
    return interval <= kSize || t >= static_cast<int64_t>(interval) - (kSize - 1);
}

void NoiseEstimator::countFrames(int frames) {
    count += frames;
}

template <typename T>
void NoiseEstimator::feedValues(const T* values, int frames) {
    const int64_t t = static_cast<int64_t>(count) + frames;
    if (feedReads(frames)) {
        // Earlier frames of a long packet would be overwritten within this same loop.
        const int first = frames > kSize ? frames - kSize : 0;
        for (int f = first; f < frames; ++f) {
            ringI[static_cast<size_t>(index)] = values[2 * f];
            ringQ[static_cast<size_t>(index)] = values[2 * f + 1];
            if (++index == kSize) {
                index = 0;
                full = true;
            }
        }
    }
    if (t < interval) {
        count = static_cast<int32_t>(t);
    } else {
        // Frames beyond the interval are not carried over: the next one starts at the end of this
        // packet.
        count = 0;
        update();
    }
}

void NoiseEstimator::feed(const int16_t* values, int frames) {
    feedValues(values, frames);
}

void NoiseEstimator::feed(const int32_t* values, int frames) {
    feedValues(values, frames);
}

// In-place radix-2 FFT. It expects re and im in bit-reversed order, as update stores them, and
// leaves the bins in natural order.
void NoiseEstimator::transform() {
    for (int size = 2; size <= kSize; size *= 2) {
        const int halfSize = size / 2;
        const int tableStep = kSize / size;
        for (int start = 0; start < kSize; start += size) {
            for (int k = 0; k < halfSize; ++k) {
                const auto a = static_cast<size_t>(start + k);
                const auto b = a + static_cast<size_t>(halfSize);
                const double wr = cosTable[static_cast<size_t>(k * tableStep)];
                const double wi = sinTable[static_cast<size_t>(k * tableStep)];
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

// Sums 102 groups of 8 bins, from bin -408 to 407 with group 51 starting at DC, then takes a low
// rank from the part between the band's sloping edges.
double NoiseEstimator::flatRegionFloor() const {
    std::array<double, kGroups> g{};
    for (int q = 0; q < kGroups; ++q) {
        double s = 0.0;
        for (int i = 0; i < 8; ++i) {
            s += spectrum[static_cast<size_t>((616 + 8 * q + i) % kSize)];
        }
        g[static_cast<size_t>(q)] = s;
    }
    // Walks inwards from each edge until the level three groups further in is no longer a steep
    // rise. If neither search succeeds, group 51 alone remains, so the region is never empty.
    int lo = 51;
    for (int i = 0; i <= 50; ++i) {
        if (g[static_cast<size_t>(i + 3)] <= kRise * g[static_cast<size_t>(i)]) {
            lo = i;
            break;
        }
    }
    int hi = 51;
    for (int j = 101; j > 51; --j) {
        if (g[static_cast<size_t>(j - 3)] <= kRise * g[static_cast<size_t>(j)]) {
            hi = j;
            break;
        }
    }
    // Skips the lowest tenth: over all 102 groups the rank is 10, the eleventh smallest.
    const int q = lo + (hi - lo + 1) / 10;
    std::array<double, kGroups> region{};
    std::copy(g.begin() + lo, g.begin() + hi + 1, region.begin());
    const auto rank = region.begin() + (q - lo);
    std::nth_element(region.begin(), rank, region.begin() + (hi - lo + 1));
    return *rank * 0.125;
}

void NoiseEstimator::update() {
    if (!full) {
        return;
    }
    for (int i = 0; i < kSize; ++i) {
        // Once the ring is full, index points at the oldest frame, so the window is applied in
        // time order.
        const auto j = static_cast<size_t>((index + i) % kSize);
        const auto r = static_cast<size_t>(bitReverse[static_cast<size_t>(i)]);
        re[r] = ringI[j] * window[static_cast<size_t>(i)];
        im[r] = ringQ[j] * window[static_cast<size_t>(i)];
    }
    transform();
    for (int k = 0; k < kSize; ++k) {
        const auto at = static_cast<size_t>(k);
        const double p = re[at] * re[at] + im[at] * im[at];
        // The first spectrum is taken whole, so the average does not have to climb from zero.
        spectrum[at] = averaged ? spectrum[at] + 0.1 * (p - spectrum[at]) : p;
    }
    averaged = true;

    sorted = spectrum;
    std::nth_element(sorted.begin(), sorted.begin() + 512, sorted.end());
    const double median = sorted[512];
    // The first selection left the 512 smallest bins in front, so the 10th percentile can be
    // sought there alone.
    std::nth_element(sorted.begin(), sorted.begin() + 102, sorted.begin() + 512);
    const double p10 = sorted[102];
    // Caps the floor at 20 dB above the 10th percentile and at the median, for bands where the
    // flat region is mostly signal.
    const double limit = p10 > 0.0 ? std::min(100.0 * p10, median) : median;

    const double c = std::min(flatRegionFloor(), limit);

    groups.clear();
    if (edge > 0.0) {
        int e = static_cast<int>(edge * kSize);
        e -= e % 4;
        for (int o = -e; o <= e - 4; o += 4) {
            if (o >= -8 && o <= 4) {
                continue;  // the 16 bins around DC
            }
            double s = 0.0;
            for (int i = 0; i < 4; ++i) {
                s += spectrum[static_cast<size_t>(((o + i) % kSize + kSize) % kSize)];
            }
            groups.push_back(s / 4.0);
        }
        if (groups.size() > 3) {
            // The second-lowest group is used, so one stray low group cannot set the floor. It
            // replaces c only when more than 10 dB below it.
            std::nth_element(groups.begin(), groups.begin() + 1, groups.end());
            const double u = groups[1];
            if (u > 0.0 && u < 0.1 * c) {
                noiseFloor = u / windowPower;
                return;
            }
        }
    }
    // With c at zero the previous floor stands.
    if (c > 0.0) {
        noiseFloor = c / windowPower;
    }
}

}  // namespace iqpush
