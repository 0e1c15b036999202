// The per-sample arithmetic of the kernels, as the scalar set computes it.
// The vector sets run these for the samples left over after their last whole
// vector, so every set rounds, wraps and saturates alike.
//
// Everything here has internal linkage on purpose: the avx2 file includes it
// under -mavx2, and a shared inline copy could otherwise be picked by the
// linker for the scalar callers and run AVX2 code on a processor without it.
#pragma once

#include <cstdint>

namespace zovizid::dsp::ref {

namespace {

// ---- narrowing ----------------------------------------------------------------

inline std::int16_t saturate16(std::int32_t v) {
    return static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

inline std::int16_t low16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// int32 arithmetic that wraps modulo 2^32, as the hardware does.
inline std::int32_t wrapMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// A double to int32 toward zero; outside the int32 range (and NaN) gives
// -2147483648, which is what the processor's truncating conversions return.
inline std::int32_t truncToInt32(double v) {
    if (v > -2147483649.0 && v < 2147483648.0) {
        return static_cast<std::int32_t>(v);
    }
    return INT32_MIN;
}

// |v| of an int16 as an unsigned 16-bit value: |-32768| is 32768.
inline std::uint32_t magnitude(std::int16_t v) {
    return v < 0 ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(v)) : static_cast<std::uint32_t>(v);
}

// ---- unpacking (payload = packet + 16) -----------------------------------------

inline std::int16_t word16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

inline std::int16_t times4(std::int16_t w) { return low16(static_cast<std::int32_t>(w) * 4); }

inline void unpackWords16(const std::uint8_t* payload, std::uint32_t from, std::uint32_t to, std::int16_t* i,
                          std::int16_t* q) {
    for (std::uint32_t k = from; k < to; ++k) {
        i[k] = times4(word16(payload + 4 * k));
        q[k] = times4(word16(payload + 4 * k + 2));
    }
}

// 12-bit fields placed in the top 12 bits: I = b0 + 256 (b1 & 15), Q = (b1 >> 4) + 16 b2.
inline void unpackPacked12(const std::uint8_t* payload, std::uint32_t from, std::uint32_t to, std::int16_t* i,
                           std::int16_t* q) {
    for (std::uint32_t k = from; k < to; ++k) {
        const std::uint8_t* p = payload + 3 * k;
        const std::uint32_t iField = p[0] | ((p[1] & 0x0Fu) << 8);
        const std::uint32_t qField = (p[1] >> 4) | (static_cast<std::uint32_t>(p[2]) << 4);
        i[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(iField << 4));
        q[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(qField << 4));
    }
}

constexpr std::uint32_t kPacked10BlockBytes = 164;
constexpr std::uint32_t kPacked10GroupsPerBlock = 16;

// Shift for a group's 2-bit code: 2 for code 0, 1 for code 1, 0 for codes 2 and 3.
constexpr std::uint32_t packed10Shift(std::uint32_t code) { return code == 0 ? 2u : (code == 1 ? 1u : 0u); }

// One group of four pairs (group 0..95 over the six blocks) of format 2.
inline void unpackPacked10Group(const std::uint8_t* payload, std::uint32_t group, std::int16_t* i,
                                std::int16_t* q) {
    const std::uint32_t block = group / kPacked10GroupsPerBlock;
    const std::uint32_t g = group % kPacked10GroupsPerBlock;
    const std::uint8_t* base = payload + block * kPacked10BlockBytes;
    const std::uint32_t codes = base[160] | (base[161] << 8) | (base[162] << 16) |
                                (static_cast<std::uint32_t>(base[163]) << 24);
    const std::uint32_t shift = packed10Shift((codes >> (2 * g)) & 3u);
    for (std::uint32_t pair = 4 * g; pair < 4 * g + 4; ++pair) {
        for (std::uint32_t part = 0; part < 2; ++part) {
            const std::uint32_t bit = 20 * pair + 10 * part;
            const std::uint32_t bits = base[bit / 8] | (base[bit / 8 + 1] << 8);
            const std::uint32_t field = (bits >> (bit % 8)) & 0x3FFu;
            const auto top = static_cast<std::int16_t>(static_cast<std::uint16_t>(field << 6));
            const auto value = static_cast<std::int16_t>(top >> shift);
            (part == 0 ? i : q)[64 * block + pair] = value;
        }
    }
}

inline void unpackBytes8(const std::uint8_t* payload, std::uint32_t from, std::uint32_t to, std::int16_t* i,
                         std::int16_t* q) {
    for (std::uint32_t k = from; k < to; ++k) {
        i[k] = static_cast<std::int16_t>(static_cast<std::int8_t>(payload[2 * k]) * 256);
        q[k] = static_cast<std::int16_t>(static_cast<std::int8_t>(payload[2 * k + 1]) * 256);
    }
}

inline void unpackReal16(const std::uint8_t* payload, std::uint32_t from, std::uint32_t to, std::int16_t* i) {
    for (std::uint32_t k = from; k < to; ++k) {
        i[k] = times4(word16(payload + 2 * k));
    }
}

// ---- IQ correction ------------------------------------------------------------

constexpr std::int32_t kRotation = 23170;  // 32768 * sqrt(1/2), truncated

// Mode 1 or 2 of a stage: the low 16 bits of (v * gain) >> 15, product in int32.
inline std::int16_t gainStage(std::int16_t v, std::int32_t gain) { return low16(wrapMul(v, gain) >> 15); }

inline std::int32_t modeOf(std::int32_t mode) { return mode == 1 || mode == 2 ? mode : 0; }

// The generic loop over [from, to), adding the magnitudes to sums (wrapping).
inline void iqCorrectRange(std::int16_t* i, std::int16_t* q, std::uint32_t from, std::uint32_t to,
                           const std::int32_t* modes, const std::int32_t* gains, std::uint32_t* sums) {
    for (std::uint32_t k = from; k < to; ++k) {
        std::int16_t vi = i[k];
        std::int16_t vq = q[k];
        if (modes[0] == 1) {
            vi = gainStage(vi, gains[0]);
        } else if (modes[0] == 2) {
            vq = gainStage(vq, gains[0]);
        }
        sums[0] += magnitude(vi);
        sums[1] += magnitude(vq);
        // The rotated samples saturate: a loud signal must not wrap round.
        const std::int32_t wi = vi;
        const std::int32_t wq = vq;
        vi = saturate16(((wi - wq) * kRotation) >> 15);
        vq = saturate16(((wi + wq) * kRotation) >> 15);
        if (modes[1] == 1) {
            vi = gainStage(vi, gains[1]);
        } else if (modes[1] == 2) {
            vq = gainStage(vq, gains[1]);
        }
        sums[2] += magnitude(vi);
        sums[3] += magnitude(vq);
        i[k] = vi;
        q[k] = vq;
    }
}

inline bool fitsInt16(std::int32_t v) { return v >= -32768 && v <= 32767; }

// The four wrapped sums as the signed fields of the kernels' statistics.
template <typename Stats>
inline void storeIqSums(const std::uint32_t* sums, Stats* stats) {
    stats->absI0 = static_cast<std::int32_t>(sums[0]);
    stats->absQ0 = static_cast<std::int32_t>(sums[1]);
    stats->absI1 = static_cast<std::int32_t>(sums[2]);
    stats->absQ1 = static_cast<std::int32_t>(sums[3]);
}

// Runs the vector kernel for the two modes (entry 3 * m0 + m1 of kernels, a
// mode counting as 1, 2 or 0). The vector products take 16-bit gains, so a
// wider gain in use runs the generic loop instead.
template <typename Kernel, typename Stats>
inline void iqCorrectDispatch(const Kernel* kernels, std::int16_t* i, std::int16_t* q, std::uint32_t n,
                              const std::int32_t* modes, const std::int32_t* gains, Stats* stats) {
    const std::int32_t m0 = modeOf(modes[0]);
    const std::int32_t m1 = modeOf(modes[1]);
    if ((m0 != 0 && !fitsInt16(gains[0])) || (m1 != 0 && !fitsInt16(gains[1]))) {
        std::uint32_t sums[4] = {0, 0, 0, 0};
        iqCorrectRange(i, q, 0, n, modes, gains, sums);
        storeIqSums(sums, stats);
        return;
    }
    kernels[3 * m0 + m1](i, q, n, modes, gains, stats);
}

// ---- power --------------------------------------------------------------------

// Adds I^2 (+ Q^2 unless single) of [from, to) to total as exact integers.
inline std::uint64_t powerSumRange(const std::int16_t* i, const std::int16_t* q, std::uint32_t from,
                                   std::uint32_t to, bool single, std::uint64_t total) {
    for (std::uint32_t k = from; k < to; ++k) {
        total += static_cast<std::uint64_t>(static_cast<std::int32_t>(i[k]) * i[k]);
        if (!single) {
            total += static_cast<std::uint64_t>(static_cast<std::int32_t>(q[k]) * q[k]);
        }
    }
    return total;
}

// ---- FIR ----------------------------------------------------------------------

constexpr std::int32_t kRoundingAddend = 16384;

// Adds taps[from .. nTaps) times the samples going back from newest to sum,
// wrapping modulo 2^32.
inline std::uint32_t firPartialSum(const std::int32_t* newest, const std::int32_t* taps, std::uint32_t from,
                                   std::uint32_t nTaps, std::uint32_t sum) {
    for (std::uint32_t k = from; k < nTaps; ++k) {
        sum += static_cast<std::uint32_t>(taps[k]) * static_cast<std::uint32_t>(*(newest - k));
    }
    return sum;
}

// The shift counts modulo 32 in every set.
inline std::int32_t firRound(std::uint32_t sum, std::uint32_t shift) {
    return static_cast<std::int32_t>(sum + kRoundingAddend) >> (shift & 31u);
}

// Output i of firDecimate.
inline std::int32_t firOutput(const std::int32_t* x, std::uint32_t i, std::uint32_t stride,
                              const std::int32_t* taps, std::uint32_t nTaps, std::uint32_t shift) {
    return firRound(firPartialSum(x + static_cast<std::int64_t>(i) * stride, taps, 0, nTaps, 0), shift);
}

// Outputs [from, to) of firDecimate.
inline void firOutputs(const std::int32_t* x, std::uint32_t from, std::uint32_t to, std::uint32_t stride,
                       const std::int32_t* taps, std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out) {
    for (std::uint32_t i = from; i < to; ++i) {
        out[i] = firOutput(x, i, stride, taps, nTaps, shift);
    }
}

// ---- DC tracking ----------------------------------------------------------------

// Powers a^1 .. a^8 of a = 1 - alpha, each one multiplication more than the last.
struct DcPowers {
    double a[9];  // a[k] = (1 - alpha)^k, a[0] unused
};

inline DcPowers dcPowers(double alpha) {
    DcPowers p{};
    p.a[1] = 1.0 - alpha;
    for (int k = 2; k <= 8; ++k) {
        p.a[k] = p.a[k - 1] * p.a[1];
    }
    return p;
}

inline std::int16_t dcCorrect(std::int16_t x, double state) {
    return saturate16(wrapSub(x, truncToInt32(state)));
}

// One sample of the recurrence: the state moves first, then its truncation is removed.
inline void dcStep(std::int16_t& x, double& s, double alpha) {
    s = s + (static_cast<double>(x) - s) * alpha;
    x = dcCorrect(x, s);
}

// Eight samples in closed form. The order of operations is the reference:
// every set evaluates exactly these roundings.
inline void dcBlock8(std::int16_t* x, double& s, const DcPowers& p, double alpha) {
    const double* a = p.a;
    double P[8];
    for (int k = 0; k < 8; ++k) {
        P[k] = static_cast<double>(x[k]) * alpha;
    }
    const double U2 = P[0] * a[1] + P[1];
    const double T3 = (P[1] * a[1] + P[2]) + P[0] * a[2];
    const double U4 = (P[2] * a[1] + P[3]) + U2 * a[2];
    const double V6 = P[4] * a[1] + P[5];
    const double T7 = (P[5] * a[1] + P[6]) + P[4] * a[2];
    const double U8 = (P[6] * a[1] + P[7]) + V6 * a[2];
    double st[8];
    st[0] = a[1] * s + P[0];
    st[1] = a[2] * s + U2;
    st[2] = a[3] * s + T3;
    st[3] = a[4] * s + U4;
    st[4] = (P[4] + U4 * a[1]) + a[5] * s;
    st[5] = (V6 + U4 * a[2]) + a[6] * s;
    st[6] = (T7 + U4 * a[3]) + a[7] * s;
    st[7] = (U8 + U4 * a[4]) + a[8] * s;
    for (int k = 0; k < 8; ++k) {
        x[k] = dcCorrect(x[k], st[k]);
    }
    s = st[7];
}

inline void dcStepRange(std::int16_t* x, std::uint32_t from, std::uint32_t to, double& s, double alpha) {
    for (std::uint32_t k = from; k < to; ++k) {
        dcStep(x[k], s, alpha);
    }
}

inline void dcBlockChannel(std::int16_t* x, std::uint32_t n, double& s, const DcPowers& p, double alpha) {
    std::uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        dcBlock8(x + k, s, p, alpha);
    }
    dcStepRange(x, k, n, s, alpha);
}

// Adds the samples of [from, to) to sum, wrapping modulo 2^32.
inline std::uint32_t sampleSumRange(const std::int16_t* x, std::uint32_t from, std::uint32_t to,
                                    std::uint32_t sum) {
    for (std::uint32_t k = from; k < to; ++k) {
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(x[k]));
    }
    return sum;
}

