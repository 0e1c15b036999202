/*
 * Turns a finished block into its delivery parameters: a waiting decimation setting is installed,
 * the planes are decimated in place, and the sample counter and pending flags are read out under
 * the owner's lock.
 */
#include "core/device/common/BlockStamp.h"

namespace zovizid::device::common {

zovizid_api_StreamCbParamsT BlockStamp::stampLocked(const StreamBuffers& buffers, uint32_t samples, bool reset) {
    if (decimationPending) {
        decimator.params = pendingDecimation;
        decimationPending = false;
    }
    uint32_t count = samples;
    if (decimator.params.enable != 0) {
        const dsp::IqPlanes planes{buffers.i, buffers.q, buffers.capacityI, buffers.capacityQ};
        decimator.process(planes, samples, reset, false);
        // Each stage halves the count: 1008 samples with 2 stages leave 252.
        count = samples >> decimator.params.stages;
    }
    zovizid_api_StreamCbParamsT params{};
    params.firstSampleNum = sampleCounter;
    params.grChanged = pendingChanges.gr ? 1 : 0;
    params.rfChanged = pendingChanges.rf ? 1 : 0;
    params.fsChanged = pendingChanges.fs ? 1 : 0;
    params.numSamples = count;
    // Counts samples after decimation, modulo 2^32, so consecutive blocks number without a gap.
    sampleCounter += count;
    return params;
}

void BlockStamp::addChangesLocked(const BlockChanges& changes) {
    // Merged by OR, so an earlier change not yet delivered survives a later update.
    pendingChanges.gr = pendingChanges.gr || changes.gr;
    pendingChanges.rf = pendingChanges.rf || changes.rf;
    pendingChanges.fs = pendingChanges.fs || changes.fs;
}

}  // namespace zovizid::device::common
