/*
 * Converts between sample rates of arbitrary ratio by evaluating a windowed-sinc kernel at
 * fractional input positions. design tabulates the kernel in rows, one per fraction of a sample;
 * process appends input, steps position_ through the history and blends the two nearest rows for
 * each output, then trims what is no longer needed. position_ is an index into history_, so
 * whatever adds or removes samples at the front must shift it by the same amount. setPassband
 * changes the filter in mid-stream with a crossfade, and processIq runs two equal resamplers in
 * one loop.
 */
#include "sdrdsp/blocks/Resampler.h"

#include "sdrdsp/blocks/Dot8.h"
#include "sdrdsp/blocks/KaiserDesign.h"
#include "sdrdsp/blocks/UnitSum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sdrdsp_blocks {

void Resampler::configure(double inRate, double outRate, double passHz, double stopHz, double attenDb) {
    inRate_ = inRate;
    outRate_ = outRate;
    passHz_ = passHz;
    stopHz_ = stopHz;
    attenDb_ = attenDb;
    // Input samples per output: 48000 to 16000 gives 3.
    step_ = inRate / outRate;
    design();
    resetHistory();
}

void Resampler::design() {
    // The lower of the two Nyquist frequencies bounds the stop edge, and the pass edge stays at
    // least 2 % of it below. From 48000 to 16000 with edges 7900 and 9000, stop becomes 8000 and
    // pass 7840. The pass edge is then raised to 1 Hz if it is lower.
    const double half = 0.5 * std::min(inRate_, outRate_);
    const double stop = std::min(half, stopHz_);
    double pass = std::min(stop - 0.02 * half, passHz_);
    pass = std::max(pass, 1.0);
    const int n = kaiserTapCount(attenDb_, (stop - pass) / inRate_);
    // dot8 needs a multiple of 8, and both clamp limits are multiples too.
    int l = (n + 7) / 8 * 8;
    l = std::clamp(l, 8, 1024);
    tapsPerPhase = l;

    const double beta = kaiserBeta(attenDb_);
    const double i0 = besselI0(beta);
    const double fc = (pass + stop) / 2.0 / inRate_;
    const double halfL = l / 2.0;
    // One row more than there are phases, because interpolation in the last phase reads the row
    // after it.
    table_.assign(static_cast<std::size_t>((kPhases + 1) * l), 0.0f);
    std::vector<double> row(static_cast<std::size_t>(l));
    for (int p = 0; p <= kPhases; ++p) {
        for (int j = 0; j < l; ++j) {
            // Distance from the output position to sample j of the window. With 8 taps and
            // fraction 0, j = 3 is at distance 0 and j = 7 at -4, the end of the span.
            const double v = static_cast<double>(p) / kPhases + halfL - 1.0 - j;
            const double s = std::fabs(v) < 1e-12 ? 2.0 * fc
                                                   : std::sin(2.0 * std::numbers::pi * fc * v) / (std::numbers::pi * v);
            const double r = std::fabs(v) / halfL;
            const double w = r < 1.0 ? kaiserWindow(r, beta, i0) : 0.0;  // the kernel ends at its span
            row[static_cast<std::size_t>(j)] = w * s;
        }
        // Rows are scaled separately, so the gain at 0 Hz does not vary with the fraction.
        scaleToSum(row.data(), row.size(), table_.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(l));
    }
}

void Resampler::resetHistory() {
    history_.assign(static_cast<std::size_t>(tapsPerPhase), 0.0f);
    // The lowest position whose window starts at index 0: with 8 taps it is 3 and the window
    // covers 0 to 7. Needs the tap count from design.
    position_ = tapsPerPhase / 2.0 - 1.0;
    crossfadeLeft_ = 0;
    crossfadeLength_ = 0;
    previousTable_.clear();
    previousTaps_ = 0;
}

void Resampler::setPassband(std::uint64_t crossfadeOutputs, double passHz, double stopHz) {
    // Unchanged edges must not restart a crossfade or repeat the costly design.
    if (passHz == passHz_ && stopHz == stopHz_) {
        return;
    }
    previousTable_ = table_;
    previousTaps_ = tapsPerPhase;
    std::vector<float> history = std::move(history_);
    const double position = position_;
    passHz_ = passHz;
    stopHz_ = stopHz;
    design();
    history_ = std::move(history);
    position_ = position;
    // A longer filter reaches further back than the trimmed history. Going from 8 to 16 taps at
    // position 3.5, 4 zeros go in front and the position becomes 7.5.
    const long pad = std::max(previousTaps_, tapsPerPhase) / 2 - 1 - static_cast<long>(std::floor(position_));
    if (pad > 0) {
        history_.insert(history_.begin(), static_cast<std::size_t>(pad), 0.0f);
        position_ += static_cast<double>(pad);
    }
    crossfadeLeft_ = crossfadeOutputs;
    crossfadeLength_ = crossfadeOutputs;
}

