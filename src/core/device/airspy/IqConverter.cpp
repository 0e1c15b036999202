#include "core/device/airspy/IqConverter.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/device/airspy/IqConverterFir.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zovizid::device::airspy {
namespace {

constexpr size_t kAlignment = 16;
constexpr int kHistoryBlocks = 16;  // firQueue holds this many windows
constexpr int32_t kDcPole = 32100;  // 0.9796 in Q15

void* alignedZeroed(size_t bytes) {
    const size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    void* p = std::aligned_alloc(kAlignment, rounded);
    if (p != nullptr) std::memset(p, 0, rounded);
    return p;
}

// y[k] = x[k] - x[k-1] + 32100/32768 y[k-1], the rounding remainder carried.
void removeDcEach(airspy_iq_converter* c, int16_t* s, int count) {
    int16_t oldX = c->oldX, oldY = c->oldY;
    int32_t oldE = c->oldE;
    for (int k = 0; k < count; ++k) {
        const int32_t acc = oldE + kDcPole * oldY;
        const int32_t step = acc >> 15;
        const int16_t x = s[k];
        const int16_t y = static_cast<int16_t>(x - oldX + step);
        oldE = acc - static_cast<int16_t>(step) * 32768;
        oldY = y;
        oldX = x;
        s[k] = y;
    }
    c->oldX = oldX;
    c->oldY = oldY;
    c->oldE = oldE;
}

// The same recurrence with a shorter chain from one sample to the next. With
// acc = E + 32100 y (the remainder and the last output), the step is acc >> 15
// and the new remainder acc - step x 32768; while the step and the output fit
// in int16, so that neither is cut to 16 bits, the next acc is
// acc + 32100 d - (32768 - 32100) step, with d = x - oldX known in advance.
// A run where a value does not fit is done again by the sample-by-sample loop
// from the state before it; either way the outputs and the state are its.
constexpr int kDcRun = 1024;
constexpr int32_t kDcLeak = 32768 - kDcPole;

void removeDc(airspy_iq_converter* c, int16_t* s, int count) {
    int32_t d[kDcRun], steps[kDcRun];
    uint32_t lead[kDcRun];
    for (int k0 = 0; k0 < count; k0 += kDcRun) {
        const int run = std::min(kDcRun, count - k0);
        int16_t* x = s + k0;
        // Three passes: the differences (lanes), the chain of steps (one
        // sample after the other, nothing else in it), the outputs (lanes).
        // The chain wraps modulo 2^32: only a run whose values stay in
        // int16, where nothing wraps, is kept.
        d[0] = x[0] - c->oldX;
        for (int k = 1; k < run; ++k) d[k] = x[k] - x[k - 1];
        for (int k = 0; k < run; ++k) lead[k] = static_cast<uint32_t>(kDcPole) * static_cast<uint32_t>(d[k]);
        uint32_t acc = static_cast<uint32_t>(c->oldE) + static_cast<uint32_t>(kDcPole) * static_cast<uint32_t>(c->oldY);
        uint32_t last = acc;
        for (int k = 0; k < run; ++k) {
            last = acc;
            const int32_t step = static_cast<int32_t>(acc) >> 15;
            steps[k] = step;
            acc = acc + lead[k] - static_cast<uint32_t>(kDcLeak) * static_cast<uint32_t>(step);
        }
        uint32_t outside = 0;
        for (int k = 0; k < run; ++k) {
            const int32_t y = d[k] + steps[k];
            outside |= (static_cast<uint32_t>(steps[k] + 32768) | static_cast<uint32_t>(y + 32768)) >> 16;
        }
        if (outside != 0) {
            removeDcEach(c, x, run);
            continue;
        }
        c->oldX = x[run - 1];
        for (int k = 0; k < run; ++k) x[k] = static_cast<int16_t>(d[k] + steps[k]);
        c->oldY = x[run - 1];
        c->oldE = static_cast<int32_t>(last - static_cast<uint32_t>(steps[run - 1]) * 32768u);
    }
}

// Multiplies by 1, -j, -1, j (a shift by a quarter of the rate) with the
// halving of the branch that skips the FIR's centre tap. Groups that the
// block ends inside are done up to its end only.
void translate(int16_t* s, int count) {
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        s[k] = static_cast<int16_t>(-s[k]);
        s[k + 1] = static_cast<int16_t>((-s[k + 1]) >> 1);
        s[k + 3] = static_cast<int16_t>(s[k + 3] >> 1);
    }
    if (k < count) s[k] = static_cast<int16_t>(-s[k]);
    if (k + 1 < count) s[k + 1] = static_cast<int16_t>((-s[k + 1]) >> 1);
}

