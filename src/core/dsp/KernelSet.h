// The table of per-sample kernels that the ZUD sample pipeline runs through,
// and the process-wide choice among the sets this machine can run.
//
// Every set gives the same results, bit for bit, as the "scalar" set for the
// inputs the pipeline passes, so a stream decodes identically on any processor.
// Narrowing to int16 after a rotation or a filter sum saturates in every set:
// a wrapped sample would turn a loud signal into full-scale garbage.
#pragma once

#include <cstdint>
#include <span>

namespace zovizid::dsp {

// Magnitude sums written by iqCorrect; each is an int32 that wraps.
struct IqStats {
    std::int32_t absI0 = 0;  // sum of |I| after the first stage
    std::int32_t absQ0 = 0;  // sum of |Q| after the first stage
    std::int32_t absI1 = 0;  // sum of |I| after the second stage (rotated frame)
    std::int32_t absQ1 = 0;  // sum of |Q| after the second stage
};

using UnpackKernel = void (*)(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q);
using IqCorrectKernel = void (*)(std::int16_t* i, std::int16_t* q, std::uint32_t n,
                                 const std::int32_t* modes, const std::int32_t* gains, IqStats* stats);
using FirDecimateKernel = void (*)(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride,
                                   const std::int32_t* taps, std::uint32_t nTaps, std::uint32_t shift,
                                   std::int32_t* out);
using PowerSumKernel = std::uint64_t (*)(const std::int16_t* i, const std::int16_t* q, std::uint32_t n,
                                         bool single);
using DcBlockKernel = void (*)(std::int16_t* i, std::int16_t* q, std::uint32_t n, double* stateI,
                               double* stateQ, double alpha);
using DcSubtractKernel = std::uint32_t (*)(std::int16_t* x, std::uint32_t n, std::int32_t offset);
using MixQuarterKernel = void (*)(const std::int16_t* x, std::uint32_t n, std::int32_t* re, std::int32_t* im);
using MixTableKernel = std::uint32_t (*)(const std::int16_t* x, std::uint32_t n, const std::int32_t* table,
                                         std::uint32_t len, std::uint32_t phase, std::int32_t* out);
using NarrowKernel = void (*)(const std::int32_t* x, std::uint32_t n, std::int16_t* out);
class FirTermCache;
using FirDecimateKeptKernel = void (*)(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride,
                                       const std::int32_t* taps, std::uint32_t nTaps, std::uint32_t shift,
                                       std::int32_t* out, FirTermCache& cache);

// One set of kernels. Each set is a static instance living for the whole
// process; holders keep a pointer to it. No slot is ever empty.
struct KernelSet {
    const char* name;
    UnpackKernel unpack[5];  // slots 0-4, by payload format number
    // Slot 5. modes[k] 1 scales I, 2 scales Q by gains[k] (Q15) in stage k;
    // between the stages I and Q are rotated by 45 degrees, and stay rotated.
    IqCorrectKernel iqCorrect;
    // Slot 6. out[i] = (sum_k taps[k] * x[i*stride - k] + 16384) >> shift, in
    // int32 modulo 2^32; x points at the newest input of output 0 and the
    // caller keeps nTaps-1 older samples in front of it. shift is 0 to 31.
    FirDecimateKernel firDecimate;
    // Slot 7. Sum of I^2 (+ Q^2 unless single). Exact for n up to 4,194,304.
    PowerSumKernel powerSum;
    // Slot 8. First-order DC tracker on I and, when q is not null, on Q.
    DcBlockKernel dcBlock;
    // Slot 9. Returns the int32 sum of the samples as they came, then
    // subtracts offset (-32768..32767) from each with saturation.
    DcSubtractKernel dcSubtract;
    // Slot 10. Real x times 1, j, -1, -j, restarting at each call.
    MixQuarterKernel mixQuarter;
    // Slot 11. out = (table[phase] * x + 16384) >> 15; returns the next phase.
    MixTableKernel mixTable;
    // Slot 12. int32 filter outputs to int16, saturated.
    NarrowKernel narrow;
    // Slot 13. firDecimate keeping its preparation in cache between calls
    // (see FirPlan.h); the outputs are firDecimate's.
    FirDecimateKeptKernel firDecimateKept;
};

// The scalar reference set, always present.
const KernelSet* scalarKernels();
// The sse2 set, always present on x86-64; null on other processors, where
// the scalar set is the only set.
const KernelSet* sse2Kernels();
// The avx2 set when the processor and the operating system support AVX2,
// else null. The processor is asked once.
const KernelSet* avx2Kernels();

// The sets this machine runs, best last: scalar, then on x86-64 sse2 and
// avx2 when usable.
std::span<const KernelSet* const> kernelRegistry();

// The set named exactly name in the registry, or null.
const KernelSet* findKernelSet(const char* name);

// The set for a ZOVIZID_FORCE_SIMD value (null or empty: the best). When the
// name cannot be honoured, *message (when given) points at a constant text
// saying what was chosen instead; otherwise it is set to null.
const KernelSet* chooseKernelSet(const char* name, const char** message = nullptr);

// The same choice over a given registry (scalar first, best last); the seam
// through which a machine with other vector units can be looked at.
const KernelSet* chooseKernelSet(std::span<const KernelSet* const> registry, const char* name,
                                 const char** message);

// The current set: the override when one is installed, else the set chosen
// from ZOVIZID_FORCE_SIMD at the first call and kept for the run.
const KernelSet* kernels();

// Installs a set that kernels() returns in place of the environment's choice;
// null removes it.
void setKernelOverride(const KernelSet* set);

}  // namespace zovizid::dsp
