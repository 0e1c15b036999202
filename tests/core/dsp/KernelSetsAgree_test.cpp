// Every kernel of every vector set gives the scalar set's bytes, for random
// inputs over the full sample range, random lengths and unaligned buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/dsp/FirPlan.h"
#include "core/dsp/KernelReference.h"
#include "core/dsp/KernelSet.h"
#include "core/dsp/PacketHeader.h"

namespace zovizid::dsp {
namespace {

using Rng = std::mt19937;

// Everything a kernel wrote or returned, as bytes.
class Result {
public:
    // Copies the raw object bytes, so doubles are compared by bit pattern: 0.0 and -0.0 count as
    // different. T needs to be a plain type without padding, since padding bytes would be compared
    // too.
    template <typename T>
    void add(const T* data, std::size_t count) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + count * sizeof(T));
    }
    template <typename T>
    void add(const T& value) {
        add(&value, 1);
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// A buffer whose data starts `misalign` elements past an allocation start,
// so the kernels see every alignment.
template <typename T>
struct Buffer {
    // The vector starts zeroed, so an output element a kernel skips reads as 0. With n = 5 and
    // misalign = 3 it holds 9 elements: data() starts at index 3, size() gives 5 and one spare
    // follows. The spare also keeps the storage non-empty when n is 0.
    std::vector<T> storage;
    std::uint32_t misalign;
    Buffer(std::size_t n, std::uint32_t misalign_) : storage(n + misalign_ + 1), misalign(misalign_) {}
    T* data() { return storage.data() + misalign; }
    std::size_t size() const { return storage.size() - misalign - 1; }
};

// Each extreme comes up in one of eight draws. The default case takes a second number from the
// generator and keeps its low 16 bits, so the number of draws depends on the values, but a given
// seed still repeats the same sequence.
std::int16_t anySample(Rng& rng) {
    // Mostly the full range; now and then the extremes, which saturate.
    switch (rng() % 8) {
        case 0: return -32768;
        case 1: return 32767;
        default: return static_cast<std::int16_t>(rng());
    }
}

// Draws in index order. A runner called twice with one Trial therefore rebuilds identical inputs,
// which is what lets two kernel sets be compared without sharing a buffer.
template <typename T>
void fill(Buffer<T>& b, Rng& rng, T (*gen)(Rng&)) {
    for (std::size_t k = 0; k < b.size(); ++k) {
        b.data()[k] = gen(rng);
    }
}

std::int32_t anyInt32(Rng& rng) { return static_cast<std::int32_t>(rng()); }

// The runners derive all their random choices from seed, so the seed, n and misalign printed in a
// failure are enough to repeat it.
struct Trial {
    std::uint32_t seed;
    std::uint32_t n;         // 1 .. 20,000
    std::uint32_t misalign;  // 0 .. 7 elements
};

// ---- one runner per kernel --------------------------------------------------------

void runUnpack(const KernelSet& set, const Trial& t, Result& r) {
    Rng rng(t.seed);
    // The packet is shifted by misalign bytes, while the sample buffers below are shifted by
    // misalign elements of two bytes.
    std::vector<std::uint8_t> packet(kPacketBytes + t.misalign);
    for (auto& b : packet) {
        b = static_cast<std::uint8_t>(rng());
    }
    for (std::uint32_t format = 0; format < kPacketFormats; ++format) {
        Buffer<std::int16_t> i(kMaxSamplesPerPacket, t.misalign);
        Buffer<std::int16_t> q(kMaxSamplesPerPacket, t.misalign);
        // The outputs start with a pattern that changes with the index. A position that one set
        // writes and the other leaves alone then shows up as a difference, and so does a write
        // that lands in the wrong place.
        for (std::size_t k = 0; k < i.size(); ++k) {
            i.data()[k] = q.data()[k] = static_cast<std::int16_t>(0x5A5A + k);
        }
        set.unpack[format](packet.data() + t.misalign, i.data(), q.data());
        r.add(i.data(), i.size());
        r.add(q.data(), q.size());
    }
}

void runIqCorrect(const KernelSet& set, const Trial& t, Result& r) {
    Rng rng(t.seed);
    Buffer<std::int16_t> i(t.n, t.misalign);
    Buffer<std::int16_t> q(t.n, (t.misalign + 3) % 8);
    fill(i, rng, anySample);
    fill(q, rng, anySample);
    static constexpr std::int32_t kModes[] = {0, 1, 2, 3, -1};
    // The two channels draw their modes separately, so mixed pairs occur. The elements of a brace
    // list are evaluated left to right, which keeps the order of the draws fixed, here and for the
    // gains.
    const std::int32_t modes[2] = {kModes[rng() % 5], kModes[rng() % 5]};
    // Gains in the Q15 range, and now and then a wider one (generic loop).
    auto gain = [&rng]() -> std::int32_t {
        switch (rng() % 6) {
            case 0: return 40000;
            case 1: return -32768;
            // Gives -32768 to 32767. The fixed 40000 above lies outside that range, and -32768 is
            // its lower end.
            default: return static_cast<std::int32_t>(rng() % 65536) - 32768;
        }
    };
    const std::int32_t gains[2] = {gain(), gain()};
    // The -1 start values reveal a field that one set fills and another leaves unwritten.
    IqStats stats{-1, -1, -1, -1};
    set.iqCorrect(i.data(), q.data(), t.n, modes, gains, &stats);
    r.add(i.data(), i.size());
    r.add(q.data(), q.size());
    r.add(stats);
}

void runFirDecimate(const KernelSet& set, const Trial& t, Result& r) {
    Rng rng(t.seed);
    const std::uint32_t stride = 1 + rng() % 6;  // 5 and 6 take the dot-product path
    // One trial in eight has 129 to 140 taps, the others 0 to 128, so both the empty filter and
    // lengths beyond 128 are covered.
    const std::uint32_t nTaps = rng() % 8 == 0 ? 129 + rng() % 12 : rng() % 129;
    // At least one output even when n is smaller than the stride: n = 4 with stride 6 gives 1, and
    // n = 40 with stride 6 gives 7.
    const std::uint32_t nOut = 1 + t.n / stride;
    std::vector<std::int32_t> taps(nTaps);
    const bool narrowTaps = rng() % 2 == 0;
    for (auto& tap : taps) {
        // About a quarter of the taps are zero. The rest either all fit int16 or span int32, so a
        // kernel that chooses its path by tap width meets both kinds.
        tap = rng() % 4 == 0 ? 0 : (narrowTaps ? static_cast<std::int16_t>(rng()) : anyInt32(rng));
    }
    if (rng() % 2 == 0) {  // symmetric, as the pipeline's filters are
        // Mirrors the first half onto the second. With 5 taps, taps[4] copies taps[0] and taps[3]
        // copies taps[1], while the middle one stays as drawn.
        for (std::uint32_t k = 0; k < nTaps / 2; ++k) {
            taps[nTaps - 1 - k] = taps[k];
        }
    }
    // An output needs nTaps - 1 samples before its own. The test for zero keeps the unsigned
    // subtraction from wrapping to a huge buffer size.
    const std::uint32_t history = nTaps == 0 ? 0 : nTaps - 1;
    Buffer<std::int32_t> x(history + static_cast<std::size_t>(nOut) * stride, t.misalign);
    // Style 0 uses full int32 inputs, whose products can exceed 32 bits, so the sets have to wrap
    // alike. Styles 1 and 2 stay within int16.
    const std::uint32_t style = rng() % 3;
    for (std::size_t k = 0; k < x.size(); ++k) {
        std::int32_t v = style == 0 ? anyInt32(rng) : anySample(rng);
        // Style 2 leaves every other phase zero, as a quarter-rate mix does.
        if (style == 2 && k % 2 == 1) {
            v = 0;
        }
        x.data()[k] = v;
    }
    static constexpr std::uint32_t kShifts[] = {15, 16, 0, 31, 7};
    const std::uint32_t shift = kShifts[rng() % 5];
    Buffer<std::int32_t> out(nOut, (t.misalign + 5) % 8);
    // The pointer passed is the first sample after the history; the kernel reads backwards from
    // there, so the history must lie directly before it in the same buffer.
    set.firDecimate(x.data() + history, nOut, stride, taps.data(), nTaps, shift, out.data());
    r.add(out.data(), out.size());
}

void runPowerSum(const KernelSet& set, const Trial& t, Result& r) {
    Rng rng(t.seed);
    Buffer<std::int16_t> i(t.n, t.misalign);
    Buffer<std::int16_t> q(t.n, (t.misalign + 1) % 8);
    fill(i, rng, anySample);
    fill(q, rng, anySample);
    r.add(set.powerSum(i.data(), q.data(), t.n, false));
    r.add(set.powerSum(i.data(), nullptr, t.n, true));
}

void runDcBlock(const KernelSet& set, const Trial& t, Result& r) {
    Rng rng(t.seed);
    Buffer<std::int16_t> i(t.n, t.misalign);
    Buffer<std::int16_t> q(t.n, (t.misalign + 2) % 8);
    fill(i, rng, anySample);
    fill(q, rng, anySample);
    std::uniform_real_distribution<double> alphaDist(0.0, 0.05);
    std::uniform_real_distribution<double> stateDist(-40000.0, 40000.0);
    // Three trials in four use an alpha from 0 to 0.05, the others one from 0.95 to 1, so both
    // slow and very fast tracking are compared.
    const double alpha = rng() % 4 == 0 ? 1.0 - alphaDist(rng) : alphaDist(rng);
    double stateI = stateDist(rng);
    double stateQ = rng() % 5 == 0 ? 3.0e9 : stateDist(rng);  // beyond int32: truncates to INT32_MIN
    // A third of the trials pass no Q channel. The Q buffer and its state are recorded all the
    // same, so a kernel that touches either without a channel to work on is caught.
    const bool withQ = rng() % 3 != 0;
    set.dcBlock(i.data(), withQ ? q.data() : nullptr, t.n, &stateI, &stateQ, alpha);
    r.add(i.data(), i.size());
    r.add(q.data(), q.size());
    r.add(stateI);
    r.add(stateQ);
}

void runDcSubtract(const KernelSet& set, const Trial& t, Result& r) {
    Rng rng(t.seed);
    Buffer<std::int16_t> x(t.n, t.misalign);
    fill(x, rng, anySample);
    // The list holds 0, for which the reference skips the subtraction, the int16 limits, and 40000
    // and -70000, which no int16 can hold.
    static constexpr std::int32_t kOffsets[] = {0, 1, -1, 32767, -32768, 40000, -70000};
    const std::int32_t offset =
        rng() % 2 == 0 ? kOffsets[rng() % 7] : static_cast<std::int32_t>(rng() % 65536) - 32768;
    // The kernel works in place, so this call has to come before the samples are recorded on the
    // next line.
    r.add(set.dcSubtract(x.data(), t.n, offset));
    r.add(x.data(), x.size());
}

void runMixQuarter(const KernelSet& set, const Trial& t, Result& r) {
    Rng rng(t.seed);
    Buffer<std::int16_t> x(t.n, t.misalign);
    fill(x, rng, anySample);
    Buffer<std::int32_t> re(t.n, (t.misalign + 1) % 8);
    Buffer<std::int32_t> im(t.n, (t.misalign + 6) % 8);
    set.mixQuarter(x.data(), t.n, re.data(), im.data());
    r.add(re.data(), re.size());
    r.add(im.data(), im.size());
}

void runMixTable(const KernelSet& set, const Trial& t, Result& r) {
    Rng rng(t.seed);
    Buffer<std::int16_t> x(t.n, t.misalign);
    fill(x, rng, anySample);
    // Tables of 1 to 100 entries are mostly no multiple of a vector width and are far shorter than
    // a long trial, so the wrap to entry 0 falls at changing places within a vector. The phase
    // below is kept under len.
    const std::uint32_t len = 1 + rng() % 100;
    std::vector<std::int32_t> table(len);
    const bool wide = rng() % 2 == 0;  // products beyond int32 wrap alike
    for (auto& c : table) {
        c = wide ? anyInt32(rng) : static_cast<std::int32_t>(rng() % 65536) - 32768;
    }
    const std::uint32_t phase = rng() % len;
    Buffer<std::int32_t> out(t.n, (t.misalign + 3) % 8);
    r.add(set.mixTable(x.data(), t.n, table.data(), len, phase, out.data()));
    r.add(out.data(), out.size());
}

void runNarrow(const KernelSet& set, const Trial& t, Result& r) {
    Rng rng(t.seed);
    Buffer<std::int32_t> x(t.n, t.misalign);
    const bool wide = rng() % 2 == 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        // The narrower choice runs from -40000 to 39999, so it crosses both int16 limits while
        // about four values in five still fit. The wide one is nearly always out of range.
        x.data()[k] = wide ? anyInt32(rng) : static_cast<std::int32_t>(rng() % 80000) - 40000;
    }
    Buffer<std::int16_t> out(t.n, (t.misalign + 1) % 8);
    set.narrow(x.data(), t.n, out.data());
    r.add(out.data(), out.size());
}

// The set is an argument of the runner, so the same code drives the vector sets, the scalar set
// and the reference set.
struct KernelCase {
    const char* name;
    void (*run)(const KernelSet&, const Trial&, Result&);
};

constexpr KernelCase kKernels[] = {
    {"unpack", runUnpack},         {"iqCorrect", runIqCorrect},   {"firDecimate", runFirDecimate},
    {"powerSum", runPowerSum},     {"dcBlock", runDcBlock},       {"dcSubtract", runDcSubtract},
    {"mixQuarter", runMixQuarter}, {"mixTable", runMixTable},     {"narrow", runNarrow},
};

std::vector<Trial> trials() {
    std::vector<Trial> list;
    // The fixed seed and the plain remainders give the same list of 80 trials on each run, 40
    // short and 40 long.
    Rng rng(20261217);
    // Every short length, where only remainder loops or a single vector run.
    for (std::uint32_t n = 1; n <= 40; ++n) {
        // Tying misalign to n % 8 takes the short lengths through all eight offsets five times: n
        // = 8 runs at 0, n = 9 at 1.
        list.push_back({static_cast<std::uint32_t>(rng()), n, n % 8});
    }
    for (int k = 0; k < 40; ++k) {
        list.push_back({static_cast<std::uint32_t>(rng()), 1 + static_cast<std::uint32_t>(rng() % 20000),
                        static_cast<std::uint32_t>(rng() % 8)});
    }
    return list;
}

// Returns the shorter size when one result is a prefix of the other. The offset counts through all
// recorded parts: for iqCorrect with n = 10, bytes 0 to 19 are I, 20 to 39 are Q and the stats
// follow.
std::size_t firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) {
        ++k;
    }
    return k;
}