// The half-band FIR on the even samples (the in-phase branch). Between two
// rewinds of the history the samples are all written first and the dot
// products taken after: a window never reads a sample stored just before
// (that load would wait for the store), and each window still sees exactly
// the samples up to its own, since later ones go below it.
void filterInPhaseEach(airspy_iq_converter* c, int16_t* s, int count) {
    const int n = c->n;
    const int rewindTo = (kHistoryBlocks - 1) * n;
    int32_t* queue = c->firQueue;
    // The 47-tap kernel's taps as int16 for the vector dot product (their
    // values fit: the largest is 10389).
    alignas(16) int16_t kernel16[kFastTaps] = {};
    const bool fast = n == kFastTaps;
    if (fast) std::copy_n(c->firKernel, kFastTaps, kernel16);
    int index = c->firIndex;
    for (int k = 0; k < count;) {
        const int run = std::min((count - k + 1) / 2, index + 1);
        for (int t = 0; t < run; ++t) queue[index - t] = s[k + 2 * t];
        for (int t = 0; t < run; ++t) {
            const int32_t* window = queue + index - t;
            const int32_t acc = fast ? firDot24(window, kernel16) : firDotScalar(window, c->firKernel, n);
            s[k + 2 * t] = static_cast<int16_t>(acc >> 15);
        }
        index -= run;
        k += 2 * run;
        if (index < 0) {
            index = rewindTo;
            std::memcpy(queue + rewindTo + 1, queue, static_cast<size_t>(n - 1) * sizeof(int32_t));
        }
    }
    c->firIndex = index;
}

#if defined(__SSE2__)

// The 47-tap kernel's in-phase FIR eight outputs a step. The newest 23
// in-phase samples of the history and the block's in-phase samples lie in
// one line, oldest first; output m is the sum over j < 24 of tap j times the
// sample j before it, the mirror taps folded into 16-bit multiply-adds (no
// lane overflows: the taps are at most 10389). The history is then written
// as the per-sample filter writes it, rewinds included, so the state stays
// the same to the last entry.
constexpr int kLineChunk = 2048;
constexpr int kLineHistory = kFastTaps - 1;

bool symmetric24(const int32_t* k) {
    for (int j = 0; j < kFastTaps / 2; ++j) {
        if (k[j] != k[kFastTaps - 1 - j]) return false;
    }
    return true;
}

void writeHistory(airspy_iq_converter* c, const int16_t* in, int count) {
    const int n = c->n;
    const int rewindTo = (kHistoryBlocks - 1) * n;
    int32_t* queue = c->firQueue;
    int index = c->firIndex;
    for (int t = 0; t < count;) {
        const int run = std::min(count - t, index + 1);
        for (int r = 0; r < run; ++r) queue[index - r] = in[t + r];
        index -= run;
        t += run;
        if (index < 0) {
            index = rewindTo;
            std::memcpy(queue + rewindTo + 1, queue, static_cast<size_t>(n - 1) * sizeof(int32_t));
        }
    }
    c->firIndex = index;
}

