// The FM station decoder on a synthetic station at 256 kHz (stereo tones,
// 9 % pilot, RDS groups 0A and 2A biphase shaped on 57 kHz, FM at 75 kHz,
// AWGN at a CNR in 200 kHz):
// - cost per 8 ms block with RDS only (as the background channels run it)
//   and with every switch on, as decoders per core, and RSS per decoder;
// - RDS block errors against CNR (8-32 dB, 2 and 4 kHz injection, three
//   seeds), counted against the groups sent, with the times to PI, the whole
//   station name and the whole RadioText.
#include <benchmark/benchmark.h>

#include "sdrdsp/fm/FmAnalyser.h"
#include "sdrdsp/fm/RdsCode.h"
#include "sdrdsp/fm/StationDecoder.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace {

using namespace sdrdsp_fm;

// Sample rate of the decoder benches and the scale of the shaping table. An 8 ms block holds 2048
// samples at this rate.
constexpr double kRate = 256000.0;
constexpr double kBitRate = 1187.5;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr std::uint16_t kPi = 0xC201;
// Must stay at eight characters, since four segments of two are read from it by index.
const char kPs[] = "BENCH FM";
// Must stay at 64 characters: schedule() indexes sixteen segments of four, up to kRt[63].
const char kRt[] = "A BENCHMARK STATION FOR THE FM DECODER, SIXTY-FOUR CHARACTERS!!!";

// The four 16-bit information words of one group, without check bits; bitsOf() adds those through
// rdsCodeword().
struct Group {
    std::uint16_t words[4];
};

// PS cycles every 4 groups of 0A; RadioText every 16 groups of 2A; the two
// alternate.
std::vector<Group> schedule(int count) {
    std::vector<Group> groups;
    int ps = 0, rt = 0;
    for (int g = 0; g < count; ++g) {
        Group x{};
        x.words[0] = kPi;
        // Each kind gets every second group of 104 bits, so the name repeats every 8 groups (about
        // 0.70 s) and the text every 32 (about 2.80 s). The measured times to the name and text
        // include this wait.
        if (g % 2 == 0) {
            // The low two bits are the name segment, which also picks the characters in the fourth
            // word: ps = 3 gives 0x014B and carries "FM".
            x.words[1] = static_cast<std::uint16_t>((0 << 12) | (10 << 5) | (1 << 3) | ps);
            x.words[2] = 0xE0CD;  // AF: count 0, filler
            x.words[3] = static_cast<std::uint16_t>((kPs[2 * ps] << 8) | kPs[2 * ps + 1]);
            ps = (ps + 1) % 4;
        } else {
            // The low four bits are the text segment: rt = 3 gives 0x2143, and the next two words
            // carry characters 12 to 15, "STAT".
            x.words[1] = static_cast<std::uint16_t>((2 << 12) | (10 << 5) | rt);
            x.words[2] = static_cast<std::uint16_t>((kRt[4 * rt] << 8) | kRt[4 * rt + 1]);
            x.words[3] = static_cast<std::uint16_t>((kRt[4 * rt + 2] << 8) | kRt[4 * rt + 3]);
            rt = (rt + 1) % 16;
        }
        groups.push_back(x);
    }
    return groups;
}

// Flattens the groups into the transmitted bit stream, 104 bits per group. The order matters,
// because makeStation() encodes each bit against the level left by the one before.
std::vector<int> bitsOf(const std::vector<Group>& groups) {
    static const int kinds[4] = {0, 1, 2, 4};  // A, B, C, D
    std::vector<int> bits;
    for (const Group& g : groups) {
        for (int b = 0; b < 4; ++b) {
            const std::uint32_t block = rdsCodeword(g.words[b], kinds[b]);
            // A block is 26 bits, 16 of information and 10 of check, sent with the most
            // significant bit first.
            for (int k = 25; k >= 0; --k) {
                bits.push_back((block >> k) & 1);
            }
        }
    }
    return bits;
}

// Impulse response of the standard's shaping, cos(π f td / 4) up to 2/td,
// tabulated at 64 points per sample over ±2 bits.
struct Shaping {
    static constexpr int kOversample = 64;
    double span = 0.0;  // s on each side
    std::vector<double> table;

