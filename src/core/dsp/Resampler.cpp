#include "core/dsp/Resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zovizid::dsp {

namespace {

// I0(x) by its power series; stops once a term falls below 1e-17 of the sum.
double besselI0(double x) {
    const double half = x / 2.0;
    double term = half * half;
    double sum = 1.0 + term;
    double factor = half;  // (x/2)^k / k!
    for (int k = 2; k <= 63; ++k) {
        factor = factor * half / k;
        term = factor * factor;
        sum += term;
        if (term < 1e-17 * sum) {
            break;
        }
    }
    return sum;
}

std::int16_t roundSaturate(float v) {
    const float r = std::nearbyint(v);  // default rounding: ties to even
    if (!(r > -32768.0f)) {
        return -32768;
    }
    if (r > 32767.0f) {
        return 32767;
    }
    return static_cast<std::int16_t>(r);
}

}  // namespace

void Resampler::configure(double in, double out) {
    inRate = in;
    outRate = out;
    active = in > 0.0 && out > 0.0 && in != out;
    histI.clear();
    histQ.clear();
    position = 0.0;
    if (!active) {
        return;
    }
    step = in / out;
    buildTable();
    reset();
}

void Resampler::reset() {
    histI.assign(kTaps, 0.0f);
    histQ.assign(kTaps, 0.0f);
    position = 0.0;
}

void Resampler::buildTable() {
    constexpr double kBeta = 7.0;
    constexpr double kHalfSpan = 16.5;  // the window covers 33 samples
    const double g = 2.0 * 0.45 * std::min(inRate, outRate) / inRate;
    const double norm = besselI0(kBeta);
    table.assign(static_cast<std::size_t>(kPhases + 1) * kTaps, 0.0f);
    for (std::uint32_t r = 0; r <= kPhases; ++r) {
        float* row = table.data() + static_cast<std::size_t>(r) * kTaps;
        for (std::uint32_t j = 0; j < kTaps; ++j) {
            const double t = static_cast<double>(j) - 15.5 - static_cast<double>(r) / kPhases;
            const double x = std::numbers::pi * g * t;
            const double sinc = std::fabs(g * t) < 1e-12 ? 1.0 : std::sin(x) / x;
            const double u = t / kHalfSpan;
            const double w = std::fabs(u) >= 1.0 ? 0.0 : besselI0(kBeta * std::sqrt(1.0 - u * u)) / norm;
            row[j] = static_cast<float>(g * sinc * w);
        }
        double sum = 0.0;
        for (std::uint32_t j = 0; j < kTaps; ++j) {
            sum += row[j];
        }
        for (std::uint32_t j = 0; j < kTaps; ++j) {
            row[j] = static_cast<float>(row[j] / sum);
        }
    }
}

std::size_t Resampler::process(const std::int16_t* inI, const std::int16_t* inQ, std::size_t count,
                               std::vector<std::int16_t>& outI, std::vector<std::int16_t>& outQ) {
    if (!active) {
        outI.insert(outI.end(), inI, inI + count);
        outQ.insert(outQ.end(), inQ, inQ + count);
        return count;
    }
    if (workI_.size() < kTaps + count) {
        workI_.resize(kTaps + count);
        workQ_.resize(kTaps + count);
    }
    std::copy_n(histI.begin(), kTaps, workI_.begin());
    std::copy_n(histQ.begin(), kTaps, workQ_.begin());
    for (std::size_t k = 0; k < count; ++k) {
        workI_[kTaps + k] = static_cast<float>(inI[k]);
        workQ_[kTaps + k] = static_cast<float>(inQ[k]);
    }
    std::size_t n = 0;
    float taps[kTaps];
    const double end = static_cast<double>(count);
    while (position <= end) {
        const double whole = std::floor(position);
        const double v = (position - whole) * kPhases;
        const auto r = static_cast<std::uint32_t>(v);
        const auto f = static_cast<float>(v - r);
        const float* row0 = table.data() + static_cast<std::size_t>(r) * kTaps;
        const float* row1 = row0 + kTaps;
        for (std::uint32_t j = 0; j < kTaps; ++j) {
            taps[j] = row0[j] + (row1[j] - row0[j]) * f;
        }
        const auto e = static_cast<std::size_t>(whole);
        const float* xi = workI_.data() + e;
        const float* xq = workQ_.data() + e;
        float yi = 0.0f;
        float yq = 0.0f;
        for (std::uint32_t j = 0; j < kTaps; ++j) {
            yi += xi[j] * taps[j];
            yq += xq[j] * taps[j];
        }
        outI.push_back(roundSaturate(yi));
        outQ.push_back(roundSaturate(yq));
        position += step;
        ++n;
    }
    std::copy_n(workI_.begin() + static_cast<std::ptrdiff_t>(count), kTaps, histI.begin());
    std::copy_n(workQ_.begin() + static_cast<std::ptrdiff_t>(count), kTaps, histQ.begin());
    position -= end;
    return n;
}

}  // namespace zovizid::dsp
