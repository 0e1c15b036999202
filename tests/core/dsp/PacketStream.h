// Generated ZUD stream packets for the stage tests: headers with sample
// numbers and toggles, payloads in formats 0 (16-bit pairs), 3 (bytes) and
// 4 (real 16-bit words) from a signal function of the sample index.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/dsp/PacketHeader.h"

namespace vs_test {

struct IqSample {
    double i = 0.0;
    double q = 0.0;
};

using Signal = std::function<IqSample(std::uint64_t index)>;

struct Toggles {
    std::uint8_t gain = 0, rf = 0, fs = 0;
};

inline std::int32_t roundClamp(double v, double lo, double hi) {
    return static_cast<std::int32_t>(std::lround(std::fmin(hi, std::fmax(lo, v))));
}

inline void putHeader(std::uint8_t* p, std::uint64_t sampleNumber, Toggles t) {
    for (int b = 0; b < 4; ++b) {
        p[b] = static_cast<std::uint8_t>(sampleNumber >> (8 * b));
    }
    const auto word = static_cast<std::uint16_t>(((sampleNumber >> 32) & 0x3FF) | (t.gain << 13) | (t.rf << 14) |
                                                 (t.fs << 15));
    p[4] = static_cast<std::uint8_t>(word);
    p[5] = static_cast<std::uint8_t>(word >> 8);
}

inline void putWord(std::uint8_t* p, std::int32_t w) {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
}

// One packet of the format; the samples are in int16 plane units (a format-0
// word holds a quarter of the plane value, a format-3 byte a 256th).
inline void putPacket(std::uint8_t* p, std::uint32_t format, std::uint64_t sampleNumber, const Signal& signal,
                      Toggles toggles = {}) {
    putHeader(p, sampleNumber, toggles);
    std::uint8_t* payload = p + zovizid::dsp::kPacketHeaderBytes;
    const std::uint32_t spp = zovizid::dsp::samplesPerPacket(format);
    for (std::uint32_t k = 0; k < spp; ++k) {
        const IqSample s = signal(sampleNumber + k);
        switch (format) {
            case 0:
                putWord(payload + 4 * k, roundClamp(s.i / 4.0, -8192, 8191));
                putWord(payload + 4 * k + 2, roundClamp(s.q / 4.0, -8192, 8191));
                break;
            case 3:
                payload[2 * k] = static_cast<std::uint8_t>(roundClamp(s.i / 256.0, -128, 127));
                payload[2 * k + 1] = static_cast<std::uint8_t>(roundClamp(s.q / 256.0, -128, 127));
                break;
            case 4: putWord(payload + 2 * k, roundClamp(s.i / 4.0, -8192, 8191)); break;
            default: break;
        }
    }
}

// Consecutive packets of one stream, starting at sample number `start`.
class PacketStream {
public:
    PacketStream(std::uint32_t format, Signal signal, std::uint64_t start = 0)
        : format_(format), spp_(zovizid::dsp::samplesPerPacket(format)), signal_(std::move(signal)), next_(start) {}

    // The bytes of `packets` consecutive packets.
    std::vector<std::uint8_t> take(std::uint32_t packets, Toggles toggles = {}) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(packets) * zovizid::dsp::kPacketBytes);
        for (std::uint32_t k = 0; k < packets; ++k) {
            putPacket(bytes.data() + static_cast<std::size_t>(k) * zovizid::dsp::kPacketBytes, format_, next_, signal_,
                      toggles);
            next_ += spp_;
        }
        return bytes;
    }
    void skip(std::uint32_t packets) { next_ += static_cast<std::uint64_t>(packets) * spp_; }
    std::uint32_t samplesPerPacket() const { return spp_; }

private:
    std::uint32_t format_;
    std::uint32_t spp_;
    Signal signal_;
    std::uint64_t next_;
};

inline Signal tone(double cyclesPerSample, double amplitude, double phaseErrorRad = 0.0, double gainI = 1.0,
                   double dcI = 0.0, double dcQ = 0.0) {
    return [=](std::uint64_t n) {
        const double w = 2.0 * M_PI * cyclesPerSample * static_cast<double>(n);
        return IqSample{dcI + gainI * amplitude * std::cos(w), dcQ + amplitude * std::sin(w + phaseErrorRad)};
    };
}

}  // namespace vs_test
