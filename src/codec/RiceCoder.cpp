#include "codec/RiceCoder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/CpuCheck.h"
#include "codec/RicePacker.h"

namespace iqpush {

RiceLanes hostRiceLanes() {
    if (hostHasAvx512()) return RiceLanes::Avx512;
    return hostHasAvx2() ? RiceLanes::Avx2 : RiceLanes::Scalar;
}

int riceParameter(const int32_t* residuals, int count) {
    return riceParameter(residuals, count, hostRiceLanes());
}

namespace {

// The sum of the zigzags of count residuals.
uint64_t zigzagSum(const int32_t* residuals, int count, RiceLanes lanes) {
    uint64_t sum = 0;
    int i = 0;
    if (lanes == RiceLanes::Avx512 && count >= 16) {
        sum = zigzagSumAvx512(residuals, count);
        i = count - count % 16;
    }
    if (lanes >= RiceLanes::Avx2 && count - i >= 8) {
        sum += zigzagSumAvx2(residuals + i, count - i);
        i = count - count % 8;
    }
#if defined(__SSE2__)
    // Four zigzags at a time, widened into two 64-bit sums.
    __m128i acc = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residuals + i));
        const __m128i u = _mm_xor_si128(_mm_slli_epi32(r, 1), _mm_srai_epi32(r, 31));
        acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_unpacklo_epi32(u, zero), _mm_unpackhi_epi32(u, zero)));
    }
    alignas(16) uint64_t sums[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), acc);
    sum += sums[0] + sums[1];
#endif
    for (; i < count; ++i) {
        sum += zigzag32(residuals[i]);
    }
    return sum;
}

// k = floor(log2(sum / count)), 0 when sum < count, at most 30.
int parameterOf(uint64_t sum, int count) {
    const auto n = static_cast<uint64_t>(count);
    if (count <= 0 || sum < n) {
        return 0;
    }
    const uint64_t mean = sum / n;
    const int k = 63 - __builtin_clzll(mean);
    return k > 30 ? 30 : k;
}

}  // namespace

int riceParameter(const int32_t* residuals, int count, RiceLanes lanes) {
    return parameterOf(zigzagSum(residuals, count, lanes), count);
}

uint64_t riceSize(const int32_t* residuals, int count, int k) {
    uint64_t bits = static_cast<uint64_t>(count) * static_cast<uint64_t>(k + 1);
    for (int i = 0; i < count; ++i) {
        bits += zigzag32(residuals[i]) >> k;
    }
    return 1 + (bits + 7) / 8;
}

namespace {

// The rare code of 33 bits or more: its ones 24 at a time, then the
// zero-bit and the low bits. Kept out of line so that the packer's state
// stays in registers in the usual path.
[[gnu::noinline]] void putLong(LocalPacker& s, uint64_t q, uint64_t low, unsigned k) {
    while (q >= 24) {
        s.put(0xFFFFFFu, 24);
        q -= 24;
    }
    if (q > 0) {
        s.put((uint64_t{1} << q) - 1, static_cast<unsigned>(q));
    }
    s.put(low << 1, k + 1);
}

// One residual's code: u >> k ones, a zero-bit and the k low bits, first
// bit lowest; `length` is zero for a code longer than 32 bits, which only
// putLong writes.
struct ShortCode {
    uint64_t bits;
    unsigned length;
};

inline ShortCode shortCode(uint32_t u, unsigned k, uint32_t lowMask) {
    const uint32_t q = u >> k;
    if (q + k >= 32) {
        return {0, 0};
    }
    return {((uint64_t{1} << q) - 1) | (static_cast<uint64_t>(u & lowMask) << (q + 1)), q + k + 1};
}

// One code, short or long.
inline void putCode(LocalPacker& s, uint32_t u, unsigned k, uint32_t lowMask) {
    const ShortCode c = shortCode(u, k, lowMask);
    if (c.length != 0) {
        s.put(c.bits, c.length);
    } else {
        putLong(s, u >> k, static_cast<uint64_t>(u & lowMask), k);
    }
}

// Codes residuals [from, to) one pair at a time; false as soon as bits pass
// limitBits.
//
// The packer's state is one chain from code to code, so the codes of two
// residuals are joined first and stored together when they fit 56 bits,
// which halves that chain for the usual code lengths.
bool writeRiceScalar(const int32_t* residuals, int from, int to, int k, uint64_t limitBits, RicePacker& p) {
    const uint32_t lowMask = k == 0 ? 0u : (k >= 32 ? ~0u : ((1u << k) - 1));
    const auto kBits = static_cast<unsigned>(k);
    LocalPacker s(p);
    uint64_t& bits = s.bits;
    int i = from;
    for (; i + 1 < to; i += 2) {
        const uint32_t u0 = zigzag32(residuals[i]);
        const uint32_t u1 = zigzag32(residuals[i + 1]);
        // Bits only grow, so checking after the pair refuses exactly the
        // streams that checking after each code would.
        bits += uint64_t{u0 >> k} + uint64_t{u1 >> k} + 2 * (uint64_t{kBits} + 1);
        if (bits > limitBits) {
            return false;
        }
        const ShortCode c0 = shortCode(u0, kBits, lowMask);
        const ShortCode c1 = shortCode(u1, kBits, lowMask);
        if (c0.length != 0 && c1.length != 0 && c0.length + c1.length <= 56) {
            s.put(c0.bits | (c1.bits << c0.length), c0.length + c1.length);
        } else {
            putCode(s, u0, kBits, lowMask);
            putCode(s, u1, kBits, lowMask);
        }
    }
    if (i < to) {
        const uint32_t u = zigzag32(residuals[i]);
        bits += uint64_t{u >> k} + kBits + 1;
        if (bits > limitBits) {
            return false;
        }
        putCode(s, u, kBits, lowMask);
    }
    s.storeTo(p);
    return true;
}

// Writes the codes of count residuals from dst on: per residual u >> k
// ones, a zero-bit and the k low bits. Returns the end of the stream, or
// null as soon as it would pass limitBits. With vectors the codes are made
// 32, sixteen or eight at a time, and a group with a longer code than its
// coder takes goes through the narrower coders, eight at a time through the
// scalar one. With sum given, adds to it the zigzags of the residuals coded
// (all of them unless it returns null).
uint8_t* writeRice(const int32_t* residuals, int count, int k, uint64_t limitBits, uint8_t* dst,
                   RiceLanes lanes, uint64_t* sum = nullptr) {
    RicePacker p{dst, 0, 0, 0};
    const bool narrow = lanes == RiceLanes::Avx512 && k <= kRiceNarrowUpToK;
    uint64_t narrowSum = 0;
    int i = 0;
    while (i < count) {
        if (narrow) {
            i += riceNarrowGroupsAvx512(residuals + i, count - i, k, limitBits, p, narrowSum);
        }
        const int from = i;
        if (lanes == RiceLanes::Avx512) {
            // Behind the narrow coder only the group it stopped at.
            const int span = narrow && count - i > 32 ? 32 : count - i;
            const int done = riceGroupsAvx512(residuals + i, span, k, limitBits, p);
            if (done < 0) {
                return nullptr;
            }
            i += done;
        }
        if (lanes >= RiceLanes::Avx2) {
            // Behind the 16-wide coder only the group it stopped at.
            const int span = lanes == RiceLanes::Avx512 && count - i > 16 ? 16 : count - i;
            const int done = riceGroupsAvx2(residuals + i, span, k, limitBits, p);
            if (done < 0) {
                return nullptr;
            }
            i += done;
        }
        const int to = lanes >= RiceLanes::Avx2 ? (count - i < 8 ? count : i + 8) : count;
        if (!writeRiceScalar(residuals, i, to, k, limitBits, p)) {
            return nullptr;
        }
        i = to;
        if (sum != nullptr) {
            *sum += zigzagSum(residuals + from, i - from, lanes);
        }
    }
    if (sum != nullptr) {
        *sum += narrowSum;
    }
    if (p.used > 0) {
        *p.dst++ = static_cast<uint8_t>(p.acc);
    }
    return p.dst;
}

// Where the limit leaves room for the k byte and a stream: the stream's
// bits at most, 8 (limitBytes - 2), for 1 + ceil(bits / 8) < limitBytes.
bool roomBelow(uint64_t limitBytes, uint64_t& limitBits) {
    if (limitBytes < 2) {
        return false;
    }
    limitBits = 8 * (limitBytes - 2);
    return true;
}

}  // namespace

