// Fast-convolution channelizer: blocks of N input samples overlapping by N/4
// go through one forward transform; each channel weights M bins around its
// centre with its own low-pass, runs an inverse of size M and keeps the
// samples past the overlap.
#pragma once

#include "sdrdsp/chan/MixedRadixFft.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sdrdsp_chan {

// A channel request. Values at or below 0 take the defaults: pass 0.4 and stop
// 0.5 of the output rate, 70 dB.
struct ChannelConfig {
    double centreHz = 0.0;  // offset from the centre of the input band
    double outRate = 0.0;
    double passHz = 0.0;
    double stopHz = 0.0;
    double attenuationDb = 0.0;
};

class Channelizer {
public:
    // One transformed block, valid only during the callback. Bin k stands for
    // k·inRate/N below N/2 and (k − N)·inRate/N above.
    struct Block {
        const std::complex<float>* bins = nullptr;
        std::int64_t index = 0;
        std::int32_t size = 0;

        // Σ|X[k]|²/N² over the bins from ceil((centre − half)/binHz) to
        // floor((centre + half)/binHz), negative ones wrapping to the top.
        double bandPower(double binHz, double centreHz, double halfWidthHz) const;
    };

    using BlockCallback = std::function<void(const Block&)>;
    using BlockPredicate = std::function<bool(std::int64_t)>;

    class Channel {
    public:
        // Refusals, in the order checked, write their reason to error when one
        // is given and leave the channel unconfigured.
        bool configure(const Channelizer& cz, const ChannelConfig& cfg, std::string* error);
        // Restarts the residual rotator.
        void clear() { phase = 0.0; }
        // Writes M − M/4 samples at outRate from one block; 0 (out untouched)
        // for an unconfigured channel or a block of another size.
        int extract(const Block& block, std::complex<float>* out);

        double centreHz = 0.0;
        double outRate = 0.0;
        double passHz = 0.0;
        double stopHz = 0.0;
        double attenuationDb = 0.0;
        std::int32_t fftSize = 0;
        std::int32_t size = 0;  // M; 0 = not configured
        std::int32_t hop = 0;
        std::int32_t taps = 0;
        std::int32_t centreBin = 0;
        double residualHz = 0.0;
        double phase = 0.0;  // cycles
        double designAttenuationDb = 0.0;

    private:
        void design(double pass, double stop);

        MixedRadixFft inverse_;
        std::vector<std::complex<float>> weights_;
        std::vector<std::complex<float>> binsIn_;
        std::vector<std::complex<float>> timeOut_;
        std::vector<std::complex<float>> scratch_;
    };

    // False (and unconfigured) unless inRate > 0 and n is at least 16, a
    // multiple of 4 and 2/3/5-smooth.
    bool configure(int n, double inRate);
    // Zero overlap, block index 0, next block wanted.
    void reset();
    // Channel bins for an output rate; 0 when not integral, below 4, above N,
    // not a multiple of 4 or not 2/3/5-smooth.
    int binsFor(double outRate) const;

    void feed(const std::complex<float>* samples, std::size_t count, const BlockCallback& onBlock);
    void feedInt16(const std::int16_t* iq, std::size_t pairs, const BlockCallback& onBlock);
    void feedSplitInt16(const std::int16_t* i, const std::int16_t* q, std::size_t count, const BlockCallback& onBlock);
    // As the feeds, asking the predicate before each block whether it is
    // wanted; unwanted blocks are neither transformed nor handed on, and only
    // the samples that form the next overlap are copied.
    void feedSelected(const std::complex<float>* samples, std::size_t count, const BlockPredicate& wanted,
                      const BlockCallback& onBlock);
    void feedInt16Selected(const std::int16_t* iq, std::size_t pairs, const BlockPredicate& wanted,
                           const BlockCallback& onBlock);
    // Ends a block: transforms and hands it on when asked, then moves the
    // overlap down and advances the index.
    void finishBlock(const BlockCallback& onBlock, bool transform);

    double inRate = 0.0;
    std::int32_t size = 0;
    std::int32_t fill = 0;
    bool transformBlock = true;
    std::int64_t blockIndex = 0;

private:
    template <typename Sample>
    void feedWith(std::size_t count, const BlockPredicate* wanted, const BlockCallback& onBlock, Sample sample);

    MixedRadixFft fft_;
    std::vector<std::complex<float>> input_;
    std::vector<std::complex<float>> bins_;
    std::vector<std::complex<float>> scratch_;
};

// The smallest N from max(16, ceil(inRate / resolution)) up to 1048576 that
// is a multiple of 4, 2/3/5-smooth and gives every output rate a channel; 0
// when none does.
unsigned chooseChannelizerSize(const double* outRates, int count, double inRate, double resolution);

}  // namespace sdrdsp_chan