TEST(KernelSets, EveryVectorKernelGivesTheScalarBytes) {
    const KernelSet& scalar = *scalarKernels();
    // Every set after the scalar one (none where the scalar set is the only set).
    const auto registry = kernelRegistry();
    // Relies on the registry being non-empty with the scalar set first; otherwise a vector set
    // would be left out or the scalar set compared with itself.
    const std::vector<const KernelSet*> vectorSets(registry.begin() + 1, registry.end());
    const std::vector<Trial> list = trials();
    for (const KernelSet* set : vectorSets) {
        for (const KernelCase& kernel : kKernels) {
            for (const Trial& t : list) {
                Result expected;
                Result actual;
                kernel.run(scalar, t, expected);
                kernel.run(*set, t, actual);
                if (expected.bytes() != actual.bytes()) {
                    ADD_FAILURE() << set->name << " " << kernel.name << " seed " << t.seed << " n " << t.n
                                  << " misalign " << t.misalign << ": first differing byte "
                                  << firstDifference(expected.bytes(), actual.bytes()) << " of "
                                  << expected.bytes().size();
                    // Leaves the trial loop alone, so the remaining kernels and sets are still
                    // checked.
                    break;  // one report per kernel and set is enough
                }
            }
        }
    }
}

// ---- the reference arithmetic as a set of its own ------------------------------
// The scalar set is vectorised by the compiler and folds its filters; on a
// processor where it is the only set nothing else would check it, so it is
// compared with the plain loops of KernelReference.h here.