void appendRice(const int32_t* residuals, int count, int k, std::vector<uint8_t>& out) {
    const uint64_t size = riceSize(residuals, count, k);
    const size_t start = out.size();
    // Spare bytes let the packer store whole words at the end.
    out.resize(start + size + 8);
    out[start] = static_cast<uint8_t>(k);
    (void)writeRice(residuals, count, k, UINT64_MAX, out.data() + start + 1, hostRiceLanes());
    out.resize(start + size);
}

size_t writeRiceBelow(const int32_t* residuals, int count, int k, uint64_t limitBytes, uint8_t* dst) {
    return writeRiceBelow(residuals, count, k, limitBytes, dst, hostRiceLanes());
}

size_t writeRiceBelow(const int32_t* residuals, int count, int k, uint64_t limitBytes, uint8_t* dst,
                      RiceLanes lanes) {
    uint64_t limitBits = 0;
    if (!roomBelow(limitBytes, limitBits)) {
        return 0;
    }
    dst[0] = static_cast<uint8_t>(k);
    const uint8_t* end = writeRice(residuals, count, k, limitBits, dst + 1, lanes);
    return end == nullptr ? 0 : static_cast<size_t>(end - dst);
}

size_t writeRiceAtParameter(const int32_t* residuals, int count, int guess, uint64_t limitBytes, uint8_t* dst,
                            int& k) {
    return writeRiceAtParameter(residuals, count, guess, limitBytes, dst, k, hostRiceLanes());
}

size_t writeRiceAtParameter(const int32_t* residuals, int count, int guess, uint64_t limitBytes, uint8_t* dst,
                            int& k, RiceLanes lanes) {
    uint64_t limitBits = 0;
    if (lanes == RiceLanes::Avx512 && guess >= 0 && guess <= kRiceNarrowUpToK &&
        roomBelow(limitBytes, limitBits)) {
        dst[0] = static_cast<uint8_t>(guess);
        uint64_t sum = 0;
        const uint8_t* end = writeRice(residuals, count, guess, limitBits, dst + 1, lanes, &sum);
        if (end != nullptr) {
            k = parameterOf(sum, count);
            if (k == guess) {
                return static_cast<size_t>(end - dst);
            }
        } else {
            // Refused before the end: the sum is not whole.
            k = riceParameter(residuals, count, lanes);
            if (k == guess) {
                return 0;
            }
        }
        return writeRiceBelow(residuals, count, k, limitBytes, dst, lanes);
    }
    k = riceParameter(residuals, count, lanes);
    return writeRiceBelow(residuals, count, k, limitBytes, dst, lanes);
}

}  // namespace iqpush
