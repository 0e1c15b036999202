/*
 * Gathers samples into blocks, hands each wanted block's spectrum to a callback, and turns that
 * spectrum into slower streams, one per Channel. The public feeds differ in how they read a sample
 * and whether they ask a predicate; feedWith does the collecting, and finishBlock transforms,
 * calls back and moves the overlap. A Channel is configured from an already configured Channelizer
 * and copies what it needs, so extract later works from the Block alone. The block index links the
 * two: it counts skipped blocks too, and extract derives a phase from it.
 */
#include "sdrdsp/chan/Channelizer.h"

#include "sdrdsp/blocks/KaiserDesign.h"
#include "sdrdsp/blocks/UnitSum.h"
#include "sdrdsp/chan/Smooth235.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sdrdsp_chan {

namespace {

constexpr int kMaxSize = 1048576;
constexpr double kInt16Scale = 1.0 / 32768.0;
// Kaiser's length estimate: 2.285·2π.
constexpr double kKaiserLengthFactor = 14.357078426905355;

// The multiple of 4 makes the overlap a whole number of samples: 16 gives an overlap of 4 and 12
// new samples.
bool usableSize(int n) { return n >= 16 && n % 4 == 0 && isSmooth235(static_cast<std::int32_t>(n)); }

// Scales the output rate to bins and accepts it only if the result is a usable inverse size. With
// n = 4800 and 48000 in, 8000 out gives 800 bins, while 8005 gives 800.5 and is refused.
int binsForSize(int n, double inRate, double outRate) {
    if (n <= 0 || !(outRate > 0.0) || !(inRate > 0.0)) {
        return 0;
    }
    const double x = outRate * n / inRate;
    if (!std::isfinite(x)) {
        return 0;
    }
    const double m = std::round(x);
    const double tolerance = x > 1.0 ? x * 1e-6 : 1e-6;
    // The range test also bounds m before the cast to int below.
    if (std::fabs(x - m) > tolerance || m < 4.0 || m > n) {
        return 0;
    }
    const int bins = static_cast<int>(m);
    if (bins % 4 != 0 || !isSmooth235(static_cast<std::int32_t>(bins))) {
        return 0;
    }
    return bins;
}

// C++ % keeps the sign of the dividend, so n is added back: wrap(-3, 16) is 13.
std::int64_t wrap(std::int64_t k, std::int64_t n) { return ((k % n) + n) % n; }

}  // namespace

bool Channelizer::configure(int n, double rate) {
    // Cleared first, so that after a refusal feedWith returns at once and Channel::configure
    // refuses.
    size = 0;
    if (!(rate > 0.0) || !usableSize(n)) {
        return false;
    }
    fft_.plan(n, false);
    if (fft_.size() != n) {
        return false;
    }
    inRate = rate;
    const std::size_t count = static_cast<std::size_t>(n);
    input_.assign(count, {0.0f, 0.0f});
    bins_.assign(count, {0.0f, 0.0f});
    scratch_.assign(count, {0.0f, 0.0f});
    size = n;
    reset();
    return true;
}

// Channels hold their own residual phase, so restarting a stream also takes a clear() on each of
// them.
void Channelizer::reset() {
    std::fill(input_.begin(), input_.end(), std::complex<float>(0.0f, 0.0f));
    fill = 0;
    blockIndex = 0;
    transformBlock = true;
}

int Channelizer::binsFor(double outRate) const { return binsForSize(size, inRate, outRate); }

void Channelizer::finishBlock(const BlockCallback& onBlock, bool transform) {
    const std::size_t n = static_cast<std::size_t>(size);
    if (transform) {
        fft_.execute(reinterpret_cast<const float*>(input_.data()), reinterpret_cast<float*>(bins_.data()),
                     reinterpret_cast<float*>(scratch_.data()));
        // Calling an empty std::function would throw, so a missing callback is passed over.
        if (onBlock) {
            onBlock(Block{bins_.data(), blockIndex, size});
        }
    }
    // Advanced after the callback, which must see this block's own index, and for skipped blocks
    // too, because Channel::extract takes its phase from it.
    ++blockIndex;
    const std::size_t overlap = n / 4;
    // Source and target cannot overlap: with N = 16, samples 12 to 15 move to 0 to 3.
    std::copy(input_.begin() + static_cast<long>(n - overlap), input_.end(), input_.begin());
    fill = 0;
}