template <std::uint32_t Format>
void refUnpack(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    // The template argument turns the run-time format number into a separate function per format,
    // as the unpack slots take no format parameter.
    unpackPacket(Format, packet, i, q);
}

void refIqCorrect(std::int16_t* i, std::int16_t* q, std::uint32_t n, const std::int32_t* modes,
                  const std::int32_t* gains, IqStats* stats) {
    // Unsigned sums wrap modulo 2^32 without undefined behaviour, and are turned into the stats in
    // one step at the end.
    std::uint32_t sums[4] = {0, 0, 0, 0};
    ref::iqCorrectRange(i, q, 0, n, modes, gains, sums);
    ref::storeIqSums(sums, stats);
}

void refFirDecimate(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride, const std::int32_t* taps,
                    std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out) {
    ref::firOutputs(x, 0, nOut, stride, taps, nTaps, shift, out);
}

void refFirDecimateKept(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride, const std::int32_t* taps,
                        std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out, FirTermCache&) {
    // The cache argument is ignored: all outputs are computed afresh, so the result can't depend
    // on earlier calls.
    ref::firOutputs(x, 0, nOut, stride, taps, nTaps, shift, out);
}

// Every term added in double, in index order.
std::uint64_t refPowerSum(const std::int16_t* i, const std::int16_t* q, std::uint32_t n, bool single) {
    double total = 0.0;
    for (std::uint32_t k = 0; k < n; ++k) {
        std::int64_t term = static_cast<std::int64_t>(i[k]) * i[k];
        if (!single) {
            term += static_cast<std::int64_t>(q[k]) * q[k];
        }
        total += static_cast<double>(term);
    }
    return static_cast<std::uint64_t>(total);
}

