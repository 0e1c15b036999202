// Measuring what the receiver engine hands out: reading its audio rings and
// fitting a tone to the result.
#pragma once

#include "sdrdsp/rx/ReceiverApi.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace rx_test {

inline sdrdsp_rx_stats stats(sdrdsp_rx_engine* rx) {
    sdrdsp_rx_stats s{};
    sdrdsp_rx_get_stats(rx, &s);
    return s;
}

struct Stereo {
    std::vector<float> left, right;
};

inline Stereo readStereo(sdrdsp_rx_engine* rx) {
    const int n = sdrdsp_rx_audio_available(rx);
    std::vector<float> frames(2 * static_cast<std::size_t>(n));
    const int got = sdrdsp_rx_read_audio_stereo_f32(rx, frames.data(), n);
    Stereo s;
    for (int k = 0; k < got; ++k) {
        s.left.push_back(frames[2 * static_cast<std::size_t>(k)]);
        s.right.push_back(frames[2 * static_cast<std::size_t>(k) + 1]);
    }
    return s;
}

// Feeds a complex baseband signal given per sample by fn(k) in chunks.
template <typename Fn>
void feedSignal(sdrdsp_rx_engine* rx, std::size_t count, Fn fn, std::size_t first = 0) {
    std::vector<float> chunk;
    const std::size_t step = 65536;
    for (std::size_t at = 0; at < count; at += step) {
        const std::size_t n = std::min(step, count - at);
        chunk.resize(2 * n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::complex<double> z = fn(first + at + k);
            chunk[2 * k] = static_cast<float>(z.real());
            chunk[2 * k + 1] = static_cast<float>(z.imag());
        }
        sdrdsp_rx_feed_cf32(rx, chunk.data(), static_cast<int>(n));
    }
}

struct ToneFit {
    double hz = 0.0;
    double amplitude = 0.0;
    double snrDb = -200.0;  // the tone against everything else
};

// Least-squares fit of one tone near `guessHz` (searched ±5 Hz) to x at
// `rate`: amplitude, frequency, and the power of the tone over the residual.
inline ToneFit fitTone(const std::vector<float>& x, double guessHz, double rate = 48000.0) {
    const std::size_t n = x.size();
    auto project = [&](double hz, double& a, double& b, double& c) {
        // Solve for a·cos + b·sin + c by the normal equations (3×3).
        double m[3][4] = {};
        for (std::size_t k = 0; k < n; ++k) {
            const double ph = 2.0 * std::numbers::pi * hz * static_cast<double>(k) / rate;
            const double v[3] = {std::cos(ph), std::sin(ph), 1.0};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    m[i][j] += v[i] * v[j];
                }
                m[i][3] += v[i] * x[k];
            }
        }
        for (int i = 0; i < 3; ++i) {
            for (int r = 0; r < 3; ++r) {
                if (r != i) {
                    const double f = m[r][i] / m[i][i];
                    for (int j = 0; j < 4; ++j) {
                        m[r][j] -= f * m[i][j];
                    }
                }
            }
        }
        a = m[0][3] / m[0][0];
        b = m[1][3] / m[1][1];
        c = m[2][3] / m[2][2];
    };
    auto residual = [&](double hz, double a, double b, double c) {
        double r = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double ph = 2.0 * std::numbers::pi * hz * static_cast<double>(k) / rate;
            const double e = x[k] - (a * std::cos(ph) + b * std::sin(ph) + c);
            r += e * e;
        }
        return r;
    };
    ToneFit best;
    double bestResidual = 1e300;
    for (double step : {0.25, 0.01}) {
        const double centre = best.hz > 0.0 ? best.hz : guessHz;
        const double span = step > 0.1 ? 5.0 : 0.3;
        for (double hz = centre - span; hz <= centre + span; hz += step) {
            double a = 0.0, b = 0.0, c = 0.0;
            project(hz, a, b, c);
            const double r = residual(hz, a, b, c);
            if (r < bestResidual) {
                bestResidual = r;
                best.hz = hz;
                best.amplitude = std::hypot(a, b);
                const double tone = best.amplitude * best.amplitude / 2.0 * static_cast<double>(n);
                best.snrDb = 10.0 * std::log10(tone / std::max(r, 1e-30));
            }
        }
    }
    return best;
}

// The tail of a vector from index `from`, at most `count` long.
inline std::vector<float> slice(const std::vector<float>& v, std::size_t from, std::size_t count) {
    if (from >= v.size()) {
        return {};
    }
    return std::vector<float>(v.begin() + static_cast<long>(from),
                              v.begin() + static_cast<long>(std::min(v.size(), from + count)));
}

}  // namespace rx_test