float Resampler::outputAt(const std::vector<float>& table, int taps, const float* history, std::size_t e,
                          double position) const {
    const double g = (position - static_cast<double>(e)) * kPhases;
    // Rounding could push the product up to kPhases; the limit keeps the following row inside the
    // table.
    const int ph = std::min(static_cast<int>(g), kPhases - 1);
    const float x = static_cast<float>(g - ph);
    // The window runs from e+1-taps/2 to e+taps/2, so e must be at least taps/2-1. Tables of
    // different lengths stay centred on the same position, which keeps a crossfade free of a time
    // shift.
    const float* window = history + (e + 1 - static_cast<std::size_t>(taps / 2));
    const float* rowA = table.data() + static_cast<std::size_t>(ph) * static_cast<std::size_t>(taps);
    const float a = dot8(window, rowA, taps);
    const float b = dot8(window, rowA + taps, taps);
    return a + (b - a) * x;
}

void Resampler::trimHistory() {
    const std::size_t h = static_cast<std::size_t>(
        (crossfadeLeft_ > 0 ? std::max(tapsPerPhase, previousTaps_) : tapsPerPhase) / 2);
    const double e = std::floor(position_);
    if (e - static_cast<double>(h) >= 0.0) {
        // Leaves the whole part of the position at h-1, the least the next window needs. With a
        // large step the position may lie beyond the stored samples; then all of them go and the
        // remaining distance is counted off against future input.
        const std::size_t m = std::min(history_.size(), static_cast<std::size_t>(e) - h + 1);
        history_.erase(history_.begin(), history_.begin() + static_cast<long>(m));
        position_ -= static_cast<double>(m);
    }
}

std::size_t Resampler::process(const float* in, std::size_t count, std::vector<float>& out) {
    history_.insert(history_.end(), in, in + count);
    // Half of the longer filter while a crossfade runs, so both windows fit. It stays fixed for
    // the call even if the fade ends midway; outputs held back by this follow in the next call.
    const std::size_t h = static_cast<std::size_t>(
        (crossfadeLeft_ > 0 ? std::max(tapsPerPhase, previousTaps_) : tapsPerPhase) / 2);
    std::size_t made = 0;
    for (;;) {
        const std::size_t e = static_cast<std::size_t>(std::floor(position_));
        if (e + h >= history_.size()) {
            break;
        }
        float y = outputAt(table_, tapsPerPhase, history_.data(), e, position_);
        if (crossfadeLeft_ > 0) {
            const float old = outputAt(previousTable_, previousTaps_, history_.data(), e, position_);
            // The old filter's share falls evenly: a crossfade of 3 outputs gives it 3/4, 2/4 and
            // 1/4, and the next output uses the new table alone.
            y = y + (old - y) * static_cast<float>(static_cast<double>(crossfadeLeft_) /
                                                   static_cast<double>(crossfadeLength_ + 1));
            --crossfadeLeft_;
        }
        out.push_back(y);
        ++made;
        position_ += step_;
    }
    trimHistory();
    return made;
}

// Exact comparison is intended, as processIq copies the position across. Equal rates, edges and
// attenuation imply equal tables, so those are not compared; a crossfade rules the joint loop out
// because it reads one table.
bool Resampler::inStepWith(const Resampler& other) const {
    return tapsPerPhase == other.tapsPerPhase && step_ == other.step_ && position_ == other.position_ &&
           history_.size() == other.history_.size() && inRate_ == other.inRate_ && outRate_ == other.outRate_ &&
           passHz_ == other.passHz_ && stopHz_ == other.stopHz_ && attenDb_ == other.attenDb_ &&
           crossfadeLeft_ == 0 && other.crossfadeLeft_ == 0;
}

void Resampler::processIq(Resampler& q, const float* inI, const float* inQ, std::size_t count,
                          std::vector<float>& outI, std::vector<float>& outQ) {
    if (!inStepWith(q)) {
        process(inI, count, outI);
        q.process(inQ, count, outQ);
        return;
    }
    history_.insert(history_.end(), inI, inI + count);
    q.history_.insert(q.history_.end(), inQ, inQ + count);
    const std::size_t h = static_cast<std::size_t>(tapsPerPhase / 2);
    const int taps = tapsPerPhase;
    for (;;) {
        const std::size_t e = static_cast<std::size_t>(std::floor(position_));
        if (e + h >= history_.size()) {
            break;
        }
        const double g = (position_ - static_cast<double>(e)) * kPhases;
        const int ph = std::min(static_cast<int>(g), kPhases - 1);
        const float x = static_cast<float>(g - ph);
        const std::size_t start = e + 1 - h;
        const float* rowA = table_.data() + static_cast<std::size_t>(ph) * static_cast<std::size_t>(taps);
        const float aI = dot8(history_.data() + start, rowA, taps);
        const float bI = dot8(history_.data() + start, rowA + taps, taps);
        const float aQ = dot8(q.history_.data() + start, rowA, taps);
        const float bQ = dot8(q.history_.data() + start, rowA + taps, taps);
        outI.push_back(aI + (bI - aI) * x);
        outQ.push_back(aQ + (bQ - aQ) * x);
        position_ += step_;
    }
    trimHistory();
    // Both histories had equal length before trimming, so the difference is what trimHistory
    // removed here. Removing as much from q and copying the position keeps the pair in step for
    // the next call.
    q.history_.erase(q.history_.begin(), q.history_.begin() + static_cast<long>(q.history_.size() - history_.size()));
    q.position_ = position_;
}

}  // namespace sdrdsp_blocks
