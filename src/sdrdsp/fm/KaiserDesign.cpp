/*
 * Designs low-pass FIR filters by the Kaiser window method, with cutoff and transition as
 * fractions of the sample rate. The tap count follows from attenuation and transition; the design
 * then weights a sinc with the window, whose shape comes from the Bessel series. Nothing is kept
 * between calls.
 */
#include "sdrdsp/fm/KaiserDesign.h"

#include "sdrdsp/chan/KaiserLowpass.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_fm {

// Each term is the previous one times q / i², so no factorial is formed: x = 2 gives q = 1 and 1 +
// 1 + 1/4 + 1/36 and so on.
double besselI0(double x) {
    const double q = x * x / 4.0;
    double sum = 1.0 + q;
    double term = q;
    if (term < 1e-17 * sum) {
        return sum;
    }
    for (int i = 2; i <= 63; ++i) {
        term = term * q / (static_cast<double>(i) * i);
        sum += term;
        if (term < 1e-17 * sum) {
            break;
        }
    }
    return sum;
}

// Same formula as the filter bank's; the Bessel series above differs (a finer
// stopping rule), so only the window parameter is shared.
double kaiserBeta(double attenuationDb) { return sdrdsp_chan::kaiserBeta(attenuationDb); }

int kaiserTapCount(double attenuationDb, double transition) {
    const double d = transition > 1e-6 ? 14.357 * transition : 14.357 * 1e-6;
    int n = static_cast<int>(std::ceil((attenuationDb - 7.95) / d + 1.0));
    if (n < 5) {
        n = 5;
    }
    // An odd count puts one tap exactly at the centre: 60 dB over 0.05 gives 73.5, rounded up to
    // 74, then 75.
    return n | 1;
}

std::vector<float> designKaiserLowpass(int n, double cutoff, double attenuationDb) {
    if (n <= 0) {
        return {};
    }
    const double beta = kaiserBeta(attenuationDb);
    const double i0 = besselI0(beta);
    const double m = (n - 1) / 2.0;
    std::vector<double> taps(static_cast<std::size_t>(n));
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
        const double t = j - m;
        const double ideal =
            (t == 0.0) ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
        double w = 1.0;
        if (m != 0.0) {
            const double u = 1.0 - (t / m) * (t / m);
            w = (u > 0.0) ? besselI0(beta * std::sqrt(u)) / i0 : 1.0 / i0;
        }
        taps[static_cast<std::size_t>(j)] = w * ideal;
        sum += w * ideal;
    }
    std::vector<float> out(taps.size());
    for (std::size_t j = 0; j < taps.size(); ++j) {
        // Dividing by the sum makes the gain at zero frequency 1.
        out[j] = static_cast<float>(taps[j] / sum);
    }
    return out;
}

}  // namespace sdrdsp_fm
