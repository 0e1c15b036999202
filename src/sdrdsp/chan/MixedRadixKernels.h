// Stage kernels of MixedRadixFft: one portable scalar set (any span) and one
// set on GCC vector extensions that handles two complex values per vector
// (spans and group counts that are even). The vector set compiles to SSE on
// x86-64 and to NEON on ARM; both sets share the butterflies.
#pragma once

#include <cstdint>
#include <cstring>

namespace sdrdsp_chan::kernels {

// Butterfly constants, rounded to float as the transform works in float.
constexpr float kSin60 = 0.8660254f;
constexpr float kCos72 = 0.309017f;
constexpr float kCos144 = -0.809017f;
constexpr float kSin72 = 0.95105654f;
constexpr float kSin144 = 0.58778524f;

// ---------------------------------------------------------------------------
// Value types and their few operations.

struct Cx {
    float re;
    float im;
};

inline Cx operator+(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx operator-(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
inline Cx scale(Cx a, float s) { return {a.re * s, a.im * s}; }

typedef float V4 __attribute__((vector_size(16)));
typedef int I4 __attribute__((vector_size(16)));

inline V4 scale(V4 a, float s) { return a * V4{s, s, s, s}; }
inline V4 swapParts(V4 a) { return __builtin_shuffle(a, I4{1, 0, 3, 2}); }
inline V4 loadV(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeV(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }

// Multiplication by sign·i (sign +1 for an inverse plan, -1 for a forward one).
struct ScalarTurn {
    float sign;
    Cx operator()(Cx a) const { return {-sign * a.im, sign * a.re}; }
};
struct VectorTurn {
    V4 mask;  // {-sign, sign, -sign, sign}
    V4 operator()(V4 a) const { return swapParts(a) * mask; }
};

// ---------------------------------------------------------------------------
// The radix-R DFT of x[0..R) into y[0..R), with the plan's sign in `turn`.

template <std::uint32_t R, typename T, typename Turn>
inline void butterfly(const T* x, T* y, const Turn& turn) {
    if constexpr (R == 2) {
        y[0] = x[0] + x[1];
        y[1] = x[0] - x[1];
    } else if constexpr (R == 3) {
        const T sum = x[1] + x[2];
        const T mid = x[0] - scale(sum, 0.5f);
        const T rot = turn(scale(x[1] - x[2], kSin60));
        y[0] = x[0] + sum;
        y[1] = mid + rot;
        y[2] = mid - rot;
    } else if constexpr (R == 4) {
        const T s02 = x[0] + x[2];
        const T d02 = x[0] - x[2];
        const T s13 = x[1] + x[3];
        const T d13 = turn(x[1] - x[3]);
        y[0] = s02 + s13;
        y[1] = d02 + d13;
        y[2] = s02 - s13;
        y[3] = d02 - d13;
    } else {
        const T t1 = x[1] + x[4];
        const T t2 = x[2] + x[3];
        const T t3 = x[1] - x[4];
        const T t4 = x[2] - x[3];
        const T a1 = x[0] + scale(t1, kCos72) + scale(t2, kCos144);
        const T a2 = x[0] + scale(t1, kCos144) + scale(t2, kCos72);
        const T b1 = turn(scale(t3, kSin72) + scale(t4, kSin144));
        const T b2 = turn(scale(t3, kSin144) - scale(t4, kSin72));
        y[0] = x[0] + t1 + t2;
        y[1] = a1 + b1;
        y[4] = a1 - b1;
        y[2] = a2 + b2;
        y[3] = a2 - b2;
    }
}

// ---------------------------------------------------------------------------
// One Stockham pass of radix R and span m over n points: the n / (R·m)
// groups g and the m positions j of each group read x_q = src[q·n/R + g·m + j],
// twiddle them and write their DFT to dst[g·R·m + k·m + j].

inline Cx loadC(const float* p, std::int64_t i) { return {p[2 * i], p[2 * i + 1]}; }
inline void storeC(float* p, std::int64_t i, Cx v) {
    p[2 * i] = v.re;
    p[2 * i + 1] = v.im;
}

// Scalar reference: `tw` holds, per q = 1 … R−1, m cosines then m sines.
template <std::uint32_t R>
void scalarPass(std::int64_t n, std::int64_t m, const float* tw, float sign, const float* src, float* dst) {
    const std::int64_t stride = n / R;
    const std::int64_t groups = n / (R * m);
    const ScalarTurn turn{sign};
    Cx x[R];
    Cx y[R];
    for (std::int64_t g = 0; g < groups; ++g) {
        const float* in = src + 2 * g * m;
        float* out = dst + 2 * g * R * m;
        for (std::int64_t j = 0; j < m; ++j) {
            x[0] = loadC(in, j);
            for (std::uint32_t q = 1; q < R; ++q) {
                const float* f = tw + static_cast<std::int64_t>(2 * q - 2) * m;
                const Cx a = loadC(in, q * stride + j);
                x[q] = {a.re * f[j] - a.im * f[m + j], a.re * f[m + j] + a.im * f[j]};
            }
            butterfly<R>(x, y, turn);
            for (std::uint32_t k = 0; k < R; ++k) {
                storeC(out, k * m + j, y[k]);
            }
        }
    }
}

// First pass (m = 1, no twiddles) on two groups per vector; needs an even
// number of groups.
template <std::uint32_t R>
void vectorFirstPass(std::int64_t n, float sign, const float* src, float* dst) {
    const std::int64_t stride = n / R;
    const VectorTurn turn{V4{-sign, sign, -sign, sign}};
    V4 x[R];
    V4 y[R];
    for (std::int64_t g = 0; g < stride; g += 2) {
        for (std::uint32_t q = 0; q < R; ++q) {
            x[q] = loadV(src + 2 * (q * stride + g));
        }
        butterfly<R>(x, y, turn);
        float* out0 = dst + 2 * g * R;
        float* out1 = out0 + 2 * R;
        for (std::uint32_t k = 0; k < R; ++k) {
            std::memcpy(out0 + 2 * k, &y[k], 2 * sizeof(float));
            std::memcpy(out1 + 2 * k, reinterpret_cast<const float*>(&y[k]) + 2, 2 * sizeof(float));
        }
    }
}

// Later passes on two positions per vector; needs an even span. `tw` holds,
// per q = 1 … R−1 and per pair of positions, {c0, c0, c1, c1} and
// {−s0, s0, −s1, s1}.
template <std::uint32_t R>
void vectorPass(std::int64_t n, std::int64_t m, const float* tw, float sign, const float* src, float* dst) {
    const std::int64_t stride = n / R;
    const std::int64_t groups = n / (R * m);
    const VectorTurn turn{V4{-sign, sign, -sign, sign}};
    V4 x[R];
    V4 y[R];
    for (std::int64_t g = 0; g < groups; ++g) {
        const float* in = src + 2 * g * m;
        float* out = dst + 2 * g * R * m;
        for (std::int64_t j = 0; j < m; j += 2) {
            x[0] = loadV(in + 2 * j);
            for (std::uint32_t q = 1; q < R; ++q) {
                const float* f = tw + ((q - 1) * m + j) * 4;
                const V4 a = loadV(in + 2 * (q * stride + j));
                x[q] = a * loadV(f) + swapParts(a) * loadV(f + 4);
            }
            butterfly<R>(x, y, turn);
            for (std::uint32_t k = 0; k < R; ++k) {
                storeV(out + 2 * (k * m + j), y[k]);
            }
        }
    }
}

}  // namespace sdrdsp_chan::kernels
