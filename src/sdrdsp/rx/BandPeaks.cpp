/*
 * Picks local maxima that stand clear of the noise floor as candidates. A candidate's frequency is
 * a power-weighted mean taken repeatedly around its own last result, while its power stays that of
 * the peak bin. The candidates are then sorted by power and chosen greedily, so a strong carrier
 * claims its surroundings before weaker ones are looked at.
 */
#include "sdrdsp/rx/BandPeaks.h"

#include <algorithm>
#include <cmath>

namespace sdrdsp_rx {

namespace {

constexpr double kPeakWindowHz = 3000.0;
constexpr double kRefineHz = 4000.0;
constexpr double kPeakSpacingHz = 8000.0;
constexpr std::size_t kMaxPeaks = 8;

}  // namespace

std::vector<sdrdsp_tones::ToneScan::Carrier> findBandPeaks(const std::vector<double>& band, int b, double binHz,
                                                           double floor) {
    const int w = std::max(1, static_cast<int>(std::ceil(kPeakWindowHz / binHz)));
    const int r = std::max(1, static_cast<int>(std::ceil(kRefineHz / binHz)));
    struct Peak {
        double hz;
        double power;
    };
    std::vector<Peak> peaks;
    if (static_cast<int>(band.size()) > 2 * w) {
        // Centres stay w bins away from both ends, which keeps k - w and k + w within 0..2b.
        for (int k = w; k <= 2 * b - w; ++k) {
            const double p = band[static_cast<std::size_t>(k)];
            // The strict rise from the left makes a flat top count once: of 5, 9, 9, 5 only the
            // first 9 goes on.
            if (p < 10.0 * floor || !(band[static_cast<std::size_t>(k - 1)] < p)) {
                continue;
            }
            bool highest = true;
            for (int j = k - w; j <= k + w && highest; ++j) {
                highest = band[static_cast<std::size_t>(j)] <= p;
            }
            if (!highest) {
                continue;
            }
            double hz = (k - b) * binHz;
            // Each pass centres the window on the last result, so it moves towards the centre of
            // power; bins under twice the floor are left out to keep noise from dragging the mean.
            for (int pass = 0; pass < 3; ++pass) {
                const double d = hz / binHz + b;
                const int lo = std::max(0, static_cast<int>(std::floor(d)) - r);
                const int hi = std::min(2 * b, static_cast<int>(std::ceil(d)) + r);
                double sum = 0.0;
                double moment = 0.0;
                for (int j = lo; j <= hi; ++j) {
                    const double pj = band[static_cast<std::size_t>(j)];
                    if (pj >= 2.0 * floor && std::fabs(j - d) <= r) {
                        sum += pj;
                        moment += pj * (j - b) * binHz;
                    }
                }
                if (sum > 0.0) {
                    hz = moment / sum;
                }
            }
            peaks.push_back({hz, p});
        }
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& c) { return a.power > c.power; });
    std::vector<sdrdsp_tones::ToneScan::Carrier> chosen;
    for (const Peak& p : peaks) {
        if (chosen.size() == kMaxPeaks) {
            break;
        }
        const bool near = std::any_of(chosen.begin(), chosen.end(), [&p](const sdrdsp_tones::ToneScan::Carrier& c) {
            return std::fabs(c.offsetHz - p.hz) < kPeakSpacingHz;
        });
        if (!near) {
            // A power of 100 times the floor gives 20 dB.
            chosen.push_back({p.hz, static_cast<float>(10.0 * std::log10(std::max(p.power / floor, 1e-20)))});
        }
    }
    return chosen;
}

}  // namespace sdrdsp_rx
