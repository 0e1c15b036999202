// The forward transform behind the spectrum and the zoom: PFFFT's ordered
// complex transform where it takes the size (every power of two from 16 up to
// the largest PFFFT plan), the library's own radix-2 plan otherwise.
#pragma once

#include "sdrdsp/blocks/FftPlan.h"
#include "sdrdsp/chan/PffftPlan.h"

#include <complex>
#include <cstddef>
#include <new>
#include <vector>

namespace sdrdsp_rx {

// Allocates on 16 bytes, as PFFFT's vector loads need, whatever the
// allocator's own alignment.
template <typename T>
struct SimdAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlign{16};
    SimdAllocator() = default;
    template <typename U>
    SimdAllocator(const SimdAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, kAlign); }
    template <typename U>
    bool operator==(const SimdAllocator<U>&) const {
        return true;
    }
};

using SimdComplexVector = std::vector<std::complex<float>, SimdAllocator<std::complex<float>>>;

// The work area of a transform: grown to the largest size asked for, never
// shrunk, so that nothing is allocated per frame. One serves every
// transform its owner's thread runs (a spectrum worker's engines), kept off
// that thread's stack, which a small stack limit would overflow.
class TransformWork {
public:
    // 2n floats, 16-byte aligned.
    float* floats(std::size_t n) {
        if (area_.size() < n) {
            area_.assign(n, {0.0f, 0.0f});
        }
        return reinterpret_cast<float*>(area_.data());
    }

private:
    SimdComplexVector area_;
};

class PowerTransform {
public:
    // Plans n points (a power of two); falls back to the radix-2 plan when
    // PFFFT cannot be set up. No buffer is held until input() asks for one,
    // nor a work area until a transform runs without a lent one.
    void plan(int n);

    // The transforms that follow use this work area (the caller's, kept
    // while it is lent) instead of one of their own; null: their own.
    void lendWork(TransformWork* work) { lent_ = work; }

    // The caller writes n complex samples here, runs, and reads the bins in
    // natural order (bin k at k·fs/n) from output(), the same memory.
    std::complex<float>* input();
    void run() { runOn(input()); }
    const std::complex<float>* output() const { return buffer_.data(); }

    // The transform of n samples of the caller's own, in place; data must be
    // 16-byte aligned (as SimdComplexVector's are).
    void runOn(std::complex<float>* data);

    // The transform of data in place (as runOn), its bins folded into
    // average and power as foldPowers folds them; the bins are left in an
    // order of the transform's own.
    void foldPowersOn(std::complex<float>* data, float scale, float weight, float* average, float* power) {
        foldPowersOn(data, scale, weight, average, average, power);
    }
    // The same with the average read at previous and written at average.
    void foldPowersOn(std::complex<float>* data, float scale, float weight, const float* previous, float* average,
                      float* power);

    int size() const { return size_; }
    // Whether PFFFT makes the bins: the plan is made at the first transform,
    // and until then this says what it will be (PFFFT where it takes the
    // size, unless its set-up then finds no memory).
    bool usesPffft() const { return made_ ? pffft_.ready() : pffftTakes_; }

private:
    float* work();
    // The plan, at the first transform: an engine that only folds other
    // engines' powers never holds one (a quarter of a megabyte at 32768).
    void make();

    int size_ = 0;
    bool made_ = false;
    bool pffftTakes_ = false;
    sdrdsp_chan::PffftPlan pffft_;
    TransformWork* lent_ = nullptr;
    TransformWork own_;  // only when a transform runs with none lent
    sdrdsp_blocks::FftPlan fallback_;
    SimdComplexVector buffer_;  // input() and output(), once asked for
};

}  // namespace sdrdsp_rx
