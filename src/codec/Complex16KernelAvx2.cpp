// Compiled with -mavx2 (see the top-level CMakeLists.txt), as only the codec's
// other AVX2 files are, so this file is reached only after the run-time
// processor check. Its stretches in 16-bit lanes are Complex16NarrowAvx2.cpp,
// its leaking stretches in 32-bit lanes Complex16Lanes32Avx2.cpp.
#if defined(__x86_64__)

#include "codec/Complex16Kernel.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/Complex16ChunkAvx2.h"
#include "codec/PredictorMath.h"

namespace iqpush {

namespace {

using complex16::fillNarrow;
using complex16::kChunkFrames;
using complex16::kChunkPad;
using complex16::kLanes32ProductLimit;
using complex16::kLargestSumStep;
using complex16::kNarrowLeakingValueLimit;
using complex16::kNarrowStepLimit;
using complex16::kNarrowValueLimit;
using complex16::kNarrowWeightLimit;
using complex16::largestWeight;
using complex16::leakedOf;
using complex16::loadWindow;
using complex16::NarrowHistory;
using complex16::runLeakFreeNarrow;
using complex16::runLeakingLanes32;
using complex16::runLeakingNarrow;
using complex16::stepped;
using complex16::Weights;
using complex16::Window;

// Each weight vector with its odd taps moved into the even lanes, where
// _mm256_mul_epi32 reads them.
struct OddWeights {
    __m256i r0, r1, i0, i1;
};

inline OddWeights oddOf(const Weights& w) {
    return {_mm256_srli_epi64(w.r0, 32), _mm256_srli_epi64(w.r1, 32), _mm256_srli_epi64(w.i0, 32),
            _mm256_srli_epi64(w.i1, 32)};
}

// Sum over the four 64-bit lanes of a.b for eight 32-bit lanes: the even
// lanes of a with those of h, the odd lanes of a (as ao) with the even lanes
// of ho, the same history loaded one value later instead of shifted.
inline __m256i dot8(__m256i a, __m256i ao, __m256i h, __m256i ho) {
    return _mm256_add_epi64(_mm256_mul_epi32(a, h), _mm256_mul_epi32(ao, ho));
}

// sI = sum wR.hI - wI.hQ and sQ = sum wR.hQ + wI.hI, all products in 64 bits.
// `ho` is the window one value later (see dot8).
inline void predict(const Weights& w, const Window& h, const Window& ho, int64_t& sI, int64_t& sQ) {
    const OddWeights o = oddOf(w);
    const __m256i accI = _mm256_sub_epi64(
        _mm256_add_epi64(dot8(w.r0, o.r0, h.i0, ho.i0), dot8(w.r1, o.r1, h.i1, ho.i1)),
        _mm256_add_epi64(dot8(w.i0, o.i0, h.q0, ho.q0), dot8(w.i1, o.i1, h.q1, ho.q1)));
    const __m256i accQ = _mm256_add_epi64(
        _mm256_add_epi64(dot8(w.r0, o.r0, h.q0, ho.q0), dot8(w.r1, o.r1, h.q1, ho.q1)),
        _mm256_add_epi64(dot8(w.i0, o.i0, h.i0, ho.i0), dot8(w.i1, o.i1, h.i1, ho.i1)));
    // Lanes [I0+I2, I1+I3, Q0+Q2, Q1+Q3], then pairwise.
    const __m256i half = _mm256_add_epi64(_mm256_permute2x128_si256(accI, accQ, 0x20),
                                          _mm256_permute2x128_si256(accI, accQ, 0x31));
    const __m256i sums = _mm256_add_epi64(half, _mm256_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    sI = _mm256_extract_epi64(sums, 0);
    sQ = _mm256_extract_epi64(sums, 2);
}

inline Weights clamped(const Weights& w) {
    const __m256i hi = _mm256_set1_epi32(static_cast<int32_t>(kWeightLimit));
    const __m256i lo = _mm256_set1_epi32(-static_cast<int32_t>(kWeightLimit));
    return {_mm256_min_epi32(_mm256_max_epi32(w.r0, lo), hi), _mm256_min_epi32(_mm256_max_epi32(w.r1, lo), hi),
            _mm256_min_epi32(_mm256_max_epi32(w.i0, lo), hi), _mm256_min_epi32(_mm256_max_epi32(w.i1, lo), hi)};
}

inline int32_t residual(int32_t x, int64_t s) {
    return static_cast<int32_t>(x - roundPrediction(s));
}

// Frame by frame with the clamp: for packets in which a weight may reach the limit.
void runClamped(Weights& w, const int32_t* bufI, const int32_t* bufQ, int32_t* res, int len, int32_t step) {
    for (int t = 0; t < len; ++t) {
        const Window h = loadWindow(bufI, bufQ, t);
        int64_t sI = 0;
        int64_t sQ = 0;
        predict(w, h, loadWindow(bufI, bufQ, t + 1), sI, sQ);
        const int32_t eI = residual(bufI[kComplex16Order + t], sI);
        const int32_t eQ = residual(bufQ[kComplex16Order + t], sQ);
        res[2 * t] = eI;
        res[2 * t + 1] = eQ;
        if ((eI | eQ) != 0) {
            w = clamped(stepped(leakedOf(w), h, static_cast<int32_t>(signOf(eI)) * step,
                                static_cast<int32_t>(signOf(eQ)) * step));
        }
    }
}

// sgn(e) * v without a multiply or a branch (the sign of a residual is a
// coin toss): v negated where e < 0, cleared where e == 0.
inline int32_t signedBy(int32_t e, int32_t v) {
    const int32_t negative = e >> 31;
    const int32_t nonZero = -static_cast<int32_t>(e != 0);
    return ((v ^ negative) - negative) & nonZero;
}

// What the updates of residuals eI, eQ (each moving a weight by -step, 0
// or +step) add to a later prediction, for that window pair's sums A and B,
// which hold step * A and step * B: sI += aI A + aQ B and sQ += aQ A - aI B
// with aI = step sgn(eI). The sign is applied to the sums (found before the
// residuals are) rather than multiplied in after, which keeps multiplies
// off the chain from one residual to the next. Each term is below 2^31
// (see kLargestSumStep).

inline void addCorrection(int32_t eI, int32_t eQ, int32_t stepA, int32_t stepB, int64_t& sI, int64_t& sQ) {
    sI += int64_t{signedBy(eI, stepA)} + signedBy(eQ, stepB);
    sQ += int64_t{signedBy(eQ, stepA)} - signedBy(eI, stepB);
}

// roundPrediction(s) with a shorter chain: rounding half away from zero is
// floor((s + 32768) / 2^16) for s >= 0 and floor((s + 32767) / 2^16) below.
inline int32_t residualFast(int32_t x, int64_t s) {
    return static_cast<int32_t>(x - ((s + 32768 + (s >> 63)) >> 16));
}

// Frames [from, to) with the leak, each prediction found from the leaked
// weights while the residual before it is still being found, and corrected
// afterwards:
//   sI' = P'I + aI A + aQ B,   sQ' = P'Q - aI B + aQ A,
// with P' the prediction of the leaked weights over the next window,
// A = sum sgn(hI) hI' + sgn(hQ) hQ' and B = sum sgn(hQ) hI' - sgn(hI) hQ'.
// This shortens the chain from one residual to the next to a few scalar steps.
void runLeaking(Weights& w, const int32_t* bufI, const int32_t* bufQ, const complex16::Corrections& sums,
                int32_t* res, int from, int to, int32_t step) {
    // The windows are loaded where they are used rather than carried from
    // frame to frame: the weights, their leaked and odd-lane copies and three
    // windows would not fit the sixteen vector registers, and spills would
    // sit on the chain from one frame to the next.
    int64_t sI = 0;
    int64_t sQ = 0;
    predict(w, loadWindow(bufI, bufQ, from), loadWindow(bufI, bufQ, from + 1), sI, sQ);
    for (int t = from; t < to; ++t) {
        const int32_t eI = residualFast(bufI[kComplex16Order + t], sI);
        const int32_t eQ = residualFast(bufQ[kComplex16Order + t], sQ);
        res[2 * t] = eI;
        res[2 * t + 1] = eQ;
        const int32_t aI = signedBy(eI, step);
        const int32_t aQ = signedBy(eQ, step);
        if (t + 1 == to) {
            if ((eI | eQ) != 0) {
                w = stepped(leakedOf(w), loadWindow(bufI, bufQ, t), aI, aQ);
            }
            break;
        }
        if ((eI | eQ) == 0) {
            // No update; rare outside silence.
            predict(w, loadWindow(bufI, bufQ, t + 1), loadWindow(bufI, bufQ, t + 2), sI, sQ);
        } else {
            const Weights leaked = leakedOf(w);
            predict(leaked, loadWindow(bufI, bufQ, t + 1), loadWindow(bufI, bufQ, t + 2), sI, sQ);
            // The layout's (A, -B, B, A): A and B.
            addCorrection(eI, eQ, sums.v[4 * t], sums.v[4 * t + 2], sI, sQ);
            w = stepped(leaked, loadWindow(bufI, bufQ, t), aI, aQ);
        }
    }
}

// Frames [from, to) in which no weight reaches 2^14, so the leak, which
// moves a weight by floor(|w| / 2^14), is zero and the weights are the sum
// of the updates. Each prediction is then linear in the updates before it,
// and each frame prepares the prediction of the frame after next from its
// own weights while the two residuals between are still being found:
//   s(t+2) = w(t).h(t+2) + corr2(a(t)) + corr1(a(t+1)).
// Only the last correction and the rounding stay on the chain from one
// residual to the next; the dot product has two frames to finish. A zero
// residual needs no branch: its update and corrections are zero. The sums
// of both lags are per frame (A1, B1, A2, B2), as the narrow history holds
// them.
[[gnu::noinline]] void runLeakFree(Weights& w, const int32_t* bufI, const int32_t* bufQ, const int32_t* sums,
                                   int32_t* res, int from, int to, int32_t step) {
    int64_t sI = 0;
    int64_t sQ = 0;
    predict(w, loadWindow(bufI, bufQ, from), loadWindow(bufI, bufQ, from + 1), sI, sQ);
    int64_t aheadI = 0;
    int64_t aheadQ = 0;
    predict(w, loadWindow(bufI, bufQ, from + 1), loadWindow(bufI, bufQ, from + 2), aheadI, aheadQ);
    for (int t = from; t < to; ++t) {
        const int32_t eI = residualFast(bufI[kComplex16Order + t], sI);
        const int32_t eQ = residualFast(bufQ[kComplex16Order + t], sQ);
        res[2 * t] = eI;
        res[2 * t + 1] = eQ;
        const int32_t aI = signedBy(eI, step);
        const int32_t aQ = signedBy(eQ, step);
        sI = aheadI;
        sQ = aheadQ;
        addCorrection(eI, eQ, sums[4 * t], sums[4 * t + 1], sI, sQ);
        predict(w, loadWindow(bufI, bufQ, t + 2), loadWindow(bufI, bufQ, t + 3), aheadI, aheadQ);
        addCorrection(eI, eQ, sums[4 * t + 2], sums[4 * t + 3], aheadI, aheadQ);
        w = stepped(w, loadWindow(bufI, bufQ, t), aI, aQ);
    }
}


// Shorter leak-free stretches than this are not worth their two extra
// predictions.
constexpr int kShortestLeakFree = 16;
constexpr int64_t kLeakFreeBelow = int64_t{1} << 14;

// The chunk's len interleaved frames into I and Q values: eight frames at a
// time as 32-bit lanes (I low, Q high), each half sign-extended.
void deinterleave(const int16_t* in, int len, int32_t* outI, int32_t* outQ) {
    int t = 0;
    for (; t + 8 <= len; t += 8) {
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * t));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(outI + t), _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(outQ + t), _mm256_srai_epi32(pairs, 16));
    }
    for (; t < len; ++t) {
        outI[t] = in[2 * t];
        outQ[t] = in[2 * t + 1];
    }
}

