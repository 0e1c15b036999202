// Where a driver delivers its IQ blocks. All calls come from the driver's
// stream thread.
#pragma once

#include "core/device/common/StreamBuffers.h"
#include "zovizid_api.h"

namespace zovizid::device {

class StreamSink {
public:
    virtual ~StreamSink() = default;

    // The driver has reset its stream state and delivers blocks from now on.
    virtual void onStreamStart();
    // Fills buffers for the next block, waiting up to waitMs for a free one;
    // false when none became free (the driver then uses buffers of its own
    // and hands nothing back).
    virtual bool acquireBuffers(StreamBuffers& buffers, unsigned waitMs) = 0;
    // After a successful acquire exactly one of the next three is called.
    virtual int commitBuffers(StreamBuffers& buffers, const zovizid_api_StreamCbParamsT& params,
                              int reset) = 0;
    // Both tuners of an RSPduo in dual-tuner mode. A sink without a version
    // of its own delivers tuner A only.
    virtual int commitDualBuffers(StreamBuffers& buffers, const zovizid_api_StreamCbParamsT& paramsA,
                                  const zovizid_api_StreamCbParamsT& paramsB, int reset);
    // Gives back buffers that were acquired but not filled.
    virtual void abandonBuffers(StreamBuffers& buffers);
};

}  // namespace zovizid::device