inline void subtractRange(std::int16_t* x, std::uint32_t from, std::uint32_t to, std::int32_t offset) {
    for (std::uint32_t k = from; k < to; ++k) {
        x[k] = saturate16(wrapSub(x[k], offset));
    }
}

// ---- mixing -----------------------------------------------------------------

inline std::int32_t mixProduct(std::int32_t coefficient, std::int16_t x) {
    return wrapAdd(wrapMul(coefficient, x), kRoundingAddend) >> 15;
}

// Sample k times j^k: 1, j, -1, -j.
inline void mixQuarterRange(const std::int16_t* x, std::uint32_t from, std::uint32_t to, std::int32_t* re,
                            std::int32_t* im) {
    for (std::uint32_t k = from; k < to; ++k) {
        const std::int32_t v = x[k];
        const std::uint32_t phase = k & 3u;
        re[k] = phase == 0 ? v : (phase == 2 ? -v : 0);
        im[k] = phase == 1 ? v : (phase == 3 ? -v : 0);
    }
}

// Whole groups of four from the first sample: values widened to int32 and
// negated with wrap-around (so -(-32768) is 32768, and an int32 input wraps
// as the kernels' arithmetic does), no branch per value. Returns how many
// were done.
template <typename T>
inline std::uint32_t mixQuarterGroups(const T* __restrict x, std::uint32_t n, std::int32_t* __restrict re,
                                      std::int32_t* __restrict im) {
    const auto minus = [](std::int32_t v) { return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)); };
    std::uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        re[k] = x[k];
        im[k] = 0;
        re[k + 1] = 0;
        im[k + 1] = x[k + 1];
        re[k + 2] = minus(x[k + 2]);
        im[k + 2] = 0;
        re[k + 3] = 0;
        im[k + 3] = minus(x[k + 3]);
    }
    return k;
}

// Returns the table phase after the last sample.
inline std::uint32_t mixTableRange(const std::int16_t* x, std::uint32_t from, std::uint32_t to,
                                   const std::int32_t* table, std::uint32_t len, std::uint32_t phase,
                                   std::int32_t* out) {
    for (std::uint32_t k = from; k < to; ++k) {
        out[k] = mixProduct(table[phase], x[k]);
        if (++phase == len) {
            phase = 0;
        }
    }
    return phase;
}

inline void narrowRange(const std::int32_t* x, std::uint32_t from, std::uint32_t to, std::int16_t* out) {
    for (std::uint32_t k = from; k < to; ++k) {
        out[k] = saturate16(x[k]);
    }
}

}  // namespace

}  // namespace zovizid::dsp::ref
