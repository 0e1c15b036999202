#include "codec/Quantiser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/CpuCheck.h"
#include "codec/ScanLanes.h"

namespace iqpush {

int zeroBits16(const int16_t* values, int count) {
    uint32_t acc = 0;
    for (int i = 0; i < count; ++i) {
        acc |= static_cast<uint16_t>(values[i]);
    }
    return zeroBitsOf(acc);
}

int zeroBits32(const int32_t* values, int count) {
    uint32_t acc = 0;
    for (int i = 0; i < count; ++i) {
        acc |= static_cast<uint32_t>(values[i]);
    }
    if (acc == 0) {
        return 0;
    }
    const int z = __builtin_ctz(acc);
    return z > 15 ? 15 : z;
}

namespace {

// scan16 over the values, and with Shifted each value shifted down into
// out as shiftDown16 does (a shift of 0 copies it): the same figures from
// the same lanes either way.
template <bool Shifted>
ValueScan scanValues(const int16_t* values, int16_t* out, int count, int16_t first, int shift) {
    ValueScan s;
    int32_t peak = 0;
    uint64_t sum = 0;
    uint32_t diffBits = 0;
    uint32_t valueBits = 0;
    int i = 0;
    if (count >= 16 && hostHasAvx2()) {
        const ValueScan wide = Shifted ? scanShift16Avx2(values, out, count, first, shift)
                                       : scan16Avx2(values, count, first);
        peak = static_cast<int32_t>(wide.peak);
        sum = wide.sumSquares;
        diffBits = wide.diffBits;
        valueBits = wide.valueBits;
        i = count - count % 16;
    }
#if defined(__SSE2__)
    const int32_t half = shift > 0 ? 1 << (shift - 1) : 0;
    // Eight values at a time: the largest and smallest value (the peak is
    // the larger magnitude of the two, so -32,768 needs no 16-bit negation),
    // the squares summed in pairs, each pair below 2^31 + 1 and so exact as
    // an unsigned 32-bit lane, then widened into 64-bit sums, and the OR of
    // the differences. A difference taken in 16 bits wraps, but keeps the low 16 bits of
    // the true one, and two int16 values never differ by a nonzero multiple
    // of 2^16. The values' own OR beside it. The shift as shiftDown16's.
    __m128i hi = _mm_set1_epi16(0);
    __m128i lo = _mm_set1_epi16(0);
    __m128i acc = _mm_setzero_si128();
    __m128i diffs = _mm_setzero_si128();
    __m128i ors = _mm_setzero_si128();
    const __m128i firsts = _mm_set1_epi16(first);
    const __m128i zero = _mm_setzero_si128();
    const __m128i halves = _mm_set1_epi16(static_cast<int16_t>(half));
    const __m128i bits = _mm_cvtsi32_si128(shift);
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        diffs = _mm_or_si128(diffs, _mm_sub_epi16(x, firsts));
        ors = _mm_or_si128(ors, x);
        hi = _mm_max_epi16(hi, x);
        lo = _mm_min_epi16(lo, x);
        const __m128i pairs = _mm_madd_epi16(x, x);
        acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_unpacklo_epi32(pairs, zero), _mm_unpackhi_epi32(pairs, zero)));
        if constexpr (Shifted) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sra_epi16(_mm_adds_epi16(x, halves), bits));
        }
    }
    alignas(16) int16_t his[8];
    alignas(16) int16_t los[8];
    alignas(16) uint16_t diffLanes[8];
    alignas(16) uint16_t valueLanes[8];
    alignas(16) uint64_t sums[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(his), hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(los), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(diffLanes), diffs);
    _mm_store_si128(reinterpret_cast<__m128i*>(valueLanes), ors);
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), acc);
    foldScanLanes(his, los, diffLanes, valueLanes, peak, diffBits, valueBits);
    sum += sums[0] + sums[1];
#endif
    if constexpr (Shifted) {
        shiftDown16(values + i, out + i, count - i, shift);  // the tail, as shiftDown16 shifts it
    }
    for (; i < count; ++i) {
        const int32_t v = values[i];
        const int32_t a = v < 0 ? -v : v;
        peak = a > peak ? a : peak;
        sum += static_cast<uint64_t>(int64_t{v} * v);
        diffBits |= static_cast<uint16_t>(v - first);
        valueBits |= static_cast<uint16_t>(v);
    }
    s.diffBits = diffBits;
    s.valueBits = valueBits;
    s.peak = static_cast<uint64_t>(peak);
    s.sumSquares = sum;
    return s;
}

}  // namespace

