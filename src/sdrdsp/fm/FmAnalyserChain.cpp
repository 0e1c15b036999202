// The analyser's wide chain: decimation chosen by cost, the rational
// resampler to about 384 kHz and the equalised 2:1 multiplex decimator.
#include "sdrdsp/fm/FmAnalyser.h"

#include "sdrdsp/fm/WindowedLowpass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace sdrdsp_fm {
namespace {

constexpr double kTargetRate = 384000.0;
// Decimation keeps offsets up to kPassHz intact and lets aliases fall only outside kGuardHz.
constexpr double kPassHz = 160000.0;
constexpr double kGuardHz = 200000.0;
constexpr double kPi = std::numbers::pi;

// Prime factors in descending order, pairs of 2s combined into 4s.
std::vector<int> stageFactors(int d) {
    std::vector<int> f;
    int twos = 0;
    // Trial division up to the square root; what is left above 1 is itself prime. For 24 the loop
    // finds three 2s and leaves 3, so the result is 4, 3, 2.
    for (int p = 2; d > 1 && p * p <= d; ++p) {
        while (d % p == 0) {
            if (p == 2) {
                ++twos;
            } else {
                f.push_back(p);
            }
            d /= p;
        }
    }
    if (d > 1) {
        if (d == 2) {
            ++twos;
        } else {
            f.push_back(d);
        }
    }
    for (; twos >= 2; twos -= 2) {
        f.push_back(4);
    }
    if (twos == 1) {
        f.push_back(2);
    }
    std::sort(f.rbegin(), f.rend());
    return f;
}

// Estimated filter length for a transition width t given as a fraction of the stage's input rate:
// 5.5 / t, made odd, at least 9. A width of 0.25 gives 22 and so 23 taps. Very narrow, zero or
// negative widths get 55001, which prices that factor out of the choice.
int stageTapCount(double t) {
    if (t < 1e-4) {
        return 55001;
    }
    int taps = static_cast<int>(std::ceil(5.5 / t));
    if (taps % 2 == 0) {
        ++taps;
    }
    return std::max(taps, 9);
}

// The limit 1 is returned near zero, where the quotient would be 0 / 0.
double sincOf(double u) { return std::fabs(u) < 1e-12 ? 1.0 : std::sin(kPi * u) / (kPi * u); }

// Magnitude of the filter's Fourier sum at f cycles per sample.
double responseAt(const std::vector<float>& taps, double f) {
    std::complex<double> sum = 0.0;
    for (std::size_t k = 0; k < taps.size(); ++k) {
        sum += static_cast<double>(taps[k]) * std::polar(1.0, -2 * kPi * f * static_cast<double>(k));
    }
    return std::abs(sum);
}

}  // namespace

FmAnalyser::FmAnalyser() {
    fast_.configure(1024, 128, 12, false);
    fine_.configure(4096, 1024, 25, true);
    pll_.configure(19000.0, kMpxRate, 0.01);
}

void FmAnalyser::setRate(double inputRate) {
    inputRate_ = inputRate;
    built_ = 0;
}

void FmAnalyser::resetIfNeeded() {
    if (built_) {
        reset();
    }
}

// Tries the total decimations that leave between 600 kHz and 1.2 MHz and keeps the one with the
// fewest multiplications per second, resampler included. At 2.4 MHz the candidates 2, 3 and 4 cost
// about 71.1, 58.6 and 58.3 million, so 4 wins. An input already below 1.2 MHz gets no decimation
// stage.
void FmAnalyser::chooseDecimation(double fs, std::vector<int>& best) const {
    const int lo = std::max(1, static_cast<int>(std::ceil(fs / 1200000.0)));
    const int hi = std::max(1, static_cast<int>(std::floor(fs / 600000.0)));
    double bestCost = 0.0;
    bool any = false;
    for (int d = lo; d <= std::max(lo, hi); ++d) {
        const std::vector<int> factors = d == 1 ? std::vector<int>{} : stageFactors(d);
        double rate = fs;
        double cost = 0.0;
        for (int r : factors) {
            const double e = rate / r;
            // A decimating filter computes only the samples it keeps, so its length is multiplied
            // by the output rate e.
            cost += stageTapCount((e - kGuardHz - kPassHz) / rate) * e;
            rate = e;
        }
        // The resampler's share: a 50 kHz transition at this rate sets the taps per output sample,
        // and there are 384000 outputs a second. A higher intermediate rate saves stage taps but
        // costs more here.
        cost += std::ceil(5.5 * rate / 50000.0) * kTargetRate;
        if (!any || cost < bestCost) {
            any = true;
            bestCost = cost;
            best = factors;
        }
    }
}

