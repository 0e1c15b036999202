/*
 * Chooses where a block is written: the sink is asked first, and scratch planes owned here stand
 * in when it gives none or too small ones.
 */
#include "core/device/common/BlockBuffers.h"

#include "core/device/common/StreamSink.h"

namespace zovizid::device::common {

bool BlockBuffers::acquire(StreamSink* sink, uint32_t samples, unsigned waitMs, StreamBuffers& buffers) {
    buffers = StreamBuffers{};
    if (sink != nullptr && sink->acquireBuffers(buffers, waitMs)) {
        if (buffers.i != nullptr && buffers.q != nullptr && buffers.capacityI >= samples &&
            buffers.capacityQ >= samples) {
            return true;
        }
        // Planes that are too small go back to the sink here, since false tells the caller it
        // holds nothing of the sink's.
        sink->abandonBuffers(buffers);
    }
    buffers = scratch(samples);
    return false;
}

StreamBuffers BlockBuffers::scratch(uint32_t samples) {
    // Both planes grow together, so one size check serves for both. They never shrink, and growing
    // invalidates pointers handed out earlier.
    if (scratchI_.size() < samples) {
        scratchI_.resize(samples);
        scratchQ_.resize(samples);
    }
    StreamBuffers buffers;
    buffers.i = scratchI_.data();
    buffers.q = scratchQ_.data();
    buffers.capacityI = scratchI_.size();
    buffers.capacityQ = scratchQ_.size();
    return buffers;
}

}  // namespace zovizid::device::common