    Shaping() {
        const double td = 1.0 / kBitRate;
        span = 2 * td;
        // About 27594.1 is cut to 27594, so the table has 55189 entries with t = 0 at index 27594,
        // which at() finds again as table.size() / 2.
        const int n = static_cast<int>(span * kRate * kOversample);
        table.resize(2 * static_cast<std::size_t>(n) + 1);
        const int steps = 400;
        const double fmax = 2.0 / td;
        for (int k = -n; k <= n; ++k) {
            const double t = k / (kRate * kOversample);
            double sum = 0.0;
            for (int s = 0; s < steps; ++s) {
                // Midpoint rule over 0 to 2375 Hz in 400 steps; the cosine shaping has fallen to
                // zero at the upper end.
                const double f = (s + 0.5) * fmax / steps;
                sum += std::cos(std::numbers::pi * f * td / 4) * std::cos(kTwoPi * f * t);
            }
            // The spectrum is even, so the integral over positive frequencies is doubled to cover
            // the negative ones.
            table[static_cast<std::size_t>(k + n)] = 2 * sum * fmax / steps;
        }
    }
    // Reads the response at t seconds by linear interpolation, zero outside the span. Because t is
    // in seconds, the table serves stations of other sample rates too, although it is spaced by
    // kRate.
    double at(double t) const {
        if (std::fabs(t) >= span) {
            return 0.0;
        }
        const double x = t * kRate * kOversample + static_cast<double>(table.size() / 2);
        const auto i = static_cast<std::size_t>(x);
        const double f = x - static_cast<double>(i);
        // For t just under the span, x is about 55188.1 and i is already the last index, so the
        // neighbour is clamped to stay inside the table.
        return table[i] * (1 - f) + table[std::min(i + 1, table.size() - 1)] * f;
    }
};

struct Station {
    std::vector<float> i, q;
    std::vector<Group> groups;
};

// Builds the signal in two passes: the RDS waveform first, as its peak over the whole length sets
// the injection scale, then the multiplex, the FM phase and the noise. The seed changes the noise
// alone; bits and tones are the same for every seed.
Station makeStation(double seconds, double injectionKhz, double cnrDb, unsigned seed, double rate = kRate) {
    // Costs 400 cosine products for each of 55189 entries, so it is built once and shared by all
    // calls.
    static const Shaping shaping;
    Station s;
    const auto n = static_cast<std::size_t>(seconds * rate);
    // Rounded down, then two groups spare, so that the bits outlast the signal and the look-ahead
    // of two symbols: 4 s needs 45.7 groups and gets 47.
    const int groupCount = static_cast<int>(seconds * kBitRate / 104) + 2;
    s.groups = schedule(groupCount);
    const std::vector<int> bits = bitsOf(s.groups);
    std::vector<double> symbol(bits.size());
    int level = 0;
    for (std::size_t k = 0; k < bits.size(); ++k) {
        // Differential coding: a 1 flips the level and a 0 keeps it, so bits 1, 0, 1 become
        // symbols +1, +1, -1.
        level ^= bits[k];
        symbol[k] = level ? 1.0 : -1.0;
    }
    // Peak of the shaped symbol stream, for the injection scale.
    const double td = 1.0 / kBitRate;
    double peak = 0.0;
    std::vector<double> rds(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / rate;
        const auto b = static_cast<long>(t / td);
        double v = 0.0;
        // The response reaches two bits to each side and the second pulse lies half a bit later,
        // so these five symbols are the only ones that can contribute at t.
        for (long j = b - 2; j <= b + 2; ++j) {
            if (j < 0 || j >= static_cast<long>(symbol.size())) {
                continue;
            }
            const double tj = static_cast<double>(j) * td;
            // Biphase symbol: a shaped pulse and its opposite half a bit later.
            v += symbol[static_cast<std::size_t>(j)] * (shaping.at(t - tj) - shaping.at(t - tj - td / 2));
        }
        rds[k] = v;
        peak = std::max(peak, std::fabs(v));
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    const double noise = std::sqrt(std::pow(10.0, -cnrDb / 10) * rate / 200000.0 / 2);
    const double injection = injectionKhz / 75.0;
    // Audio gets what pilot and RDS leave of the full 75 kHz deviation; at 4 kHz injection that is
    // 1 - 0.09 - 0.0533 = 0.857.
    const double audio = 1.0 - 0.09 - injection;
    s.i.resize(n);
    s.q.resize(n);
    double phase = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / rate;
        const double theta = kTwoPi * 19000.0 * t;
        const double left = 0.4 * std::sin(kTwoPi * 1000.0 * t);
        const double right = 0.4 * std::sin(kTwoPi * 400.0 * t);
        // The 38 kHz and 57 kHz carriers use two and three times the pilot's angle, which keeps
        // them phase locked to it. Dividing by peak makes the injection the largest RDS amplitude.
        const double mpx = audio * ((left + right) / 2 + (left - right) / 2 * std::sin(2 * theta)) +
                           0.09 * std::sin(theta) + injection * rds[k] / peak * std::sin(3 * theta);
        // FM is the running sum of the multiplex, so the phase must carry over from sample to
        // sample.
        phase += kTwoPi * 75000.0 * mpx / rate;
        s.i[k] = static_cast<float>(std::cos(phase) + noise * g(rng));
        s.q[k] = static_cast<float>(std::sin(phase) + noise * g(rng));
    }
    return s;
}

