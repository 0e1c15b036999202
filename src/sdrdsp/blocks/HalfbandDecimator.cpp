/*
 * Halves the sample rate of an I/Q stream with a symmetric half-band filter. Samples are written
 * behind the history, either directly through inputI and inputQ or by feed; process filters both
 * buffers, then moves the newest samples to the front as the next history. The phase, 0 or 1,
 * tells where the first window of the next block starts, which lets blocks have odd lengths.
 */
#include "sdrdsp/blocks/HalfbandDecimator.h"

#include <algorithm>
#include <cstring>

namespace sdrdsp_blocks {

namespace {

// Four lanes through GCC's generic vectors (SSE on x86-64, scalar elsewhere).
typedef float Floats __attribute__((vector_size(16)));

}  // namespace

// The history length depends on the tap count, so the old buffers are dropped and reset sizes them
// anew.
void HalfbandDecimator::setTaps(const HalfbandTaps& taps) {
    taps_ = taps;
    if (taps_.taps.empty()) {
        taps_.taps.push_back(0.25f);
    }
    tapCount_ = static_cast<int>(taps_.taps.size());
    bufI_.clear();
    bufQ_.clear();
    reset();
}

void HalfbandDecimator::reset() {
    const std::size_t h = historyLength();
    if (bufI_.size() < h) {
        bufI_.resize(h);
    }
    if (bufQ_.size() < h) {
        bufQ_.resize(h);
    }
    std::fill(bufI_.begin(), bufI_.end(), 0.0f);
    std::fill(bufQ_.begin(), bufQ_.end(), 0.0f);
    phase_ = 1;
}

// Both buffers are resized together, so testing one is enough. Resizing keeps the history but may
// move the storage: ask for both write positions with the same count before writing, since a
// larger request can invalidate a pointer handed out earlier.
void HalfbandDecimator::grow(std::size_t count) {
    const std::size_t need = historyLength() + count;
    if (bufI_.size() < need) {
        bufI_.resize(need);
        bufQ_.resize(need);
    }
}

float* HalfbandDecimator::inputI(std::size_t count) {
    grow(count);
    return bufI_.data() + historyLength();
}

float* HalfbandDecimator::inputQ(std::size_t count) {
    grow(count);
    return bufQ_.data() + historyLength();
}

// Every side tap of an output reads samples of one parity (the phase's) and
// the centre tap the other, so the buffer is split into its two parities
// first: output r is then 0.5·O[r+n-1] + Σ t_i·(E[r+i] + E[r+2n-1-i]), which
// runs four outputs at a time over contiguous samples.
void HalfbandDecimator::filter(const float* buffer, std::size_t phase, std::size_t outputs, float* out) {
    const std::size_t n = static_cast<std::size_t>(tapCount_);
    // The last output, r = outputs-1, reads up to E[r+2n-1] and O[r+n-1], which gives these two
    // lengths.
    const std::size_t evenCount = outputs + 2 * n - 1;
    const std::size_t oddCount = outputs + n - 1;
    if (even_.size() < evenCount + 4) {
        even_.resize(evenCount + 4);
        odd_.resize(evenCount + 4);
    }
    const float* b = buffer + phase;
    for (std::size_t j = 0; j < evenCount; ++j) {
        even_[j] = b[2 * j];
    }
    for (std::size_t j = 0; j < oddCount; ++j) {
        odd_[j] = b[2 * j + 1];
    }
    const float* t = taps_.taps.data();
    const float* e = even_.data();
    const float* o = odd_.data();
    std::size_t r = 0;
    for (; r + 4 <= outputs; r += 4) {
        Floats acc;
        // The vector type expects 16-byte alignment, which these addresses need not have; memcpy
        // loads from anywhere.
        std::memcpy(&acc, o + r + n - 1, sizeof(acc));
        acc *= 0.5f;
        for (std::size_t i = 0; i < n; ++i) {
            Floats near, far;
            std::memcpy(&near, e + r + i, sizeof(near));
            std::memcpy(&far, e + r + 2 * n - 1 - i, sizeof(far));
            acc += t[i] * (near + far);
        }
        std::memcpy(out + r, &acc, sizeof(acc));
    }
    // The up to three outputs left over use the same formula, one at a time.
    for (; r < outputs; ++r) {
        float acc = 0.5f * o[r + n - 1];
        for (std::size_t i = 0; i < n; ++i) {
            acc += t[i] * (e[r + i] + e[r + 2 * n - 1 - i]);
        }
        out[r] = acc;
    }
}

std::size_t HalfbandDecimator::process(std::size_t count, float* outI, float* outQ) {
    if (count == 0) {
        return 0;
    }
    const std::size_t phase = static_cast<std::size_t>(phase_);
    // An output needs a window of 4n-1 samples starting at phase + 2r. With phase 1, 5 samples
    // give 2 outputs and leave phase 0; 5 more then give 3 outputs and phase 1.
    const std::size_t outputs = count > phase ? (count - phase + 1) / 2 : 0;
    if (outputs > 0) {
        filter(bufI_.data(), phase, outputs, outI);
        filter(bufQ_.data(), phase, outputs, outQ);
    }
    // Never negative: even a single sample at phase 1 gives no output and phase 0.
    phase_ = static_cast<int>(phase + 2 * outputs - count);
    const std::size_t h = historyLength();
    // Runs even when no output was made, because the new samples must still enter the history. The
    // ranges overlap for short blocks.
    std::memmove(bufI_.data(), bufI_.data() + count, h * sizeof(float));
    std::memmove(bufQ_.data(), bufQ_.data() + count, h * sizeof(float));
    return outputs;
}

std::size_t HalfbandDecimator::feed(const float* inI, const float* inQ, std::size_t count, float* outI,
                                    float* outQ) {
    if (count == 0) {
        return 0;
    }
    std::memcpy(inputI(count), inI, count * sizeof(float));
    std::memcpy(inputQ(count), inQ, count * sizeof(float));
    return process(count, outI, outQ);
}

}  // namespace sdrdsp_blocks