// The low 16 bits of acc >> 15, as the per-sample filter keeps them.
inline __m128i low16Of(__m128i lo, __m128i hi) {
    lo = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(lo, 15), 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(hi, 15), 16), 16);
    return _mm_packs_epi32(lo, hi);
}

void filterInPhase(airspy_iq_converter* c, int16_t* s, int count) {
    if (c->n != kFastTaps || !symmetric24(c->firKernel)) {
        filterInPhaseEach(c, s, count);
        return;
    }
    __m128i pairs[kFastTaps / 2];
    for (int j = 0; j < kFastTaps / 2; ++j) {
        const auto tap = static_cast<uint16_t>(c->firKernel[j]);
        pairs[j] = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(tap) << 16 | tap));
    }
    alignas(16) int16_t line[kLineHistory + kLineChunk + 8];
    // The history's newest sample sits just above the next write position.
    for (int h = 0; h < kLineHistory; ++h) line[h] = static_cast<int16_t>(c->firQueue[c->firIndex + kLineHistory - h]);
    const int total = (count + 1) / 2;
    for (int m0 = 0; m0 < total; m0 += kLineChunk) {
        const int run = std::min(kLineChunk, total - m0);
        int16_t* fresh = line + kLineHistory;
        int16_t* pairs16 = s + 2 * m0;
        int split = 0;
        // Whole groups of eight pairs inside the block: the in-phase samples
        // are the low halves of the 32-bit pairs.
        for (; split + 8 <= run && 2 * (m0 + split) + 16 <= count; split += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs16 + 2 * split));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs16 + 2 * split + 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(fresh + split),
                             _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                             _mm_srai_epi32(_mm_slli_epi32(b, 16), 16)));
        }
        for (int m = split; m < run; ++m) fresh[m] = s[2 * (m0 + m)];
        writeHistory(c, fresh, run);
        int m = 0;
        for (; m + 8 <= run; m += 8) {
            __m128i lo = _mm_setzero_si128();
            __m128i hi = _mm_setzero_si128();
            for (int j = 0; j < kFastTaps / 2; ++j) {
                // Tap j takes the sample j back, its mirror the sample 23 - j back.
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fresh + m - j));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fresh + m - (kFastTaps - 1 - j)));
                lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[j]));
                hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[j]));
            }
            const __m128i out = low16Of(lo, hi);
            if (m + 8 <= split) {
                // Back into the low halves of the pairs, the quadrature halves kept.
                const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
                auto* at = reinterpret_cast<__m128i*>(pairs16 + 2 * m);
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), keep),
                                                  _mm_unpacklo_epi16(out, zero)));
                _mm_storeu_si128(at + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at + 1), keep),
                                                      _mm_unpackhi_epi16(out, zero)));
            } else {
                alignas(16) int16_t lanes[8];
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), out);
                for (int k = 0; k < 8; ++k) s[2 * (m0 + m + k)] = lanes[k];
            }
        }
        for (; m < run; ++m) {
            uint32_t acc = 0;
            for (int j = 0; j < kFastTaps; ++j) {
                acc += static_cast<uint32_t>(c->firKernel[j]) * static_cast<uint32_t>(fresh[m - j]);
            }
            s[2 * (m0 + m)] = static_cast<int16_t>(static_cast<int32_t>(acc) >> 15);
        }
        std::memmove(line, line + run, kLineHistory * sizeof(int16_t));
    }
}

#else

void filterInPhase(airspy_iq_converter* c, int16_t* s, int count) { filterInPhaseEach(c, s, count); }

#endif

