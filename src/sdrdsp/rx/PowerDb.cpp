#include "sdrdsp/rx/PowerDb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace sdrdsp_rx {

namespace {

constexpr float kFloor = 1e-20f;
constexpr float kTenLog10Of2 = 3.0102999566398120f;
constexpr std::size_t kLanes = 4;

// Four values at a time through GCC's generic vectors, which every target
// lowers to its own SIMD width (or to scalar code).
typedef float Floats __attribute__((vector_size(kLanes * sizeof(float))));
typedef std::int32_t Ints __attribute__((vector_size(kLanes * sizeof(std::int32_t))));

// 10·log10(v) for normal positive floats: v = m·2^e with m in [√½, √2), then
// log2(m) = 2/ln2 · atanh(t), t = (m − 1)/(m + 1), |t| < 0.172, by its odd
// series up to t^9 (the next term is below 1e-8).
inline Floats decibels(Floats v) {
    const Ints bits = __builtin_bit_cast(Ints, v);
    Ints e = (bits >> 23) - 127;
    Ints mbits = (bits & 0x007fffff) | 0x3f800000;
    const Ints high = mbits > 0x3fb504f3;  // √2; -1 where true
    mbits += high & -0x00800000;
    e -= high;
    const Floats m = __builtin_bit_cast(Floats, mbits);
    const Floats t = (m - 1.0f) / (m + 1.0f);
    const Floats t2 = t * t;
    const Floats series =
        t * (2.0f + t2 * (2.0f / 3.0f + t2 * (2.0f / 5.0f + t2 * (2.0f / 7.0f + t2 * (2.0f / 9.0f)))));
    return kTenLog10Of2 * (__builtin_convertvector(e, Floats) + series * 1.4426950408889634f);
}

// The doubles are first narrowed in a scalar pass (one instruction each);
// the logarithm then runs on whole vectors.
void decibelRun(const double* src, float* dst, std::size_t count) {
    constexpr std::size_t kPiece = 256;
    alignas(16) float narrow[kPiece];
    for (std::size_t start = 0; start < count; start += kPiece) {
        const std::size_t m = std::min(kPiece, count - start);
        for (std::size_t k = 0; k < m; ++k) {
            narrow[k] = static_cast<float>(std::min(src[start + k], static_cast<double>(FLT_MAX)));
        }
        const std::size_t whole = m - m % kLanes;
        for (std::size_t k = m; k < whole + kLanes && k < kPiece; ++k) {
            narrow[k] = 1.0f;  // pads the last vector; not written out
        }
        for (std::size_t k = 0; k < m; k += kLanes) {
            Floats v;
            std::memcpy(&v, narrow + k, sizeof(v));
            const Ints low = v <= kFloor;
            const Floats db = decibels(low ? kFloor : v);
            const Floats out = low ? -200.0f : db;
            if (k + kLanes <= m) {
                std::memcpy(dst + start + k, &out, sizeof(out));
            } else {
                for (std::size_t l = 0; k + l < m; ++l) {
                    dst[start + k + l] = out[l];
                }
            }
        }
    }
}

}  // namespace

void powerToDb(const double* p, std::size_t n, std::size_t first, float* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t at = (first + done) % n;
        const std::size_t run = std::min(count - done, n - at);
        decibelRun(p + at, out + done, run);
        done += run;
    }
}

void powerToDbReference(const double* p, std::size_t n, std::size_t first, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(10.0 * std::log10(std::max(p[(first + i) % n], 1e-20)));
    }
}

}  // namespace sdrdsp_rx