// Copies input in runs that end at block boundaries. fill survives between calls, so a block may
// be spread over several feeds and one feed may finish several blocks. A null wanted means every
// block is transformed.
template <typename Sample>
void Channelizer::feedWith(std::size_t count, const BlockPredicate* wanted, const BlockCallback& onBlock,
                           Sample sample) {
    if (size <= 0) {
        return;
    }
    const std::int32_t overlap = size / 4;
    const std::int32_t hop = size - overlap;
    // In a block nobody wants only the samples that become the next overlap
    // are kept.
    const std::int32_t keepFrom = hop - overlap;
    std::size_t done = 0;
    while (done < count) {
        // Asked once, at the first sample of a block; the answer stays in transformBlock for later
        // calls that continue the block. An empty predicate wants everything.
        if (wanted != nullptr && fill == 0) {
            transformBlock = !*wanted || (*wanted)(blockIndex);
        }
        // A full block is finished at once, so fill is below hop here, take is at least 1 and the
        // loop ends.
        const std::size_t take = std::min(count - done, static_cast<std::size_t>(hop - fill));
        for (std::size_t k = 0; k < take; ++k) {
            const std::int32_t f = fill + static_cast<std::int32_t>(k);
            // With N = 16, hop is 12 and keepFrom 8: new samples 8 to 11 land in input_[12] to
            // input_[15], the quarter finishBlock moves down.
            if (wanted == nullptr || transformBlock || f >= keepFrom) {
                input_[static_cast<std::size_t>(overlap + f)] = sample(done + k);
            }
        }
        fill += static_cast<std::int32_t>(take);
        done += take;
        if (fill == hop) {
            finishBlock(onBlock, wanted == nullptr || transformBlock);
        }
    }
}

void Channelizer::feed(const std::complex<float>* samples, std::size_t count, const BlockCallback& onBlock) {
    feedWith(count, nullptr, onBlock, [samples](std::size_t k) { return samples[k]; });
}

namespace {

// Maps -32768 to -1.0 and 16384 to 0.5; the largest value, 32767, stays just below 1.
std::complex<float> fromInt16(std::int16_t i, std::int16_t q) {
    return {static_cast<float>(i * kInt16Scale), static_cast<float>(q * kInt16Scale)};
}

}  // namespace

void Channelizer::feedInt16(const std::int16_t* iq, std::size_t pairs, const BlockCallback& onBlock) {
    feedWith(pairs, nullptr, onBlock, [iq](std::size_t k) { return fromInt16(iq[2 * k], iq[2 * k + 1]); });
}

void Channelizer::feedSplitInt16(const std::int16_t* i, const std::int16_t* q, std::size_t count,
                                 const BlockCallback& onBlock) {
    feedWith(count, nullptr, onBlock, [i, q](std::size_t k) { return fromInt16(i[k], q[k]); });
}

void Channelizer::feedSelected(const std::complex<float>* samples, std::size_t count, const BlockPredicate& wanted,
                               const BlockCallback& onBlock) {
    feedWith(count, &wanted, onBlock, [samples](std::size_t k) { return samples[k]; });
}

void Channelizer::feedInt16Selected(const std::int16_t* iq, std::size_t pairs, const BlockPredicate& wanted,
                                    const BlockCallback& onBlock) {
    feedWith(pairs, &wanted, onBlock, [iq](std::size_t k) { return fromInt16(iq[2 * k], iq[2 * k + 1]); });
}

double Channelizer::Block::bandPower(double binHz, double centre, double halfWidthHz) const {
    if (size <= 0 || bins == nullptr || !(binHz > 0.0)) {
        return 0.0;
    }
    const double lo = std::ceil((centre - halfWidthHz) / binHz);
    const double hi = std::floor((centre + halfWidthHz) / binHz);
    // A band that falls between two bins is empty: with 100 Hz bins, 50 ± 20 Hz gives lo = 1 and
    // hi = 0. The negated test also catches values that are not numbers.
    if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi)) {
        return 0.0;
    }
    double sum = 0.0;
    for (auto k = static_cast<std::int64_t>(lo); k <= static_cast<std::int64_t>(hi); ++k) {
        const std::complex<float> x = bins[wrap(k, size)];
        const float p = x.real() * x.real() + x.imag() * x.imag();
        sum += p;
    }
    const double n = static_cast<double>(size);
    return sum / (n * n);
}

