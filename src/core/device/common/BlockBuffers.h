// The planes a driver makes a block in: the sink's, when it has planes large
// enough to give within the wait, else the driver's own scratch planes (the
// block is still made and counted, then dropped).
#pragma once

#include <cstdint>
#include <vector>

#include "core/device/common/StreamBuffers.h"

namespace zovizid::device {
class StreamSink;
}

namespace zovizid::device::common {

class BlockBuffers {
public:
    // Fills `buffers` for a block of `samples`; true when they are the sink's
    // (to be committed or abandoned), false when they are the scratch planes.
    // `sink` may be null.
    bool acquire(StreamSink* sink, uint32_t samples, unsigned waitMs, StreamBuffers& buffers);

private:
    StreamBuffers scratch(uint32_t samples);

    std::vector<int16_t> scratchI_, scratchQ_;
};

}  // namespace zovizid::device::common
