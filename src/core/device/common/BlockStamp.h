// What a driver's sample blocks carry with them: the decimation (a new
// setting is taken up at the start of a block), the first sample number, and
// the changes an update reports with the next delivered block. A device keeps
// one under its dsp lock; its stream thread stamps each block with it.
#pragma once

#include <cstdint>

#include "core/device/common/StreamBuffers.h"
#include "core/dsp/Decimator.h"
#include "zovizid_api.h"

namespace zovizid::device::common {

// Changes an update reports with the next delivered block.
struct BlockChanges {
    bool gr = false, rf = false, fs = false;
};

struct BlockStamp {
    dsp::Decimator decimator;
    dsp::DecimationParams pendingDecimation{};
    bool decimationPending = false;
    BlockChanges pendingChanges;
    uint32_t sampleCounter = 0;

    // Takes up a waiting decimation setting, decimates the block in place and
    // returns its params: first sample number, change flags and the count
    // after decimation, by which the sample counter advances. A dropped block
    // is stamped too (it is counted), and the changes stay pending until
    // delivered() says a block took them. Expects the owner's dsp lock.
    zovizid_api_StreamCbParamsT stampLocked(const StreamBuffers& buffers, uint32_t samples, bool reset);
    // A stamped block reached the sink: its changes are reported.
    void deliveredLocked() { pendingChanges = BlockChanges{}; }
    // Adds changes to those the next delivered block reports.
    void addChangesLocked(const BlockChanges& changes);
};

}  // namespace zovizid::device::common
