// Runs a stream processor block by block over a generated packet stream and
// collects what it produces.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "core/dsp/StreamProcessor.h"
#include "core/dsp/PacketStream.h"

namespace vs_test {

struct ProcessorOutput {
    std::vector<std::int16_t> i, q;
    std::vector<zovizid::dsp::BlockResult> results;
};

// Planes as a sink's ring slot holds them: room for the largest block.
struct Planes {
    static constexpr std::size_t kSamples = 32 * 504;
    std::vector<std::int16_t> i = std::vector<std::int16_t>(kSamples, 0);
    std::vector<std::int16_t> q = std::vector<std::int16_t>(kSamples, 0);
    zovizid::dsp::IqPlanes view() { return {i.data(), q.data(), i.size(), q.size()}; }
};

// One block: latches its size, feeds that many packets from the stream.
inline zovizid::dsp::BlockResult runBlock(zovizid::dsp::StreamProcessor& p, PacketStream& stream, Planes& planes,
                                          zovizid::dsp::StreamHooks* hooks = nullptr, Toggles toggles = {}) {
    const std::uint32_t packets = p.outputBlockSize();
    const std::vector<std::uint8_t> bytes = stream.take(packets, toggles);
    zovizid::dsp::MemoryPacketSource source(bytes.data(), packets);
    zovizid::dsp::BlockResult result;
    p.processPackets(source, planes.view(), result, hooks);
    return result;
}

inline ProcessorOutput runBlocks(zovizid::dsp::StreamProcessor& p, PacketStream& stream, std::uint32_t blocks,
                                 zovizid::dsp::StreamHooks* hooks = nullptr) {
    ProcessorOutput out;
    Planes planes;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const zovizid::dsp::BlockResult r = runBlock(p, stream, planes, hooks);
        out.i.insert(out.i.end(), planes.i.begin(), planes.i.begin() + r.numSamples);
        out.q.insert(out.q.end(), planes.q.begin(), planes.q.begin() + r.numSamples);
        out.results.push_back(r);
    }
    return out;
}

// Amplitude of the complex tone at `cyclesPerSample` in I + jQ from sample
// `from` on, through a Hann window.
inline double toneAmplitude(const ProcessorOutput& out, double cyclesPerSample, std::size_t from) {
    std::complex<double> acc = 0.0;
    double weight = 0.0;
    const std::size_t n = out.i.size() - from;
    for (std::size_t k = 0; k < n; ++k) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (k + 0.5) / n);
        const std::complex<double> z(out.i[from + k], out.q[from + k]);
        acc += w * z * std::polar(1.0, -2.0 * M_PI * cyclesPerSample * static_cast<double>(k));
        weight += w;
    }
    return std::abs(acc) / weight;
}

}  // namespace vs_test
