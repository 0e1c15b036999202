#include "sdrdsp/chan/BankTap.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace sdrdsp_chan {

BankTap::BankTap(BankTap&& other) noexcept {
    *this = std::move(other);
}

BankTap& BankTap::operator=(BankTap&& other) noexcept {
    if (this != &other) {
        fftSize_ = other.fftSize_;
        size_ = std::exchange(other.size_, 0);
        hop_ = other.hop_;
        centreBin_ = other.centreBin_;
        bins_ = std::move(other.bins_);
        aliases_ = std::move(other.aliases_);
        lanes_ = std::move(other.lanes_);
        ownInverse_ = std::move(other.ownInverse_);
        inverse_ = std::move(other.inverse_);
        binsIn_ = std::move(other.binsIn_);
        timeOut_ = std::move(other.timeOut_);
        scratch_ = std::move(other.scratch_);
        residualHz_ = other.residualHz_;
        phase_ = other.phase_;
        outRateHz_ = other.outRateHz_;
        stepRe_ = other.stepRe_;
        stepIm_ = other.stepIm_;
        usePffft_ = other.usePffft_;
    }
    return *this;
}

void BankTap::clear() {
    size_ = 0;
    ownInverse_.release();
}

std::int32_t BankTap::bankBin(std::int32_t j) const {
    const std::int64_t n = fftSize_;
    std::int64_t k = (static_cast<std::int64_t>(centreBin_) + j) % n;
    if (k < 0) {
        k += n;
    }
    return static_cast<std::int32_t>(k);
}

void BankTap::layout(const FilterBank& bank, std::int32_t size, double offsetHz, double outRateHz) {
    // A retune at the same size keeps the inverse's set-ups: they depend on
    // the size alone.
    const bool samePlans = size == size_ && size > 0 && inverse_.size() == size &&
                           (usePffft_ ? ownInverse_.size() == size : !ownInverse_.ready());
    if (!samePlans) {
        clear();
    }
    fftSize_ = bank.fftSize();
    size_ = size;
    hop_ = fftSize_ - fftSize_ / 4;
    const double binHz = bank.inRate() / fftSize_;
    centreBin_ = static_cast<std::int32_t>(std::lround(offsetHz / binHz));
    residualHz_ = offsetHz - centreBin_ * binHz;
    outRateHz_ = outRateHz;
    // The rotator's step per output sample, the same for every block.
    const double step = residualHz_ / outRateHz_;
    stepRe_ = std::cos(-2.0 * std::numbers::pi * step);
    stepIm_ = std::sin(-2.0 * std::numbers::pi * step);

    bins_.assign(static_cast<std::size_t>(size), TapBin{});
    aliases_.clear();
    for (std::int32_t i = 0; i < size; ++i) {
        bins_[static_cast<std::size_t>(i)].source = bank.binPositions()[static_cast<std::size_t>(bankBin(binOffset(i)))];
    }
    layoutLanes();
    if (!samePlans) {
        inverse_.plan(size, true);
        // Without its own set-up (size not taken, or no memory) the channel
        // falls back to the mixed-radix inverse.
        if (usePffft_) {
            ownInverse_.create(size);
        }
    }
    binsIn_.assign(static_cast<std::size_t>(size) * 2, 0.0f);
    timeOut_.assign(static_cast<std::size_t>(size) * 2, 0.0f);
    scratch_.assign(static_cast<std::size_t>(size) * 2, 0.0f);
    phase_ = 0.0;
}

void BankTap::setWeight(std::int32_t bin, double re, double im) {
    TapBin& b = bins_[static_cast<std::size_t>(bin)];
    b.weightRe = static_cast<float>(re);
    b.weightIm = static_cast<float>(im);
    lanes_.weightRe[static_cast<std::size_t>(bin)] = b.weightRe;
    lanes_.weightIm[static_cast<std::size_t>(bin)] = b.weightIm;
}

// The size is a multiple of four (a channel's inverse size always is), so
// the groups cover the bins exactly.
void BankTap::layoutLanes() {
    const std::size_t count = bins_.size();
    lanes_.real.resize(count);
    lanes_.imag.resize(count);
    lanes_.weightRe.assign(count, 0.0f);
    lanes_.weightIm.assign(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        lanes_.real[i] = bins_[i].source.real;
        lanes_.imag[i] = bins_[i].source.imag;
    }
    lanes_.groups.resize(count / 4);
    lanes_.anyLaneByLane = false;
    for (std::size_t g = 0; g < count / 4; ++g) {
        lanes_.groups[g] = groupOf(4 * g);
        lanes_.anyLaneByLane = lanes_.anyLaneByLane || lanes_.groups[g].shift == kLaneByLane;
    }
}