// The chunk without the clamp: leak-free while the weights are small enough
// that no update can take one to 2^14, leaking where that is not sure; each
// stretch in 16-bit lanes where its weights and the chunk's values allow.
// The chunk is read once into its 16-bit form (with its largest value);
// whatever a stretch needs beyond that is found once for the chunk when a
// stretch first needs it: from the 16-bit form the lag-1 sums of the leaking
// stretches and the sums of both lags of the leak-free ones, and the 32-bit
// lanes (bufI, bufQ past the history) for stretches that run there.
void runClampFree(Weights& w, int32_t* bufI, int32_t* bufQ, const int16_t* in, int ahead, int32_t* res, int len,
                  int32_t step) {
    NarrowHistory narrow;
    const int32_t values = fillNarrow(bufI, bufQ, in, len, ahead, narrow);
    bool wide = false;
    const auto needWide = [&] {
        if (!wide) deinterleave(in, len, bufI + kComplex16Order, bufQ + kComplex16Order);
        wide = true;
    };
    bool haveSums = false;
    const auto needSums = [&] {
        if (!haveSums) complex16::fillLeakFreeSums(narrow.swapped, len, step, narrow.sums);
        haveSums = true;
    };
    const auto narrowWithin = [&](int32_t limit) { return step <= kNarrowStepLimit && values <= limit; };
    complex16::Corrections corrections;
    bool haveCorrections = false;
    const auto leakingCorrections = [&]() -> const complex16::Corrections& {
        if (!haveCorrections) complex16::fillCorrections(narrow.swapped, len, step, corrections);
        haveCorrections = true;
        return corrections;
    };
    const int64_t perFrame = 2 * int64_t{step};
    int t = 0;
    while (t < len) {
        // Each update moves a weight by at most 2 * step, so after k frames
        // it is below largest + 2 * step * k.
        const int32_t largest = largestWeight(w);
        const int64_t room = kLeakFreeBelow - 1 - largest;
        const int64_t leakFree = room < 0 ? 0 : (perFrame == 0 ? len : room / perFrame + 1);
        if (leakFree >= kShortestLeakFree) {
            needSums();
            const int to = static_cast<int>(std::min<int64_t>(len, t + leakFree));
            if (narrowWithin(kNarrowValueLimit)) {
                runLeakFreeNarrow(w, narrow, res, t, to, step);
            } else {
                needWide();
                runLeakFree(w, bufI, bufQ, narrow.sums, res, t, to, step);
            }
            t = to;
            continue;
        }
        // Leaking: in 16-bit lanes for as many frames as the weights surely
        // stay within them, else to the chunk's end (weights that large
        // seldom fall back within a chunk, and each change of loop costs a
        // prediction).
        const int64_t narrowFrames = perFrame == 0 ? len : (kNarrowWeightLimit - largest) / perFrame;
        if (narrowFrames >= kShortestLeakFree && narrowWithin(kNarrowLeakingValueLimit)) {
            const int to = static_cast<int>(std::min<int64_t>(len, t + narrowFrames));
            runLeakingNarrow(w, narrow, leakingCorrections(), res, t, to, step);
            t = to;
            continue;
        }
        // Else in 32-bit lanes for as many frames as the weights' bound
        // times the values surely stays within them.
        const int64_t weightBound = kLanes32ProductLimit / std::max<int32_t>(values, 1);
        const int64_t lanes32Frames =
            weightBound < largest ? 0 : (perFrame == 0 ? len : (weightBound - largest) / perFrame + 1);
        if (lanes32Frames >= kShortestLeakFree) {
            const int to = static_cast<int>(std::min<int64_t>(len, t + lanes32Frames));
            // In 16-bit lanes around offsets where the values allow, which
            // takes weights settled near 2^15 over values of a few hundred
            // (a 10 MS/s stream at a margin) with fewer vector operations.
            if (narrowWithin(kNarrowLeakingValueLimit)) {
                const int done = complex16::runLeakingOffsetNarrow(w, narrow, leakingCorrections(), res, t, to, step);
                if (done > t) {
                    t = done;
                    continue;
                }
            }
            needWide();
            runLeakingLanes32(w, bufI, bufQ, in, leakingCorrections(), res, t, to, step);
            t = to;
            continue;
        }
        needWide();
        runLeaking(w, bufI, bufQ, leakingCorrections(), res, t, len, step);
        return;
    }
}