void refDcBlock(std::int16_t* i, std::int16_t* q, std::uint32_t n, double* stateI, double* stateQ, double alpha) {
    // Both channels share one set of powers, as these depend on alpha alone. Without a Q channel,
    // stateQ is left as it was.
    const ref::DcPowers powers = ref::dcPowers(alpha);
    ref::dcBlockChannel(i, n, *stateI, powers, alpha);
    if (q != nullptr) {
        ref::dcBlockChannel(q, n, *stateQ, powers, alpha);
    }
}

std::uint32_t refDcSubtract(std::int16_t* x, std::uint32_t n, std::int32_t offset) {
    // The sum is taken before the subtraction overwrites the samples, so it describes the input.
    const std::uint32_t sum = ref::sampleSumRange(x, 0, n, 0);
    if (offset != 0) {
        ref::subtractRange(x, 0, n, offset);
    }
    return sum;
}

void refMixQuarter(const std::int16_t* x, std::uint32_t n, std::int32_t* re, std::int32_t* im) {
    ref::mixQuarterRange(x, 0, n, re, im);
}

std::uint32_t refMixTable(const std::int16_t* x, std::uint32_t n, const std::int32_t* table, std::uint32_t len,
                          std::uint32_t phase, std::int32_t* out) {
    return ref::mixTableRange(x, 0, n, table, len, phase, out);
}

