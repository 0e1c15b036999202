/*
 * Default bodies for a sink's optional calls: start and abandon do nothing, and a dual block goes
 * through commitBuffers() with tuner A's parameters.
 */
#include "core/device/common/StreamSink.h"

namespace zovizid::device {

void StreamSink::onStreamStart() {}

int StreamSink::commitDualBuffers(StreamBuffers& buffers, const zovizid_api_StreamCbParamsT& paramsA,
                                  const zovizid_api_StreamCbParamsT& /*paramsB*/, int reset) {
    return commitBuffers(buffers, paramsA, reset);
}

void StreamSink::abandonBuffers(StreamBuffers& /*buffers*/) {}

}  // namespace zovizid::device
