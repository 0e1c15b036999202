#include "codec/Quantiser.h"

#include <cmath>
#include <cstdlib>

namespace iqpush {

int zeroBits16(const int16_t* values, int count) {
    uint32_t acc = 0;
    for (int i = 0; i < count; ++i) {
        acc |= static_cast<uint16_t>(values[i]);
    }
    return acc == 0 ? 0 : __builtin_ctz(acc);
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

PacketMeasure measure16(const int16_t* values, int count) {
    PacketMeasure m;
    int32_t peak = 0;
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t v = values[i];
        const int32_t a = v < 0 ? -v : v;
        peak = a > peak ? a : peak;
        sum += static_cast<int64_t>(v) * v;
    }
    m.peak = static_cast<uint64_t>(peak);
    m.meanPower = count > 0 ? static_cast<double>(sum) / (count / 2) : 0.0;
    return m;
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

int lossyShift(int zeroBits, double marginDb, const PacketMeasure& m, NoiseEstimator& noise) {
    if (m.peak == 0) {
        return zeroBits;
    }
    const int c = 64 - __builtin_clzll(m.peak);  // smallest c with 2^c > peak
    int k = 0;
    if (noise.noiseFloor > 0.0) {
        noise.snrDb = 10.0 * std::log10(m.meanPower / noise.noiseFloor);
        // A uniform quantiser of step d adds d^2/6 per frame: (m + 2) dB below the floor.
        const double step = std::sqrt(noise.noiseFloor * 6.0 * std::pow(10.0, -(marginDb + 2.0) / 10.0));
        k = step >= 2.0 ? static_cast<int>(std::floor(std::log2(step))) : 0;
        k = k < 0 ? 0 : k;
    } else {
        const double rms = std::sqrt(m.meanPower);
        if (rms == 0.0) {
            return zeroBits;
        }
        const double peakToMean = 20.0 * std::log10(static_cast<double>(m.peak) / rms);
        int bits = static_cast<int>(std::ceil((peakToMean + (marginDb - 4.0) + noise.snrDb) / 6.02 + 1.0));
        bits = bits < 2 ? 2 : (bits > 17 ? 17 : bits);
        k = c - bits + 1;
        k = k < 0 ? 0 : k;
    }
    const int l = k < c - 1 ? k : c - 1;
    return l > zeroBits ? l : zeroBits;
}

void shiftDown16(const int16_t* in, int16_t* out, int count, int shift) {
    if (shift <= 0) {
        for (int i = 0; i < count; ++i) {
            out[i] = in[i];
        }
        return;
    }
    const int32_t half = 1 << (shift - 1);
    const int32_t lo = -(32768 >> shift);
    const int32_t hi = 32767 >> shift;
    for (int i = 0; i < count; ++i) {
        int32_t v = (static_cast<int32_t>(in[i]) + half) >> shift;
        v = v < lo ? lo : (v > hi ? hi : v);
        out[i] = static_cast<int16_t>(v);
    }
}

}  // namespace iqpush
