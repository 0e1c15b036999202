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

// The prototype's response at f Hz for taps spaced 1 / rate apart, summed in
// double with a rotator.
std::complex<double> response(const std::vector<float>& taps, double hz, double rateHz) {
    const double angle = -2.0 * std::numbers::pi * hz / rateHz;
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    std::complex<double> rot(1.0, 0.0);
    std::complex<double> sum(0.0, 0.0);
    for (float h : taps) {
        sum += static_cast<double>(h) * rot;
        rot *= step;
    }
    return sum;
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
    tap_.clear();
    if (!bank.configured() || level < 0 || bank.fftSize() <= 0 || level > bank.levelCount() - 1 ||
        !std::isfinite(offsetHz)) {
        return false;
    }
    const std::int32_t n = bank.fftSize();
    const double rate = bank.slotRate() / static_cast<double>(1 << level);
    const double x = n * rate / bank.inRate();
    const auto m = static_cast<std::int32_t>(std::lround(x));
    if (std::fabs(x - m) > 1e-6 || m % 4 != 0 || !isSmooth235(m)) {
        return false;
    }
    const std::vector<float>& prototype = bank.prototypes()[static_cast<std::size_t>(level)];
    delay_ = static_cast<std::int32_t>((bank.decimatedPrototypes()[static_cast<std::size_t>(level)].size() - 1) / 2);
    tap_.layout(bank, m, offsetHz, rate);

    // The prototype runs at twice the output rate.
    const double binHz = bank.inRate() / n;
    const double residual = tap_.residualHz();
    for (std::int32_t i = 0; i < m; ++i) {
        const std::int32_t j = tap_.binOffset(i);
        const std::complex<double> w = response(prototype, j * binHz - residual, 2.0 * rate) / static_cast<double>(n);
        tap_.setWeight(i, w.real(), w.imag());
    }
    // Fold the transition band beyond ±M/2 bins onto the channel bins where
    // the inverse of size M would alias it.
    if (n >= 2 * m) {
        for (std::int32_t i = 0; i < m; ++i) {
            const std::int32_t folded = i < m / 2 ? i - m : i;
            const std::complex<double> w = response(prototype, folded * binHz - residual, 2.0 * rate);
            if (std::abs(w) >= kAliasFloor) {
                const BinPosition source = bank.binPositions()[static_cast<std::size_t>(tap_.bankBin(folded))];
                tap_.addAlias(i, source, w.real() / n, w.imag() / n);
            }
        }
    }
    return true;
}

}  // namespace sdrdsp_chan
