#include "sdrdsp/chan/BankChannel.h"

#include "sdrdsp/chan/Smooth235.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

namespace sdrdsp_chan {
namespace {

// Smallest folded response worth an alias entry.
constexpr double kAliasFloor = 1e-5;

// The prototype's response at each of count frequencies (Hz) for taps
// spaced 1 / rate apart, each summed in double with a rotator advanced by one
// complex multiplication per tap. The sums run kLanes frequencies side by
// side, each lane in the plain order, so every value is the one a lone sum
// gives while the loop vectorises.
void responses(const std::vector<float>& taps, const double* hz, std::size_t count, double rateHz,
               std::complex<double>* out) {
    constexpr std::size_t kLanes = 8;
    for (std::size_t first = 0; first < count; first += kLanes) {
        const std::size_t lanes = std::min(kLanes, count - first);
        double stepRe[kLanes], stepIm[kLanes], rotRe[kLanes], rotIm[kLanes], sumRe[kLanes], sumIm[kLanes];
        for (std::size_t l = 0; l < kLanes; ++l) {
            const double angle = -2.0 * std::numbers::pi * hz[first + std::min(l, lanes - 1)] / rateHz;
            stepRe[l] = std::cos(angle);
            stepIm[l] = std::sin(angle);
            rotRe[l] = 1.0;
            rotIm[l] = 0.0;
            sumRe[l] = 0.0;
            sumIm[l] = 0.0;
        }
        for (float tap : taps) {
            const double h = static_cast<double>(tap);
            for (std::size_t l = 0; l < kLanes; ++l) {
                sumRe[l] += h * rotRe[l];
                sumIm[l] += h * rotIm[l];
                const double re = rotRe[l] * stepRe[l] - rotIm[l] * stepIm[l];
                const double im = rotRe[l] * stepIm[l] + rotIm[l] * stepRe[l];
                rotRe[l] = re;
                rotIm[l] = im;
            }
        }
        for (std::size_t l = 0; l < lanes; ++l) out[first + l] = {sumRe[l], sumIm[l]};
    }
}

}  // namespace

BankChannel::BankChannel(BankChannel&& other) noexcept {
    *this = std::move(other);
}

BankChannel& BankChannel::operator=(BankChannel&& other) noexcept {
    if (this != &other) {
        tap_ = std::move(other.tap_);
        delay_ = other.delay_;
        tunedOffset_ = std::exchange(other.tunedOffset_, kNotTuned);
        tunedRate_ = other.tunedRate_;
        valid_ = std::exchange(other.valid_, false);
    }
    return *this;
}

int BankChannel::retune(const FilterBank& bank, int level, double offsetHz) {
    // Written so that an offset that is not a number is refused too.
    if (!(std::fabs(offsetHz) + 0.5 * bank.slotRate() <= 0.5 * bank.bankRate())) {
        return kRefused;
    }
    const double rate = bank.slotRate() / static_cast<double>(1 << std::clamp(level, 0, 8));
    // The tables index the spectrum of a bank of one size: on a bank of
    // another size they would read past its end, so they are rebuilt.
    if (offsetHz == tunedOffset_ && rate == tunedRate_ && valid_ && tap_.size() > 0 &&
        tap_.fftSize() == bank.fftSize()) {
        return kUnchanged;
    }
    if (!build(bank, level, offsetHz)) {
        return kRefused;
    }
    valid_ = true;
    tunedOffset_ = offsetHz;
    tunedRate_ = rate;
    return kRebuilt;
}

void BankChannel::invalidate() {
    valid_ = false;
    tunedOffset_ = kNotTuned;
}

bool BankChannel::build(const FilterBank& bank, int level, double offsetHz) {
    if (!bank.configured() || level < 0 || bank.fftSize() <= 0 || level > bank.levelCount() - 1 ||
        !std::isfinite(offsetHz)) {
        tap_.clear();
        return false;
    }
    const std::int32_t n = bank.fftSize();
    const double rate = bank.slotRate() / static_cast<double>(1 << level);
    const double x = n * rate / bank.inRate();
    const auto m = static_cast<std::int32_t>(std::lround(x));
    if (std::fabs(x - m) > 1e-6 || m % 4 != 0 || !isSmooth235(m)) {
        tap_.clear();
        return false;
    }
    // The tap lays its tables out afresh; it keeps the inverse's set-ups
    // when the size is the one it had.
    const std::vector<float>& prototype = bank.prototypes()[static_cast<std::size_t>(level)];
    delay_ = static_cast<std::int32_t>((bank.decimatedPrototypes()[static_cast<std::size_t>(level)].size() - 1) / 2);
    tap_.layout(bank, m, offsetHz, rate);

    // The prototype runs at twice the output rate.
    const double binHz = bank.inRate() / n;
    const double residual = tap_.residualHz();
    const auto count = static_cast<std::size_t>(m);
    std::vector<double> hz(count);
    std::vector<std::complex<double>> w(count);
    for (std::int32_t i = 0; i < m; ++i) hz[static_cast<std::size_t>(i)] = tap_.binOffset(i) * binHz - residual;
    responses(prototype, hz.data(), count, 2.0 * rate, w.data());
    for (std::int32_t i = 0; i < m; ++i) {
        const std::complex<double> weight = w[static_cast<std::size_t>(i)] / static_cast<double>(n);
        tap_.setWeight(i, weight.real(), weight.imag());
    }
    // Fold the transition band beyond ±M/2 bins onto the channel bins where
    // the inverse of size M would alias it.
    if (n >= 2 * m) {
        for (std::int32_t i = 0; i < m; ++i) {
            const std::int32_t folded = i < m / 2 ? i - m : i;
            hz[static_cast<std::size_t>(i)] = folded * binHz - residual;
        }
        responses(prototype, hz.data(), count, 2.0 * rate, w.data());
        for (std::int32_t i = 0; i < m; ++i) {
            const std::int32_t folded = i < m / 2 ? i - m : i;
            const std::complex<double> alias = w[static_cast<std::size_t>(i)];
            if (std::abs(alias) >= kAliasFloor) {
                const BinPosition source = bank.binPositions()[static_cast<std::size_t>(tap_.bankBin(folded))];
                tap_.addAlias(i, source, alias.real() / n, alias.imag() / n);
            }
        }
    }
    return true;
}

}  // namespace sdrdsp_chan