// How the four bins from `first` on are read: runs of four floats that
// hold their parts in lane order, every load within the spectrum; else
// lane by lane.
BankTap::LaneGroup BankTap::groupOf(std::size_t first) const {
    const std::int32_t* re = lanes_.real.data() + first;
    const std::int32_t* im = lanes_.imag.data() + first;
    LaneGroup g;
    g.imag = im[0] - re[0];
    int run = 1;
    while (run < 4 && re[run] == re[0] + run) ++run;
    g.shift = 4 - run;
    g.low = re[0] - g.shift;
    g.high = run < 4 ? re[run] : g.low;
    const std::int64_t end = 2 * static_cast<std::int64_t>(fftSize_);
    bool fits = g.low >= 0 && g.low + g.imag >= 0 && g.high + g.imag >= 0 && g.low + 3 < end &&
                g.low + g.imag + 3 < end && g.high + 3 < end && g.high + g.imag + 3 < end;
    for (int j = run; j < 4; ++j) fits = fits && re[j] == g.high + (j - run);
    for (int j = 0; j < 4; ++j) fits = fits && im[j] == re[j] + g.imag;
    if (!fits) g.shift = kLaneByLane;
    return g;
}

void BankTap::addAlias(std::int32_t target, BinPosition source, double re, double im) {
    aliases_.push_back(AliasEntry{target, source, static_cast<float>(re), static_cast<float>(im)});
}

namespace {

template <typename T>
void prefetchRange(const std::vector<T>& v) {
    const auto* p = reinterpret_cast<const char*>(v.data());
    const std::size_t bytes = v.size() * sizeof(T);
    for (std::size_t at = 0; at < bytes; at += 64) {
        __builtin_prefetch(p + at);
    }
}

}  // namespace

void BankTap::prefetchTables() const {
    prefetchRange(lanes_.groups);
    if (lanes_.anyLaneByLane) {
        prefetchRange(lanes_.real);
        prefetchRange(lanes_.imag);
    }
    prefetchRange(lanes_.weightRe);
    prefetchRange(lanes_.weightIm);
    prefetchRange(aliases_);
}

int BankTap::process(const FilterBank& bank, std::int64_t blockIndex, float* out) {
    if (size_ < 1 || bank.fftSize() != fftSize_) {
        return 0;
    }
    if (ownInverse_.ready()) {
        gather(bank, blockIndex, ownInverse_.in());
        ownInverse_.backwardOrdered();
        emit(ownInverse_.out(), out);
    } else {
        gather(bank, blockIndex, binsIn_.data());
        inverse_.execute(binsIn_.data(), timeOut_.data(), scratch_.data());
        emit(timeOut_.data(), out);
    }
    return size_ - size_ / 4;
}

// Weighted bins, rotated for the block's start in the stream: a shift by
// centreBin bins over blockIndex·hop samples. The block really starts N/4
// samples earlier (its overlap), so every output carries the same extra
// phase of −centreBin/4 turns; being constant per tuning it is left in.
void BankTap::gather(const FilterBank& bank, std::int64_t blockIndex, float* dst) const {
    const std::int64_t n = fftSize_;
    std::int64_t c = centreBin_ % n;
    if (c < 0) {
        c += n;
    }
    std::int64_t b = blockIndex % n;
    if (b < 0) {
        b += n;
    }
    const std::int64_t q = (c * ((b * hop_) % n)) % n;
    const double theta = -2.0 * std::numbers::pi * static_cast<double>(q) / static_cast<double>(n);
    const float rotRe = static_cast<float>(std::cos(theta));
    const float rotIm = static_cast<float>(std::sin(theta));

    const float* spectrum = bank.spectrum();
    gatherLanes(spectrum, rotRe, rotIm, dst);
    for (const AliasEntry& a : aliases_) {
        const float xr = spectrum[a.source.real];
        const float xi = spectrum[a.source.imag];
        const float wr = a.weightRe * rotRe - a.weightIm * rotIm;
        const float wi = a.weightRe * rotIm + a.weightIm * rotRe;
        dst[2 * a.target] += xr * wr - xi * wi;
        dst[2 * a.target + 1] += xr * wi + xi * wr;
    }
}

#if defined(__SSE2__)
namespace {

// Lanes shift … 3 of `low` followed by lanes 0 … shift − 1 of `high`.
inline __m128 joinLanes(std::int32_t shift, __m128 low, __m128 high) {
    switch (shift) {
        case 1: {
            const __m128 t = _mm_shuffle_ps(low, high, _MM_SHUFFLE(0, 0, 3, 3));  // l3 l3 h0 h0
            return _mm_shuffle_ps(low, t, _MM_SHUFFLE(2, 0, 2, 1));               // l1 l2 l3 h0
        }
        case 2:
            return _mm_shuffle_ps(low, high, _MM_SHUFFLE(1, 0, 3, 2));  // l2 l3 h0 h1
        default: {
            const __m128 t = _mm_shuffle_ps(low, high, _MM_SHUFFLE(0, 0, 3, 3));  // l3 l3 h0 h0
            return _mm_shuffle_ps(t, high, _MM_SHUFFLE(2, 1, 2, 0));              // l3 h0 h1 h2
        }
    }
}

}  // namespace
#endif