void refNarrow(const std::int32_t* x, std::uint32_t n, std::int16_t* out) { ref::narrowRange(x, 0, n, out); }

// The initialisers go by position. Unpack entry k must decode format k because runUnpack indexes
// by format, and an entry left off the end would become a null pointer.
constexpr KernelSet kReferenceSet{
    "reference",
    {refUnpack<0>, refUnpack<1>, refUnpack<2>, refUnpack<3>, refUnpack<4>},
    refIqCorrect,
    refFirDecimate,
    refPowerSum,
    refDcBlock,
    refDcSubtract,
    refMixQuarter,
    refMixTable,
    refNarrow,
    refFirDecimateKept,
};

TEST(KernelSets, TheScalarSetGivesTheReferenceBytes) {
    const std::vector<Trial> list = trials();
    for (const KernelCase& kernel : kKernels) {
        for (const Trial& t : list) {
            Result expected;
            Result actual;
            kernel.run(kReferenceSet, t, expected);
            kernel.run(*scalarKernels(), t, actual);
            if (expected.bytes() != actual.bytes()) {
                ADD_FAILURE() << "scalar " << kernel.name << " seed " << t.seed << " n " << t.n << " misalign "
                              << t.misalign << ": first differing byte "
                              << firstDifference(expected.bytes(), actual.bytes()) << " of "
                              << expected.bytes().size();
                break;
            }
        }
    }
}

