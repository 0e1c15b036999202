// Where a block's samples go: the I and Q planes of one ring slot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovizid::dsp {

// The first four members match zovizid::device::StreamBuffers, so a sink's
// buffers can be handed on as they are.
struct IqPlanes {
    std::int16_t* i = nullptr;
    std::int16_t* q = nullptr;
    std::size_t capacityI = 0;  // samples
    std::size_t capacityQ = 0;  // samples
};

}  // namespace zovizid::dsp