// Four seconds at 4 kHz injection and 40 dB CNR, synthesised at the first call and then shared
// read-only.
const Station& cleanStation() {
    static const Station s = makeStation(4.0, 4.0, 40.0, 1);
    return s;
}

// With everything set, the switches keep the values the StationDecoder constructor gave them;
// otherwise all but RDS are turned off here. A switch added to the decoder needs a line here to
// stay out of the RDS-only figures.
std::unique_ptr<StationDecoder> makeDecoder(bool everything) {
    auto d = std::make_unique<StationDecoder>();
    if (!everything) {
        d->stereoEnabled = d->impulseBlankerEnabled = d->adaptiveIfEnabled = d->equaliserEnabled = 0;
        d->adaptiveAudioEnabled = d->multipathStereoEnabled = 0;
        d->rdsEnabled = 1;
    }
    d->configure(kRate, 180000.0, everything ? 50.0f : 0.0f);
    return d;
}

// One 8 ms block per iteration, cycling through 4 s of signal.
void runDecoder(benchmark::State& state, bool everything) {
    const Station& s = cleanStation();
    auto d = makeDecoder(everything);
    const std::size_t n = d->blockLength();
    std::vector<float> i(n), q(n), mono(n), difference(n);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + n > s.i.size()) {
            at = 0;
        }
        // The decoder gets its own copy, so the shared station stays unchanged; the two copies are
        // part of the measured time.
        std::memcpy(i.data(), s.i.data() + at, n * sizeof(float));
        std::memcpy(q.data(), s.q.data() + at, n * sizeof(float));
        d->process(i.data(), q.data(), n, mono.data(), difference.data());
        benchmark::DoNotOptimize(mono.data());
        at += n;
    }
    // Real time is one block per blockSeconds: decoders one core carries.
    state.counters["decoders/core"] =
        benchmark::Counter(d->blockSeconds() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["synced"] = d->rds().anySynced() ? 1 : 0;
}

void BM_StationDecoderRdsOnly(benchmark::State& state) { runDecoder(state, false); }
void BM_StationDecoderAllSwitches(benchmark::State& state) { runDecoder(state, true); }
BENCHMARK(BM_StationDecoderRdsOnly)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_StationDecoderAllSwitches)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// Resident size from the second field of statm, which counts pages, taken as 4 kB each. Returns 0
// if the file can't be opened or parsed.
long residentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * 4;
}

// Resident memory each configured decoder adds after it has run a block.
void BM_StationDecoderRss(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double perDecoder = 0.0;
    for (auto _ : state) {
        const long before = residentKb();
        std::vector<std::unique_ptr<StationDecoder>> decoders;
        for (int k = 0; k < count; ++k) {
            // Kept in the vector until the iteration ends, so all the decoders are still alive at
            // the second reading.
            decoders.push_back(makeDecoder(false));
            const std::size_t n = decoders.back()->blockLength();
            std::vector<float> i(cleanStation().i.begin(), cleanStation().i.begin() + static_cast<long>(n));
            std::vector<float> q(cleanStation().q.begin(), cleanStation().q.begin() + static_cast<long>(n));
            std::vector<float> mono(n), difference(n);
            decoders.back()->process(i.data(), q.data(), n, mono.data(), difference.data());
        }
        perDecoder = static_cast<double>(residentKb() - before) / count;
    }
    state.counters["kB/decoder"] = perDecoder;
}
// A single iteration, because memory freed by an earlier one may stay with the process and hide
// the growth.
BENCHMARK(BM_StationDecoderRss)->Arg(32)->Iterations(1);