// Finds the ratio interpolation_ / resamplerDecimation_ that takes r1 to 384 kHz. A whole rate in
// Hz is reduced by the greatest common divisor: 600000 shares 24000 with 384000 and gives exactly
// 16 / 25. The limit of 1024 phases bounds the size of table_.
void FmAnalyser::chooseResampler(double r1) {
    const double u = std::round(r1);
    if (u > 0.0 && std::fabs(r1 - u) < 1e-6) {
        const auto whole = static_cast<long long>(u);
        const long long g = std::gcd(whole, 384000LL);
        if (384000 / g <= 1024) {
            interpolation_ = static_cast<int>(384000 / g);
            resamplerDecimation_ = static_cast<int>(whole / g);
            return;
        }
    }
    double bestError = 1e9;
    interpolation_ = 1;
    resamplerDecimation_ = 1;
    // No exact ratio within 1024 phases: take the closest one, so discriminatorRate_ may differ
    // slightly from 384 kHz. The small margin in the comparison lets the lower interpolation win a
    // tie.
    for (int i = 1; i <= 1024; ++i) {
        const long long v = std::max(1LL, std::llround(i * r1 / kTargetRate));
        const double error = std::fabs(i * r1 / static_cast<double>(v) - kTargetRate);
        if (error < bestError - 1e-9) {
            bestError = error;
            interpolation_ = i;
            resamplerDecimation_ = static_cast<int>(v);
        }
    }
}

void FmAnalyser::designMpxDecimator() {
    // 2:1 with the discriminator's sin(x)/x droop cancelled up to 85 kHz.
    const double fd = discriminatorRate_;
    // The transition runs from 85 kHz to fd / 2 - 85 kHz, the frequency that folds back onto 85
    // kHz after the 2:1 step. At 384 kHz that is 22 kHz wide, giving 57.6, rounded up to 58 and
    // then to 59 taps. The odd length puts the centre c on a tap.
    int n = static_cast<int>(std::ceil(3.3 * fd / (fd / 2 - 170000.0)));
    if (n % 2 == 0) {
        ++n;
    }
    const double c = (n - 1) / 2.0;
    constexpr int kGrid = 2048;
    std::vector<double> desired(kGrid + 1), target(kGrid + 1);
    // The grid spans 0 to fd / 4, half the output rate; above it the wanted response is zero. At
    // 384 kHz the points lie 46.875 Hz apart.
    for (int l = 0; l <= kGrid; ++l) {
        const double f = l * (fd / 4) / kGrid;
        desired[static_cast<std::size_t>(l)] = 1.0 / sincOf(f / fd);
    }
    target = desired;
    std::vector<double> h(static_cast<std::size_t>(n));
    for (int iteration = 0; iteration < 12; ++iteration) {
        for (int k = 0; k < n; ++k) {
            double sum = 0.0;
            for (int l = 0; l <= kGrid; ++l) {
                const double weight = (l == 0 || l == kGrid) ? 0.5 : 1.0;
                // Inverse cosine transform of the target by the trapezoid rule, hence the half
                // weights at both ends. 8192 is four times kGrid because the grid covers a quarter
                // of fd; kGrid and both divisors must change together.
                sum += weight * target[static_cast<std::size_t>(l)] * std::cos(2 * kPi * l * (k - c) / 8192.0);
            }
            const double w = 0.54 - 0.46 * std::cos(2 * kPi * k / (n - 1));
            h[static_cast<std::size_t>(k)] = w * sum / 4096.0;
        }
        for (int l = 0; l <= kGrid; ++l) {
            const double f = l * (fd / 4) / kGrid;
            if (f > 85000.0) {
                break;
            }
            double a = 0.0;
            for (int k = 0; k < n; ++k) {
                a += h[static_cast<std::size_t>(k)] * std::cos(2 * kPi * f * (k - c) / fd);
            }
            // The window smears the response, so the remaining error is added to the target and
            // the filter is designed again. Only points up to 85 kHz are corrected; the target
            // above stays as first set.
            target[static_cast<std::size_t>(l)] += desired[static_cast<std::size_t>(l)] - a;
        }
    }
    mpxTaps_.assign(h.begin(), h.end());
    mpxDecimator_.setTaps(mpxTaps_, 2);
}