ValueScan scan16(const int16_t* values, int count, int16_t first) {
    return scanValues<false>(values, nullptr, count, first, 0);
}

ValueScan scanShift16(const int16_t* in, int16_t* out, int count, int16_t first, int shift) {
    return scanValues<true>(in, out, count, first, shift);
}

PacketMeasure measure16(const int16_t* values, int count) {
    return scan16(values, count, 0).measure(count);
}

PacketMeasure measure32(const int32_t* values, int count) {
    PacketMeasure m;
    uint64_t peak = 0;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const int64_t v = values[i];
        const auto a = static_cast<uint64_t>(v < 0 ? -v : v);
        peak = a > peak ? a : peak;
        sum += static_cast<double>(v) * static_cast<double>(v);
    }
    m.peak = peak;
    m.meanPower = count > 0 ? sum / (count / 2) : 0.0;
    return m;
}

int floorShift(double marginDb, double noiseFloor) {
    // A uniform quantiser of step d adds d^2/6 per frame: (m + 2) dB below the floor.
    const double step = std::sqrt(noiseFloor * 6.0 * std::pow(10.0, -(marginDb + 2.0) / 10.0));
    const int k = step >= 2.0 ? static_cast<int>(std::floor(std::log2(step))) : 0;
    return k < 0 ? 0 : k;
}

LossyShift chooseLossyShift(int zeroBits, double marginDb, const PacketMeasure& m, const NoiseEstimator& noise) {
    LossyShift out{zeroBits, noise.snrDb};
    if (m.peak == 0) {
        return out;
    }
    const int c = 64 - __builtin_clzll(m.peak);  // smallest c with 2^c > peak
    int k = 0;
    if (noise.noiseFloor > 0.0) {
        out.snrDb = 10.0 * std::log10(m.meanPower / noise.noiseFloor);
        k = floorShift(marginDb, noise.noiseFloor);
    } else {
        const double rms = std::sqrt(m.meanPower);
        if (rms == 0.0) {
            return out;
        }
        const double peakToMean = 20.0 * std::log10(static_cast<double>(m.peak) / rms);
        int bits = static_cast<int>(std::ceil((peakToMean + (marginDb - 4.0) + noise.snrDb) / 6.02 + 1.0));
        bits = bits < 2 ? 2 : (bits > 17 ? 17 : bits);
        k = c - bits + 1;
        k = k < 0 ? 0 : k;
    }
    const int l = k < c - 1 ? k : c - 1;
    out.shift = l > zeroBits ? l : zeroBits;
    return out;
}

int lossyShift(int zeroBits, double marginDb, const PacketMeasure& m, NoiseEstimator& noise) {
    const LossyShift chosen = chooseLossyShift(zeroBits, marginDb, m, noise);
    noise.snrDb = chosen.snrDb;
    return chosen.shift;
}

void shiftDown16(const int16_t* in, int16_t* out, int count, int shift) {
    if (shift <= 0) {
        if (count > 0 && out != in) std::memcpy(out, in, static_cast<size_t>(count) * sizeof(int16_t));
        return;
    }
    const int32_t half = 1 << (shift - 1);
    const int32_t lo = -(32768 >> shift);
    const int32_t hi = 32767 >> shift;
    int i = 0;
    if (count >= 16 && hostHasAvx2()) {
        shiftDown16Avx2(in, out, count, shift);
        i = count - count % 16;
    }
#if defined(__SSE2__)
    // In 16 bits with a saturating add: a value whose sum with the half
    // step passes 32,767 comes out as hi either way (32,767 >> shift is hi,
    // and any larger sum is clamped to it), and no sum can fall below lo.
    const __m128i halves = _mm_set1_epi16(static_cast<int16_t>(half));
    const __m128i bits = _mm_cvtsi32_si128(shift);
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sra_epi16(_mm_adds_epi16(x, halves), bits));
    }
#endif
    for (; i < count; ++i) {
        int32_t v = (static_cast<int32_t>(in[i]) + half) >> shift;
        v = v < lo ? lo : (v > hi ? hi : v);
        out[i] = static_cast<int16_t>(v);
    }
}

}  // namespace iqpush