// Block errors against CNR: groups logged by the demodulator compared with
// the groups sent (a group the decoder never logged counts four errors),
// and the times to PI, the whole name and the whole RadioText.
void BM_RdsBlockErrorsVsCnr(benchmark::State& state) {
    const double cnr = static_cast<double>(state.range(0));
    const double injection = static_cast<double>(state.range(1));
    const double seconds = 12.0;
    double errorSum = 0.0, piSum = 0.0, psSum = 0.0, rtSum = 0.0;
    int runs = 0, piRuns = 0, psRuns = 0, rtRuns = 0;
    for (auto _ : state) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const Station s = makeStation(seconds, injection, cnr, seed);
            std::map<std::pair<std::uint16_t, std::uint16_t>, Group> truth;
            for (const Group& g : s.groups) {
                // Keyed by the first two words, which name the segment. Repeats overwrite an entry
                // with the same content, so 20 entries remain: 4 of the name and 16 of the text.
                truth[{g.words[0], g.words[1]}] = g;
            }
            auto d = makeDecoder(false);
            const std::size_t n = d->blockLength();
            std::vector<float> i(n), q(n), mono(n), difference(n);
            // Seconds of signal, not of computing, up to the end of the block in which each item
            // was first complete; -1 means not reached.
            double piAt = -1, psAt = -1, rtAt = -1;
            for (std::size_t at = 0; at + n <= s.i.size(); at += n) {
                std::memcpy(i.data(), s.i.data() + at, n * sizeof(float));
                std::memcpy(q.data(), s.q.data() + at, n * sizeof(float));
                d->process(i.data(), q.data(), n, mono.data(), difference.data());
                const double t = static_cast<double>(at + n) / kRate;
                if (piAt < 0 && d->rds().texts().reportedPi == kPi) piAt = t;
                if (psAt < 0 && d->rds().texts().psFinal && d->rds().texts().ps == kPs) psAt = t;
                if (rtAt < 0 && d->rds().texts().rt == kRt) rtAt = t;
            }
            // Twelve seconds carry about 137 groups, so 256 entries leave room.
            std::vector<RdsGroupLogEntry> log(256);
            const std::uint32_t logged = d->rds().copyGroupLog(0, log.data(), 256);
            // Measured from 1 s on (after acquisition) to the end.
            const double span = seconds - 1.0;
            // For 11 s this is about 502.4 blocks, and is fractional because the window doesn't
            // end on a group boundary.
            const double sentBlocks = 4 * span * kBitRate / 104;
            int good = 0;
            for (std::uint32_t k = 0; k < logged; ++k) {
                const RdsGroupLogEntry& e = log[k];
                if (e.time < 1.0) {
                    continue;
                }
                const auto it = truth.find({e.blocks[0], e.blocks[1]});
                for (int b = 0; b < 4; ++b) {
                    // A block is good only if it is not marked 0xFF and equals the word sent. If
                    // either of the first two words is wrong and matches no key, all four blocks
                    // of the group are lost.
                    if (e.errors[b] != 0xFF && it != truth.end() && it->second.words[b] == e.blocks[b]) {
                        ++good;
                    }
                }
            }
            // Whole groups can slightly exceed the fractional count: 126 good groups make 504
            // blocks against 502.4, which would give a negative rate without the clamp.
            errorSum += std::max(0.0, 100.0 * (1.0 - good / sentBlocks));
            ++runs;
            if (piAt >= 0) { piSum += piAt; ++piRuns; }
            if (psAt >= 0) { psSum += psAt; ++psRuns; }
            if (rtAt >= 0) { rtSum += rtAt; ++rtRuns; }
        }
    }
    state.counters["blockErr%"] = errorSum / runs;
    // The times are averaged over the runs that got there, so a low mean can hide failed runs; -1
    // means none did. For the text, runsWithRT gives the number that succeeded.
    state.counters["tPI_s"] = piRuns ? piSum / piRuns : -1;
    state.counters["tPS_s"] = psRuns ? psSum / psRuns : -1;
    state.counters["tRT_s"] = rtRuns ? rtSum / rtRuns : -1;
    state.counters["runsWithRT"] = rtRuns;
}
// Fourteen cases of three 12 s stations. The seeds are fixed, so further iterations would repeat
// the same signals.
BENCHMARK(BM_RdsBlockErrorsVsCnr)
    ->ArgsProduct({{8, 12, 16, 20, 24, 28, 32}, {2, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The multiplex analyser on the engine's input: share of one core.
void BM_FmAnalyser(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const Station s = makeStation(1.0, 4.0, 40.0, 1, rate);
    auto a = std::make_unique<FmAnalyser>();
    a->setRate(rate);
    const std::size_t block = 65536;
    std::size_t at = 0;
    std::int64_t samples = 0;
    for (auto _ : state) {
        // At 2 MS/s, 30 whole blocks fit in the one second of signal; the last 33920 samples are
        // skipped and the signal jumps back to its start.
        if (at + block > s.i.size()) {
            at = 0;
        }
        a->process(s.i.data() + at, s.q.data() + at, block);
        at += block;
        samples += static_cast<std::int64_t>(block);
    }
    // CPU seconds per second of signal, in per cent of one core.
    state.counters["core%"] = benchmark::Counter(static_cast<double>(samples) / rate / 100.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["locked"] = a->results().pilotLocked;
}
BENCHMARK(BM_FmAnalyser)->Arg(2000000)->Arg(2400000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
