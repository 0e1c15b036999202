// A complex PFFFT transform of one size with its three aligned buffers
// (input, output, work), for the filter bank and the spectrum. Only this unit
// includes pffft.h.
#pragma once

#include <cstdint>

struct PFFFT_Setup;

namespace sdrdsp_chan {

// The largest transform the bank uses.
constexpr int kMaxPffftSize = 262144;

// Sizes PFFFT's complex transform takes: a multiple of 16 whose quotient by
// 16 has no prime factor but 2, 3 and 5, up to kMaxPffftSize. PFFFT asserts
// (rather than fails) on some sizes it cannot take, so every set-up is
// checked here first.
bool pffftSupports(int n);

class PffftPlan {
public:
    PffftPlan() = default;
    PffftPlan(const PffftPlan&) = delete;
    PffftPlan& operator=(const PffftPlan&) = delete;
    PffftPlan(PffftPlan&& other) noexcept;
    PffftPlan& operator=(PffftPlan&& other) noexcept;
    ~PffftPlan();

    // Sets up size n with three buffers of n complex floats (two when
    // inPlace: out() is in(), the transform overwriting its input); false
    // (and nothing held) when n is not supported or memory cannot be had.
    bool create(int n, bool inPlace = false);
    // Sets up size n without buffers, for the ...On transforms alone, whose
    // caller hands each transform its work area (n complex floats), so that
    // the many plans one thread runs can share one.
    bool createSetupOnly(int n);
    void release();

    bool ready() const { return setup_ != nullptr; }
    int size() const { return size_; }
    float* in() { return in_; }
    float* out() { return out_; }
    const float* in() const { return in_; }
    const float* out() const { return out_; }

    // Forward transform of in() into out(), left in PFFFT's internal order.
    void forwardInternal();
    // Forward transform of in() into out(), canonical order.
    void forwardOrdered();
    // Forward transform of data (2n floats, 16-byte aligned) in place,
    // canonical order; work is 2n floats, 16-byte aligned, never null (PFFFT
    // would put its work area on the stack, 256 KiB at n = 32768).
    void forwardOrderedOn(float* data, float* work);
    // Forward transform of data (2n floats, 16-byte aligned) in place, left
    // in PFFFT's internal order (see internalBlocks); work as above.
    void forwardInternalOn(float* data, float* work);
    // True when the internal order of a forward transform is blocks of four
    // bins, each block four real parts then four imaginary parts, block k
    // holding bins 4·(k/4 + (k mod 4)·n/16) onwards (PFFFT's vector build);
    // false when it is the canonical order itself (its scalar build).
    static bool internalBlocks();
    // Backward transform of in() into out(), canonical order.
    void backwardOrdered();
    // Canonical order in `src` to the internal order in `dst`.
    void toInternalOrder(const float* src, float* dst) const;

private:
    PFFFT_Setup* setup_ = nullptr;
    int size_ = 0;
    float* in_ = nullptr;
    float* out_ = nullptr;
    // Handed to PFFFT by the transforms of in() and out(); null in a plan
    // made without buffers, whose caller hands its own.
    float* work_ = nullptr;
};

}  // namespace sdrdsp_chan