// Reads cz only during this call. If the Channelizer later changes its size or rate, the channel
// must be configured again.
bool Channelizer::Channel::configure(const Channelizer& cz, const ChannelConfig& cfg, std::string* error) {
    size = 0;
    auto refuse = [error](const char* why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    if (cz.size <= 0) {
        return refuse("channeliser not initialised");
    }
    const int m = cz.binsFor(cfg.outRate);
    if (m == 0) {
        return refuse("output rate is not an integer, multiple-of-4, 2/3/5-smooth number of bins");
    }
    const double pass = cfg.passHz > 0.0 ? cfg.passHz : 0.4 * cfg.outRate;
    const double stop = cfg.stopHz > 0.0 ? cfg.stopHz : 0.5 * cfg.outRate;
    // pass < stop keeps the transition width positive, which design divides by. Holding stop to
    // half the output rate means that what folds back at the lower rate has already been
    // attenuated.
    if (!(pass < stop) || stop > 0.5 * cfg.outRate + 1e-9) {
        return refuse("need passHz < stopHz <= outRate / 2");
    }
    // Written so that a centre that is not a number is refused too.
    if (!(std::fabs(cfg.centreHz) + 0.5 * cfg.outRate <= 0.5 * cz.inRate + 1e-6)) {
        return refuse("channel extends past the input band");
    }
    centreHz = cfg.centreHz;
    outRate = cfg.outRate;
    passHz = pass;
    stopHz = stop;
    attenuationDb = cfg.attenuationDb > 0.0 ? cfg.attenuationDb : 70.0;
    fftSize = cz.size;
    hop = cz.size - cz.size / 4;
    const double binHz = cz.inRate / cz.size;
    // Splits the centre into a whole bin and a rest of at most half a bin. With 10 Hz bins, 1234
    // Hz becomes bin 123 and a residual of 4 Hz.
    centreBin = static_cast<std::int32_t>(std::lround(centreHz / binHz));
    residualHz = centreHz - centreBin * binHz;
    // Set before design, which reads it along with outRate, attenuationDb, fftSize and residualHz.
    size = m;
    design(pass, stop);
    return true;
}

// Picks a tap count, builds a windowed sinc, shifts it by the residual and transforms it into the
// M weights extract multiplies by.
void Channelizer::Channel::design(double pass, double stop) {
    const int m = size;
    const double delta = (stop - pass) / outRate;
    // For 3200 to 4000 Hz at 8000 out, delta is 0.1; 70 dB then gives ceil(43.2) + 1 = 45 taps.
    const double estimate = std::ceil((attenuationDb - 7.95) / (kKaiserLengthFactor * delta)) + 1.0;
    const int limit = m / 4 + 1;  // the filter's span must fit in the overlap
    // A low attenuation can bring the estimate down to 1 or less, hence the floor of 5.
    const double t = std::max(estimate, 5.0);
    double beta = 0.0;
    // An odd count puts the centre on a tap. The limit is compared first, so a huge estimate never
    // reaches the cast.
    if (t <= limit && static_cast<int>(t) % 2 == 1) {
        taps = static_cast<std::int32_t>(t);
        designAttenuationDb = attenuationDb;
        beta = sdrdsp_blocks::kaiserBeta(attenuationDb);
    } else {
        if (t <= limit) {
            taps = static_cast<std::int32_t>(t) - 1;
        } else {
            taps = limit % 2 == 1 ? limit : limit - 1;
        }
        // Turns the length formula round to find the attenuation the shortened filter reaches. The
        // 45-tap case above with M = 80 is held to 21 taps and about 36.7 dB.
        const double a = kKaiserLengthFactor * (taps - 1) * delta + 7.95;
        designAttenuationDb = a > 21.0 ? a : 21.0;
        beta = a > 21.0 ? sdrdsp_blocks::kaiserBeta(a) : 0.0;
    }

    const int order = taps - 1;
    const double c = order / 2.0;
    const double fc = (pass + stop) / 2.0 / outRate;
    const double i0Beta = sdrdsp_blocks::besselI0(beta);
    std::vector<double> h(static_cast<std::size_t>(taps));
    for (int i = 0; i < taps; ++i) {
        const double x = i - c;
        // The sinc's limit at its centre is 2·fc, taken directly to avoid 0/0.
        const double sinc = x == 0.0 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
        // M = 4 leaves a single tap and order 0, which would make the window argument 0/0.
        const double window = taps > 1 ? sdrdsp_blocks::kaiserWindow(2.0 * x / order, beta, i0Beta) : 1.0;
        h[static_cast<std::size_t>(i)] = sinc * window;
    }
    const std::vector<float> unit = sdrdsp_blocks::scaleToSum(h);

    const std::size_t count = static_cast<std::size_t>(m);
    // The taps sit at the front and zeros fill the rest, so the wrapped-around outputs are the
    // first taps - 1, within the M/4 that extract drops.
    std::vector<std::complex<float>> block(count, {0.0f, 0.0f});
    for (int i = 0; i < taps && i < static_cast<int>(unit.size()); ++i) {
        // Centres the filter on the wanted frequency rather than on the nearest bin; extract's
        // rotator then brings the residual down to 0 Hz.
        const double angle = 2.0 * std::numbers::pi * residualHz * i / outRate;
        block[static_cast<std::size_t>(i)] = std::complex<float>(
            static_cast<float>(unit[static_cast<std::size_t>(i)] * std::cos(angle)),
            static_cast<float>(unit[static_cast<std::size_t>(i)] * std::sin(angle)));
    }
    MixedRadixFft forward;
    forward.plan(m, false);
    weights_.assign(count, {0.0f, 0.0f});
    std::vector<std::complex<float>> scratch(count);
    forward.execute(reinterpret_cast<const float*>(block.data()), reinterpret_cast<float*>(weights_.data()),
                    reinterpret_cast<float*>(scratch.data()));
    // The 1/N factor is folded into the weights, so extract needs no scaling pass.
    const float scale = static_cast<float>(1.0 / fftSize);
    for (std::complex<float>& w : weights_) {
        w *= scale;
    }
    inverse_.plan(m, true);
    binsIn_.assign(count, {0.0f, 0.0f});
    timeOut_.assign(count, {0.0f, 0.0f});
    scratch_.assign(count, {0.0f, 0.0f});
    clear();
}

// Needs room for M - M/4 samples in out. The centre bin's phase comes from block.index, while the
// residual's phase is carried from call to call.
int Channelizer::Channel::extract(const Block& block, std::complex<float>* out) {
    if (size < 1 || block.size != fftSize || block.bins == nullptr || out == nullptr) {
        return 0;
    }
    const std::int64_t n = fftSize;
    const int m = size;
    for (int i = 0; i < m; ++i) {
        // The upper half of the inverse's input holds negative offsets: with M = 800, i = 799
        // reads the bin just below the centre.
        const std::int64_t j = i < m / 2 ? i : i - m;
        binsIn_[static_cast<std::size_t>(i)] =
            block.bins[wrap(centreBin + j, n)] * weights_[static_cast<std::size_t>(i)];
    }
    // The block started index·hop samples into the stream: the centre bin's
    // phase has turned by centreBin·index·hop/N cycles since the first block.
    const std::int64_t q = wrap(wrap(centreBin, n) * (wrap(block.index, n) * hop % n), n);
    // Whole-number arithmetic modulo N keeps the phase exact however long the stream runs. With N
    // = 16, hop 12 and centre bin 1, block 1 gives q = 12 and block 4 gives 0, needing no turn.
    if (q != 0) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(q) / static_cast<double>(n);
        const std::complex<float> turn(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        for (std::complex<float>& b : binsIn_) {
            b *= turn;
        }
    }
    inverse_.execute(reinterpret_cast<const float*>(binsIn_.data()), reinterpret_cast<float*>(timeOut_.data()),
                     reinterpret_cast<float*>(scratch_.data()));
    // With N = 4800 and M = 800, 3600 new input samples become 600 outputs, so successive blocks
    // join without gap or repeat.
    const int count = m - m / 4;
    const std::complex<float>* kept = timeOut_.data() + m / 4;
    if (residualHz == 0.0) {
        std::copy(kept, kept + count, out);
        return count;
    }
    const double step = residualHz / outRate;
    // The rotator is started afresh from phase for each block, so rounding in the recurrence
    // cannot build up over the stream.
    double re = std::cos(-2.0 * std::numbers::pi * phase);
    double im = std::sin(-2.0 * std::numbers::pi * phase);
    const double stepRe = std::cos(-2.0 * std::numbers::pi * step);
    const double stepIm = std::sin(-2.0 * std::numbers::pi * step);
    for (int k = 0; k < count; ++k) {
        const std::complex<float> rot(static_cast<float>(re), static_cast<float>(im));
        out[k] = kept[k] * rot;
        // Held aside because the next line still needs the old re.
        const double nextRe = re * stepRe - im * stepIm;
        im = re * stepIm + im * stepRe;
        re = nextRe;
    }
    // Keeps only the fraction of a turn, which may be negative for a negative residual.
    phase = std::fmod(count * step + phase, 1.0);
    return count;
}

// Tries sizes upwards. For 48000 in, 8000 out and resolution 11 the search starts at 4364; 4500 is
// passed over because it gives 750 bins, not a multiple of 4, and 4608 is returned with 768.
unsigned chooseChannelizerSize(const double* outRates, int count, double inRate, double resolution) {
    if (!(inRate > 0.0) || !(resolution > 0.0)) {
        return 0;
    }
    const double c = std::ceil(inRate / resolution);
    // Compared as a double, so an infinite or oversized value never reaches the cast to int.
    if (!(c <= kMaxSize)) {
        return 0;
    }
    for (int n = std::max(16, static_cast<int>(c)); n <= kMaxSize; ++n) {
        if (n % 4 != 0 || !isSmooth235(static_cast<std::int32_t>(n))) {
            continue;
        }
        bool all = true;
        for (int r = 0; r < count && all; ++r) {
            // A null list with a positive count fails every size; a count of 0 accepts the first
            // usable one.
            all = outRates != nullptr && binsForSize(n, inRate, outRates[r]) != 0;
        }
        if (all) {
            return static_cast<unsigned>(n);
        }
    }
    return 0;
}

}  // namespace sdrdsp_chan