// A block long enough that the power sum passes 2^53, where adding term by
// term in double rounds: the scalar set's exact runs must stop in time.
TEST(KernelSets, ScalarPowerSumRoundsLikeTheDoubleSumPastTwoToThe53) {
    const std::uint32_t n = 5'000'000;  // 2^31 per sample: 2^53 is passed near 4,194,304
    std::vector<std::int16_t> i(n, -32768);
    std::vector<std::int16_t> q(n, -32767);
    // The smaller terms lower the total, but it still ends near 1.008e16, above 2^53 at about
    // 9.007e15, so the last part of the sum is rounded.
    for (std::uint32_t k = 0; k < n; k += 7) {
        i[k] = 12345;  // terms that are not all alike, so the rounding shows
    }
    EXPECT_EQ(scalarKernels()->powerSum(i.data(), q.data(), n, false), refPowerSum(i.data(), q.data(), n, false));
    // One channel adds at most 5,000,000 * 2^30, about 5.4e15. That is below 2^53, so this sum
    // stays exact and checks the case without rounding.
    EXPECT_EQ(scalarKernels()->powerSum(i.data(), q.data(), n, true), refPowerSum(i.data(), q.data(), n, true));
}

// Lengths where a fast path meets its limits: chunk borders of the phase
// planes, the tap limit of the fast path, too few outputs for one vector.
TEST(KernelSets, FirDecimateAtItsPathBorders) {
    struct Shape {
        std::uint32_t stride, nTaps, nOut;
    };
    const Shape shapes[] = {
        {2, 23, 1000}, {2, 23, 512}, {2, 23, 513}, {2, 128, 1025}, {2, 129, 300}, {5, 23, 300},
        {1, 51, 3},    {1, 51, 7},   {4, 51, 33},  {3, 58, 700},   {3, 1, 40},    {1, 1, 9},
        // A chunk ending in one to four vectors' worth past its groups of
        // four, as dual-tuner blocks' chunks do.
        {3, 58, 252},  {3, 58, 84},  {2, 51, 336}, {2, 23, 48},
    };
    Rng rng(7);
    for (const Shape& s : shapes) {
        std::vector<std::int32_t> taps(s.nTaps);
        for (std::uint32_t k = 0; k < s.nTaps; ++k) {
            // Writing both ends makes the taps symmetric. The loop passes the middle and
            // overwrites the earlier pairs, so with 23 taps the final taps[0] and taps[22] are
            // those drawn at k = 22.
            taps[k] = taps[s.nTaps - 1 - k] = static_cast<std::int16_t>(rng());
        }
        // The shapes all have at least one tap, so the subtraction can't wrap; a single tap simply
        // needs no history.
        std::vector<std::int32_t> x(s.nTaps - 1 + static_cast<std::size_t>(s.nOut) * s.stride);
        for (auto& v : x) {
            v = static_cast<std::int16_t>(rng());
        }
        std::vector<std::int32_t> expected(s.nOut);
        scalarKernels()->firDecimate(x.data() + s.nTaps - 1, s.nOut, s.stride, taps.data(), s.nTaps, 15,
                                     expected.data());
        // The scalar set is in the registry too, so it runs a second time on the same input and
        // must repeat its own result.
        for (const KernelSet* set : kernelRegistry()) {
            std::vector<std::int32_t> out(s.nOut);
            set->firDecimate(x.data() + s.nTaps - 1, s.nOut, s.stride, taps.data(), s.nTaps, 15, out.data());
            EXPECT_EQ(out, expected) << set->name << " stride " << s.stride << " taps " << s.nTaps << " outputs "
                                     << s.nOut;
        }
    }
}

}  // namespace
}  // namespace zovizid::dsp
