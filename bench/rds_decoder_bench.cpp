// Cost of the RDS decoder per received bit: synchronised on a clean and a
// noisy stream (block correction, group decoding, confirmation) and while
// searching noise for offset words. The demodulator runs sixteen decoders
// on 1187.5 bits/s each, so real time needs 19,000 bits/s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "sdrdsp/fm/RdsCode.h"
#include "sdrdsp/fm/RdsDecoder.h"
#include "sdrdsp/fm/RdsSink.h"

namespace {

using namespace sdrdsp_fm;

// Builds bit streams in memory and replays them through one decoder per run, whose text callbacks
// end in this empty sink. Streams are made outside the timed loop, so only decoding is measured.
class NullSink : public RdsSink {
public:
    void psText(int, int, const char*) override {}
    void radioText(int, int, const char*, int) override {}
    void countryCode(int, int, unsigned) override {}
};

// Parallel arrays: soft[i] is the confidence of bits[i], and feed relies on equal lengths.
struct Stream {
    std::vector<std::uint8_t> bits;
    std::vector<float> soft;
};

// Groups 0A and 2A of one station (PS and RadioText cycling), received
// through Gaussian noise of sigma (0: clean).
Stream makeStream(int groups, double sigma, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(sigma));
    Stream s;
    const char ps[] = "RADIO 7 ";
    // Holds 63 characters plus the terminator, so segment 15 reads indices 60 to 63 within the
    // array and sends a zero byte last.
    const char rt[] = "Now playing: Blue Monday by New Order on the morning show....  ";
    for (int g = 0; g < groups; ++g) {
        std::uint16_t w[4];
        w[0] = 0xD312;
        if (g % 2 == 0) {
            const int a = (g / 2) % 4;
            // For g = 2 the segment is 1 and the word is 0x149; the text group after it, g = 3,
            // gets 0x2141.
            w[1] = static_cast<std::uint16_t>((0 << 12) | (10 << 5) | (1 << 3) | a);
            w[2] = 0xE0CD;
            w[3] = static_cast<std::uint16_t>((ps[2 * a] << 8) | ps[2 * a + 1]);
        } else {
            const int a = (g / 2) % 16;
            w[1] = static_cast<std::uint16_t>((2 << 12) | (10 << 5) | a);
            w[2] = static_cast<std::uint16_t>((rt[4 * a] << 8) | rt[4 * a + 1]);
            w[3] = static_cast<std::uint16_t>((rt[4 * a + 2] << 8) | rt[4 * a + 3]);
        }
        const int kinds[4] = {kOffsetA, kOffsetB, kOffsetC, kOffsetD};
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t block = rdsCodeword(w[k], kinds[k]);
            // Each codeword is 26 bits, sent highest bit first, which makes 104 bits per group.
            for (int b = 25; b >= 0; --b) {
                // A 1 is sent as -1 and a 0 as +1. Noise of +1.2 on a 1 gives 0.2: a wrong bit,
                // but with a low soft value.
                const float v = (((block >> b) & 1) ? -1.0f : 1.0f) + (sigma > 0 ? noise(gen) : 0.0f);
                s.bits.push_back(v < 0 ? 1 : 0);
                s.soft.push_back(std::fabs(v));
            }
        }
    }
    return s;
}

void feed(benchmark::State& state, const Stream& s) {
    NullSink sink;
    // The decoder lives across iterations, so synchronisation carries over. The made streams hold
    // whole groups, so the wrap to the start keeps block alignment.
    RdsDecoder d;
    d.setSink(&sink, 0);
    for (auto _ : state) {
        for (std::size_t i = 0; i < s.bits.size(); ++i) {
            d.pushBit(s.bits[i], s.soft[i]);
        }
        benchmark::DoNotOptimize(d.station().groupTotal);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.bits.size()));
    state.counters["bits/s"] = benchmark::Counter(static_cast<double>(state.iterations() * s.bits.size()),
                                                  benchmark::Counter::kIsRate);
}

void BM_RdsDecoderClean(benchmark::State& state) {
    // Static because the library may call this function several times while choosing an iteration
    // count; the stream is built once.
    static const Stream s = makeStream(2000, 0.0, 1);
    feed(state, s);
}
BENCHMARK(BM_RdsDecoderClean);

void BM_RdsDecoderNoisy3Percent(benchmark::State& state) {
    // A bit flips when noise exceeds 1, which is 1.89 sigma at 0.53: about 3% of bits.
    static const Stream s = makeStream(2000, 0.53, 2);
    feed(state, s);
}
BENCHMARK(BM_RdsDecoderNoisy3Percent);

void BM_RdsDecoderSearchingNoise(benchmark::State& state) {
    // Random bits at a constant low confidence; the fixed seed repeats the same sequence in each
    // run.
    static const Stream s = [] {
        Stream n;
        std::mt19937 gen(3);
        for (int i = 0; i < 200000; ++i) {
            n.bits.push_back(static_cast<std::uint8_t>(gen() & 1));
            n.soft.push_back(0.1f);
        }
        return n;
    }();
    feed(state, s);
}
BENCHMARK(BM_RdsDecoderSearchingNoise);

}  // namespace