void FmAnalyser::build() {
    // Set before the work, so a rate that yields no chain is not tried again until setRate.
    built_ = 1;
    stages_.clear();
    stageTaps_.clear();
    const double fs = inputRate_;
    double rate = fs;
    if (fs > 0.0) {
        std::vector<int> factors;
        chooseDecimation(fs, factors);
        for (int r : factors) {
            if (r == 1) {
                continue;
            }
            const double e = rate / r;
            StageTaps st;
            // The passband ends at 160 kHz and the stopband starts at e - 200 kHz, which folds to
            // 200 kHz at the new rate. The arguments are the midpoint and the width of that gap as
            // fractions of the input rate: for 2.4 MHz to 600 kHz, 280 kHz and 240 kHz become
            // 0.117 and 0.1.
            st.taps = designWindowedLowpass(true, ((e - kGuardHz) + kPassHz) / 2 / rate, ((e - kGuardHz) - kPassHz) / rate);
            st.inputRate = rate;
            stages_.emplace_back();
            stages_.back().init(st.taps, {}, r);
            stageTaps_.push_back(std::move(st));
            rate = e;
        }
    }
    decimatedRate_ = rate;
    if (!(rate > 0.0)) {
        discriminatorRate_ = 0.0;
        return;
    }
    chooseResampler(rate);
    discriminatorRate_ = interpolation_ * rate / resamplerDecimation_;
    const double upRate = interpolation_ * rate;
    prototype_ = designWindowedLowpass(true, 175000.0 / upRate, 50000.0 / upRate);
    const int l = interpolation_;
    // Rounded up, so the zero-padded prototype fills l rows of equal length.
    tapsPerPhase_ = static_cast<int>((prototype_.size() + static_cast<std::size_t>(l) - 1) / static_cast<std::size_t>(l));
    const int p = tapsPerPhase_;
    std::vector<float> padded(prototype_);
    padded.resize(static_cast<std::size_t>(l * p), 0.0f);
    table_.assign(static_cast<std::size_t>(l * p), 0.0f);
    for (int j = 0; j < l; ++j) {
        for (int k = 0; k < p; ++k) {
            // Row j holds the prototype's taps j, j + l, j + 2l and so on, reversed so that
            // resample can run forward through its history. The factor l makes up for the l - 1
            // zeros that upsampling puts between inputs.
            table_[static_cast<std::size_t>(j * p + (p - 1 - k))] = padded[static_cast<std::size_t>(k * l + j)] * static_cast<float>(l);
        }
    }
    // The divisor is 2π · 75000, so an output of 1.0 means 75 kHz deviation. At 384 kHz that
    // deviation turns the phase by 1.227 rad per sample, and the scale is 0.815.
    scale_ = static_cast<float>(discriminatorRate_ / 471238.89803846896);
    dcBlocker_.configure(discriminatorRate_, 1.0);
    designMpxDecimator();
    rds_.configure(kMpxRate);
    noise17_.configure(kMpxRate, 17000.0);
    ripple_.configure(discriminatorRate_);
    // Must come last, since reset sizes the history from tapsPerPhase_ and configures the ripple
    // meter with the new rate.
    reset();
}

