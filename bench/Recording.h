// The tail of a captured IQ recording (interleaved int16 I, Q), for the
// benchmarks that run the codec over real input: a recording's start may be
// from before the stream settled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <vector>

namespace vs_bench {

// At most the last maxFrames whole frames of the file; empty when it cannot
// be read.
inline std::vector<int16_t> recordingTail(const char* path, size_t maxFrames) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<int16_t> iq(2 * maxFrames);
    const auto bytes = static_cast<std::streamoff>(iq.size() * sizeof(int16_t));
    const std::streamoff size = f.tellg();
    if (size <= 0) return {};
    f.seekg(size > bytes ? size - bytes : 0);
    f.read(reinterpret_cast<char*>(iq.data()), bytes);
    iq.resize(static_cast<size_t>(f.gcount()) / (2 * sizeof(int16_t)) * 2);
    return iq;
}

}  // namespace vs_bench