// Whether the chunk's history, the 16 newest frames before it, fits 16-bit
// values: always once 16 frames have run, since the values do.
bool historyFits16(const int32_t* bufI, const int32_t* bufQ) {
    for (int j = 0; j < kComplex16Order; ++j) {
        if (bufI[j] != static_cast<int16_t>(bufI[j]) || bufQ[j] != static_cast<int16_t>(bufQ[j])) return false;
    }
    return true;
}

}  // namespace

int complex16KernelAvx2(Complex16State* state, const int16_t* values, int32_t* residuals,
                        int frames, int64_t step) {
    alignas(32) int32_t bufI[kComplex16Order + kChunkFrames + kChunkPad] = {};
    alignas(32) int32_t bufQ[kComplex16Order + kChunkFrames + kChunkPad] = {};
    for (int j = 0; j < kComplex16Order; ++j) {
        bufI[j] = state->historyI[j];
        bufQ[j] = state->historyQ[j];
    }
    Weights w = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(state->weightsRe)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state->weightsRe + 8)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state->weightsIm)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state->weightsIm + 8))};
    // Each update moves a weight by at most 2 * step and the leak only pulls
    // toward zero, so when this bound holds the clamp cannot act.
    int64_t maxW = 0;
    for (int j = 0; j < kComplex16Order; ++j) {
        maxW = std::max<int64_t>(maxW, std::abs(int64_t{state->weightsRe[j]}));
        maxW = std::max<int64_t>(maxW, std::abs(int64_t{state->weightsIm[j]}));
    }
    // The look-ahead sums carry the step (see addCorrection), which keeps
    // them within 32 bits for steps up to 2^10; a larger one, which no
    // profile has, goes frame by frame.
    const bool clampFree = maxW + int64_t{frames} * 2 * step <= kWeightLimit && step <= kLargestSumStep;
    const auto step32 = static_cast<int32_t>(step);

    int done = 0;
    // The history every later chunk starts from is the call's own values.
    const bool historyFits = historyFits16(bufI, bufQ);
    while (done < frames) {
        const int len = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        const int16_t* in = values + 2 * done;
        if (clampFree && (done > 0 || historyFits)) {
            runClampFree(w, bufI, bufQ, in, frames - done - len, residuals + 2 * done, len, step32);
        } else {
            deinterleave(in, len, bufI + kComplex16Order, bufQ + kComplex16Order);
            runClamped(w, bufI, bufQ, residuals + 2 * done, len, step32);
        }
        // The 16 newest frames: the chunk's last, or, after a shorter one
        // (the call's last chunk), some from the history before it (each read
        // before it is overwritten: len + j > j).
        if (len >= kComplex16Order) {
            deinterleave(in + 2 * (len - kComplex16Order), kComplex16Order, bufI, bufQ);
        } else {
            for (int j = 0; j < kComplex16Order; ++j) {
                const int k = len + j;
                bufI[j] = k < kComplex16Order ? bufI[k] : in[2 * (k - kComplex16Order)];
                bufQ[j] = k < kComplex16Order ? bufQ[k] : in[2 * (k - kComplex16Order) + 1];
            }
        }
        done += len;
    }

    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state->weightsRe), w.r0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state->weightsRe + 8), w.r1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state->weightsIm), w.i0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state->weightsIm + 8), w.i1);
    for (int j = 0; j < kComplex16Order; ++j) {
        state->historyI[j] = bufI[j];
        state->historyQ[j] = bufQ[j];
    }
    return frames;
}

}  // namespace iqpush

#else  // not x86-64

// No AVX2 off x86-64: the processor test says so there, and nothing calls this.
#include "codec/Complex16Kernel.h"

namespace iqpush {

int complex16KernelAvx2(Complex16State*, const int16_t*, int32_t*, int, int64_t) { return 0; }

}  // namespace iqpush

#endif