void FmAnalyser::process(const float* i, const float* q, std::size_t n) {
    if (n == 0 || !(inputRate_ > 0.0)) {
        return;
    }
    if (!built_) {
        build();
    }
    if (!(discriminatorRate_ > 0.0)) {
        return;
    }
    const float* ci = i;
    const float* cq = q;
    // Stages run in place of each other's buffers: the first reads the caller's samples, and the
    // parity of s keeps a stage's input and output apart.
    for (std::size_t s = 0; s < stages_.size(); ++s) {
        std::vector<float>& oi = workI_[s % 2];
        std::vector<float>& oq = workQ_[s % 2];
        const std::size_t need = n / static_cast<std::size_t>(stages_[s].decimation()) + 2;
        if (oi.size() < need) {
            oi.resize(need);
            oq.resize(need);
        }
        n = stages_[s].process(ci, cq, n, oi.data(), oq.data());
        ci = oi.data();
        cq = oq.data();
    }
    resample(ci, cq, n);
    std::size_t at = 0;
    // Only whole steps are analysed. With 10000 samples waiting, two steps use 7680 and the
    // remaining 2320 move to the front for the next call.
    while (waiting_ - static_cast<std::int64_t>(at) >= static_cast<std::int64_t>(kStep)) {
        analyseStep(stepI_.data() + at, stepQ_.data() + at, kStep);
        at += kStep;
    }
    if (at > 0) {
        const std::size_t rest = static_cast<std::size_t>(waiting_) - at;
        std::memmove(stepI_.data(), stepI_.data() + at, rest * sizeof(float));
        std::memmove(stepQ_.data(), stepQ_.data() + at, rest * sizeof(float));
        waiting_ = static_cast<std::int64_t>(rest);
    }
}

void FmAnalyser::resample(const float* i, const float* q, std::size_t n) {
    // The last tapsPerPhase_ - 1 inputs of the previous block go in front, so filtering runs on
    // across block borders.
    const auto keep = static_cast<std::size_t>(tapsPerPhase_ - 1);
    historyI_.resize(keep);
    historyQ_.resize(keep);
    historyI_.insert(historyI_.end(), i, i + n);
    historyQ_.insert(historyQ_.end(), q, q + n);
    const std::size_t need = static_cast<std::size_t>(waiting_) +
                             n * static_cast<std::size_t>(interpolation_) / static_cast<std::size_t>(resamplerDecimation_) + 2;
    if (stepI_.size() < need) {
        stepI_.resize(need + 3840);
        stepQ_.resize(need + 3840);
    }
    const auto l = static_cast<std::int64_t>(interpolation_);
    const int p = tapsPerPhase_;
    // The quotient by l picks the input sample and the remainder picks the table row. With 16 / 25
    // the positions 0, 25, 50 give input 0 row 0, input 1 row 9, input 3 row 2.
    while (accumulator_ / l < static_cast<std::int64_t>(n)) {
        const auto o = static_cast<std::size_t>(accumulator_ / l);
        const auto j = static_cast<std::size_t>(accumulator_ % l);
        const float* t = table_.data() + j * static_cast<std::size_t>(p);
        const float* hi = historyI_.data() + o;
        const float* hq = historyQ_.data() + o;
        float si = 0.0f, sq = 0.0f;
        for (int k = 0; k < p; ++k) {
            si += hi[k] * t[k];
            sq += hq[k] * t[k];
        }
        if (static_cast<std::size_t>(waiting_) >= stepI_.size()) {
            stepI_.resize(stepI_.size() + 3842);
            stepQ_.resize(stepQ_.size() + 3842);
        }
        stepI_[static_cast<std::size_t>(waiting_)] = si;
        stepQ_[static_cast<std::size_t>(waiting_)] = sq;
        ++waiting_;
        accumulator_ += resamplerDecimation_;
    }
    // Makes the position relative to the next block. It cannot go negative, because the loop ends
    // only once the position has reached n · l.
    accumulator_ -= static_cast<std::int64_t>(n) * l;
    historyI_.erase(historyI_.begin(), historyI_.end() - static_cast<long>(keep));
    historyQ_.erase(historyQ_.begin(), historyQ_.end() - static_cast<long>(keep));
}

double FmAnalyser::chainResponse(double hz) const {
    double r = 1.0;
    for (const StageTaps& s : stageTaps_) {
        r *= responseAt(s.taps, hz / s.inputRate);
    }
    if (!prototype_.empty() && decimatedRate_ > 0.0) {
        // The prototype runs at the upsampled rate and is taken without the factor l that table_
        // carries. Before the first build both parts are skipped and the result is 1.
        r *= responseAt(prototype_, hz / (interpolation_ * decimatedRate_));
    }
    return r;
}

double FmAnalyser::mpxFilterResponse(double hz) const {
    if (mpxTaps_.empty() || !(discriminatorRate_ > 0.0)) {
        return 0.0;
    }
    const double u = hz / discriminatorRate_;
    return responseAt(mpxTaps_, u) * sincOf(u);
}

}  // namespace sdrdsp_fm
