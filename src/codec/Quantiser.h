// How many low bits a packet may lose: none beyond its zero bits when
// lossless, else as many as keep the added noise a margin below the floor.
#pragma once

#include <cstdint>

#include "codec/NoiseEstimator.h"

namespace iqpush {

// Trailing zero bits of the OR of all values; 0 when every value is 0.
int zeroBits16(const int16_t* values, int count);
// As above on 32-bit patterns, at most 15.
int zeroBits32(const int32_t* values, int count);

struct PacketMeasure {
    uint64_t peak = 0;       // largest magnitude (32768 for -32768)
    double meanPower = 0.0;  // sum of squares per frame
};
PacketMeasure measure16(const int16_t* values, int count);
PacketMeasure measure32(const int32_t* values, int count);

// The OR of each value minus `first` (its trailing zero bits are those that
// every value shares with `first`), the OR of the values themselves and
// measure16's figures, in one pass. Scans of consecutive pieces add up to
// the scan of the whole, with the same `first`: a pass's block and the
// packets it completes take their figures from one scan of each piece.
struct ValueScan {
    uint32_t diffBits = 0;   // 16-bit patterns of the differences
    uint32_t valueBits = 0;  // 16-bit patterns of the values
    uint64_t peak = 0;       // largest magnitude (32768 for -32768)
    uint64_t sumSquares = 0;
    void add(const ValueScan& piece) {
        diffBits |= piece.diffBits;
        valueBits |= piece.valueBits;
        peak = piece.peak > peak ? piece.peak : peak;
        sumSquares += piece.sumSquares;
    }
    // The figures of the `count` values scanned.
    PacketMeasure measure(int count) const {
        return {peak, count > 0 ? static_cast<double>(sumSquares) / (count / 2) : 0.0};
    }
};
// Trailing zero bits of an OR of values; 0 when it is 0.
inline int zeroBitsOf(uint32_t bits) { return bits == 0 ? 0 : __builtin_ctz(bits); }
ValueScan scan16(const int16_t* values, int count, int16_t first);

// Shift L for a packet at margin m > 0 dB with the estimator already fed:
// from the noise floor when there is one, else from the peak-to-mean rule.
// Stores the estimator's signal-to-noise ratio in its snrDb.
int lossyShift(int zeroBits, double marginDb, const PacketMeasure& m, NoiseEstimator& noise);
// lossyShift's answer without storing anything: the shift and the ratio
// it would store.
struct LossyShift {
    int shift = 0;
    double snrDb = 0.0;
};
LossyShift chooseLossyShift(int zeroBits, double marginDb, const PacketMeasure& m, const NoiseEstimator& noise);
// The step the noise floor allows at margin m > 0: the shift K of a packet
// whose peak and zero bits bound it by neither (a floor is needed).
int floorShift(double marginDb, double noiseFloor);

// x -> floor((x + 2^(o-1)) / 2^o) clamped to -(32768 >> o)..(32767 >> o).
// out may be in.
void shiftDown16(const int16_t* in, int16_t* out, int count, int shift);

// scan16 of the values and, into out, what shiftDown16 makes of them (a
// shift of 0 copies them), in one pass: a packet's values scanned where
// they lie while the coder's own copy of them is made.
ValueScan scanShift16(const int16_t* in, int16_t* out, int count, int16_t first, int shift);

// scan16, shiftDown16 (shift 1..15) and scanShift16 (shift 0..15) over the
// first count - count % 16 values, sixteen at a time; built with AVX2 code
// generation: called only when hostHasAvx2() (codec/CpuCheck.h) says so.
ValueScan scan16Avx2(const int16_t* values, int count, int16_t first);
void shiftDown16Avx2(const int16_t* in, int16_t* out, int count, int shift);
ValueScan scanShift16Avx2(const int16_t* in, int16_t* out, int count, int16_t first, int shift);

}  // namespace iqpush
