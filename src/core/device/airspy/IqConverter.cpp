#include "core/device/airspy/IqConverter.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/device/airspy/IqConverterFir.h"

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
void removeDc(airspy_iq_converter* c, int16_t* s, int count) {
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
void filterInPhase(airspy_iq_converter* c, int16_t* s, int count) {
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

// The quadrature branch (odd samples) delayed by n / 2 samples.
void delayQuadrature(airspy_iq_converter* c, int16_t* s, int count) {
    const int length = c->n / 2;
    int16_t* line = c->delayLine;
    int index = c->delayIndex;
    for (int k = 1; k < count; k += 2) {
        const int16_t v = s[k];
        s[k] = line[index];
        line[index] = v;
        if (++index == length) index = 0;
    }
    c->delayIndex = index;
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