// The channel's bins in DFT order, each weighted and rotated: four at a time
// where the processor has SSE2, by the same float operations in each lane as
// the plain loop, so both give the same values.
void BankTap::gatherLanes(const float* spectrum, float rotRe, float rotIm, float* dst) const {
    const std::size_t count = lanes_.real.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 rr = _mm_set1_ps(rotRe);
    const __m128 ri = _mm_set1_ps(rotIm);
    for (; i + 4 <= count; i += 4) {
        const LaneGroup& g = lanes_.groups[i / 4];
        __m128 xr, xi;
        switch (g.shift) {
            case 0:
                xr = _mm_loadu_ps(spectrum + g.low);
                xi = _mm_loadu_ps(spectrum + g.low + g.imag);
                break;
            case 1:
            case 2:
            case 3:
                xr = joinLanes(g.shift, _mm_loadu_ps(spectrum + g.low), _mm_loadu_ps(spectrum + g.high));
                xi = joinLanes(g.shift, _mm_loadu_ps(spectrum + g.low + g.imag),
                               _mm_loadu_ps(spectrum + g.high + g.imag));
                break;
            default: {
                const std::int32_t* re = lanes_.real.data() + i;
                const std::int32_t* im = lanes_.imag.data() + i;
                xr = _mm_setr_ps(spectrum[re[0]], spectrum[re[1]], spectrum[re[2]], spectrum[re[3]]);
                xi = _mm_setr_ps(spectrum[im[0]], spectrum[im[1]], spectrum[im[2]], spectrum[im[3]]);
                break;
            }
        }
        const __m128 w0r = _mm_loadu_ps(lanes_.weightRe.data() + i);
        const __m128 w0i = _mm_loadu_ps(lanes_.weightIm.data() + i);
        const __m128 wr = _mm_sub_ps(_mm_mul_ps(w0r, rr), _mm_mul_ps(w0i, ri));
        const __m128 wi = _mm_add_ps(_mm_mul_ps(w0r, ri), _mm_mul_ps(w0i, rr));
        const __m128 outR = _mm_sub_ps(_mm_mul_ps(xr, wr), _mm_mul_ps(xi, wi));
        const __m128 outI = _mm_add_ps(_mm_mul_ps(xr, wi), _mm_mul_ps(xi, wr));
        _mm_storeu_ps(dst + 2 * i, _mm_unpacklo_ps(outR, outI));
        _mm_storeu_ps(dst + 2 * i + 4, _mm_unpackhi_ps(outR, outI));
    }
#endif
    for (; i < count; ++i) {
        const float xr = spectrum[lanes_.real[i]];
        const float xi = spectrum[lanes_.imag[i]];
        const float w0r = lanes_.weightRe[i];
        const float w0i = lanes_.weightIm[i];
        const float wr = w0r * rotRe - w0i * rotIm;
        const float wi = w0r * rotIm + w0i * rotRe;
        dst[2 * i] = xr * wr - xi * wi;
        dst[2 * i + 1] = xr * wi + xi * wr;
    }
}

// Drops the overlap quarter and takes the residual offset off.
void BankTap::emit(const float* time, float* out) {
    const std::int32_t skip = size_ / 4;
    const std::int32_t count = size_ - skip;
    const float* src = time + 2 * skip;
    if (residualHz_ == 0.0) {
        std::memcpy(out, src, static_cast<std::size_t>(count) * 2 * sizeof(float));
        return;
    }
    const double step = residualHz_ / outRateHz_;
    double re = std::cos(-2.0 * std::numbers::pi * phase_);
    double im = std::sin(-2.0 * std::numbers::pi * phase_);
    const double stepRe = stepRe_;
    const double stepIm = stepIm_;
    for (std::int32_t k = 0; k < count; ++k) {
        const float rr = static_cast<float>(re);
        const float ri = static_cast<float>(im);
        const float xr = src[2 * k];
        const float xi = src[2 * k + 1];
        out[2 * k] = xr * rr - xi * ri;
        out[2 * k + 1] = xr * ri + xi * rr;
        const double nr = re * stepRe - im * stepIm;
        im = re * stepIm + im * stepRe;
        re = nr;
    }
    phase_ = std::fmod(count * step + phase_, 1.0);
}

}  // namespace sdrdsp_chan