// The quadrature branch (odd samples) delayed by n / 2 samples. The ring,
// read from delayIndex on, holds the samples due next, oldest first: the
// outputs are that sequence followed by the block's own odd samples, and the
// ring keeps the last n / 2 of them, in the same places as the swap sample by
// sample leaves them. Copies instead of a swap and a wrap per sample.
void delayQuadrature(airspy_iq_converter* c, int16_t* s, int count) {
    const int length = c->n / 2;
    int16_t* line = c->delayLine;
    const int index = c->delayIndex;
    const int odd = count / 2;
    constexpr int kChunk = 1024;
    int16_t sequence[64 + kChunk];
    if (length > 64) {
        // A kernel longer than any the driver has: sample by sample.
        int at = index;
        for (int k = 1; k < count; k += 2) {
            const int16_t v = s[k];
            s[k] = line[at];
            line[at] = v;
            if (++at == length) at = 0;
        }
        c->delayIndex = at;
        return;
    }
    for (int i = 0; i < length; ++i) sequence[i] = line[(index + i) % length];
    for (int m0 = 0; m0 < odd; m0 += kChunk) {
        const int run = std::min(kChunk, odd - m0);
        for (int m = 0; m < run; ++m) sequence[length + m] = s[2 * (m0 + m) + 1];
        for (int m = 0; m < run; ++m) s[2 * (m0 + m) + 1] = sequence[m];
        std::memmove(sequence, sequence + run, static_cast<size_t>(length) * sizeof(int16_t));
    }
    const int next = static_cast<int>((index + static_cast<int64_t>(odd)) % length);
    for (int i = 0; i < length; ++i) line[(next + i) % length] = sequence[i];
    c->delayIndex = next;
}

}  // namespace

const int16_t kHalfBandKernel[kHalfBandTaps] = {
    -33,  0, 56,    0, -100,  0, 166,   0, -259, 0, 389,   0, -571,  0, 829, 0,
    -1220, 0, 1885, 0, -3353, 0, 10389, 16384, 10389, 0, -3353, 0, 1885, 0, -1220, 0,
    829,  0, -571,  0, 389,   0, -259,  0, 166,  0, -100,  0, 56,    0, -33,
};

airspy_iq_converter* airspy_iq_create(const int16_t* kernel, int length) {
    if (kernel == nullptr || length < 3) return nullptr;
    auto* c = static_cast<airspy_iq_converter*>(alignedZeroed(sizeof(airspy_iq_converter)));
    if (c == nullptr) return nullptr;
    c->n = length / 2 + 1;
    c->firKernel = static_cast<int32_t*>(alignedZeroed(static_cast<size_t>(c->n) * sizeof(int32_t)));
    c->firQueue =
        static_cast<int32_t*>(alignedZeroed(static_cast<size_t>(kHistoryBlocks * c->n) * sizeof(int32_t)));
    c->delayLine = static_cast<int16_t*>(alignedZeroed(static_cast<size_t>(c->n / 2) * sizeof(int16_t)));
    if (c->firKernel == nullptr || c->firQueue == nullptr || c->delayLine == nullptr) {
        airspy_iq_free(c);
        return nullptr;
    }
    for (int i = 0; i < c->n; ++i) c->firKernel[i] = 2 * i < length ? kernel[2 * i] : 0;
    airspy_iq_reset(c);
    return c;
}

void airspy_iq_free(airspy_iq_converter* c) {
    if (c == nullptr) return;
    std::free(c->firKernel);
    std::free(c->firQueue);
    std::free(c->delayLine);
    std::free(c);
}

void airspy_iq_reset(airspy_iq_converter* c) {
    c->firIndex = 0;
    c->delayIndex = 0;
    c->oldX = 0;
    c->oldY = 0;
    c->oldE = 0;
    std::memset(c->firQueue, 0, static_cast<size_t>(kHistoryBlocks * c->n) * sizeof(int32_t));
    std::memset(c->delayLine, 0, static_cast<size_t>(c->n / 2) * sizeof(int16_t));
}

void airspy_iq_process(airspy_iq_converter* c, int16_t* samples, int count) {
    if (c == nullptr || samples == nullptr || count <= 0) return;
    removeDc(c, samples, count);
    translate(samples, count);
    filterInPhase(c, samples, count);
    delayQuadrature(c, samples, count);
}

}  // namespace zovizid::device::airspy
