#include "core/device/rspdx/RspdxDevice.h"

namespace zovizid::device {

RspdxDevice::RspdxDevice(const DeviceDeps& deps, uint8_t hwVersion) : CommonRspDevice(deps, hwVersion) {}

RspdxDevice::~RspdxDevice() = default;

void RspdxDevice::pushStreamPlan() {
    const bool on = protocol.hdrOn != 0;
    stream.explicitPlanSet = on;
    dsp::LowIfPlan plan{};
    plan.divisor = 1;
    if (on) {
        // The converter's signal is real and carries the HDR band in I.
        plan.enabled = true;
        plan.downconvert = true;
        plan.kind = protocol.hdrPlan.mode;
        plan.shift = protocol.hdrPlan.shift;
        plan.divisor = protocol.hdrPlan.divisor;
    }
    stream.explicitPlan = plan;
}

bool RspdxDevice::downconvertBlock(int16_t* i, int16_t* q, uint32_t count, bool restart) {
    if (protocol.hdrOn == 0) return false;
    const int32_t frequency = protocol.hdrFrequencyHz;
    const int32_t bandwidth = protocol.hdrBandwidth();
    // Both converters are readied although one runs per block, so whichever the mode picks below
    // is set for this frequency.
    if (hdrCheck_.changed(bandwidth, protocol.bandHdr(), frequency, restart)) {
        shifter_.reset(frequency, protocol.streamFormat.fsMHz * 1e6);
        filterBank_.select(frequency);
        ++hdrRebuilds_;
    }
    ++hdrBlocks_;
    if (protocol.hdrPlan.mode == 2) {
        filterBank_.process(i, count, bandwidth, i, q);
    } else {
        shifter_.process(i, count, bandwidth, i, q);
    }
    return true;
}

void RspdxDevice::afterStreamBlock() {
    // A stretch with HDR off always ends in a rebuild.
    if (protocol.hdrOn == 0) hdrCheck_.valid = 0;
}

}  // namespace zovizid::device

template class zovizid::device::common::CommonRspDevice<zovizid::device::rspdx::Protocol>;
