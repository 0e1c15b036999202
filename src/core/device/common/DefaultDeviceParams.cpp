/*
 * Resets a side's parameter blocks to a known starting state. The blocks are zeroed first, then a
 * rate and IF pair is picked from the RSPduo mode and slave flag, written through tuner A and the
 * device block, and finally tuner A is copied over tuner B. Each step relies on the one before it,
 * so the order matters.
 */
#include "core/device/common/DefaultDeviceParams.h"

#include <cstring>

namespace zovizid::device {
namespace {

struct RatePlan {
    double fsHz;
    int32_t ifKhz;  // 0: zero IF
};

RatePlan ratePlan(zovizid_api_RspDuoModeT mode, bool isSlave, double rspDuoSampleFreq) {
    bool duoLowIf = mode == zovizid_api_RspDuoMode_Dual_Tuner || mode == zovizid_api_RspDuoMode_Master ||
                    isSlave;
    // Outside the low-IF cases rspDuoSampleFreq is not looked at.
    if (!duoLowIf) {
        return {2000000.0, 0};
    }
    // Two tuners share one ADC clock, so only the rates with a low-IF plan
    // are kept.
    if (rspDuoSampleFreq == 8000000.0 || rspDuoSampleFreq == 8192000.0) {
        return {rspDuoSampleFreq, 2048};
    }
    return {6000000.0, 1620};
}

void defaultTuner(zovizid_api_RxChannelParamsT& rx, int32_t ifKhz) {
    rx.tunerParams.bwType = 200;
    rx.tunerParams.ifType = ifKhz;
    rx.tunerParams.loMode = 1;
    rx.tunerParams.gain.gRdB = 50;
    rx.tunerParams.gain.minGr = 20;
    rx.tunerParams.rfFreq.rfHz = 200000000.0;
    rx.tunerParams.dcOffsetTuner.dcCal = 3;
    rx.tunerParams.dcOffsetTuner.trackTime = 1;
    rx.tunerParams.dcOffsetTuner.refreshRateTime = 2048;
    rx.ctrlParams.dcOffset.DCenable = 1;
    rx.ctrlParams.dcOffset.IQenable = 1;
    rx.ctrlParams.decimation.decimationFactor = 1;
    rx.ctrlParams.agc.enable = 2;
    rx.ctrlParams.agc.setPoint_dBfs = -60;
    rx.rsp2TunerParams.antennaSel = 5;
    rx.rspDxTunerParams.hdrBw = 3;
}

}  // namespace

void defaultDeviceParams(const ParamBlocks& blocks, zovizid_api_RspDuoModeT mode, bool isSlave,
                         double rspDuoSampleFreq) {
    if (!blocks.present()) {
        return;
    }
    // Zeroing must come before the defaults, or it would wipe them.
    std::memset(blocks.dev, 0, sizeof *blocks.dev);
    std::memset(blocks.rxA, 0, sizeof *blocks.rxA);
    std::memset(blocks.internal, 0, kInternalParamsBytes);
    RatePlan plan = ratePlan(mode, isSlave, rspDuoSampleFreq);
    defaultTuner(*blocks.rxA, plan.ifKhz);
    blocks.dev->fsFreq.fsHz = plan.fsHz;
    // This must follow defaultTuner so that both tuners start identical. It also overwrites the
    // whole of rxB, which is why rxB has no memset.
    std::memcpy(blocks.rxB, blocks.rxA, sizeof *blocks.rxB);
}

}  // namespace zovizid::device
