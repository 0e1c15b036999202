// The RSPdx (hardware version 4) and VIDodE2 (7) driver: the ZUD driver
// template over the RSPdx protocol, plus the HDR down-conversion that the
// stream thread runs while HDR reception is in force.
#pragma once

#include <cstdint>

#include "core/device/common/CommonRspDevice.h"
#include "core/device/rspdx/Hdr.h"
#include "core/device/rspdx/HdrFilterBank.h"
#include "core/device/rspdx/HdrShifter.h"
#include "core/device/rspdx/RspdxProtocol.h"

namespace zovizid::device {

class RspdxDevice final : public common::CommonRspDevice<rspdx::Protocol> {
public:
    static constexpr uint8_t kRspDxVersion = 4;
    static constexpr uint8_t kVidodE2Version = 7;

    // Touches no hardware: everything USB waits for init.
    RspdxDevice(const DeviceDeps& deps, uint8_t hwVersion);
    ~RspdxDevice() override;

    // Counters of the stream thread's HDR work (read after the stream stopped).
    uint64_t hdrBlocks() const { return hdrBlocks_; }
    uint64_t hdrRebuilds() const { return hdrRebuilds_; }

protected:
    void pushStreamPlan() override;
    uint8_t overloadForce() const override { return protocol.bandHdr(); }
    bool agcSuspended() const override { return protocol.bandHdr() != 0; }
    bool downconvertBlock(int16_t* i, int16_t* q, uint32_t count, bool restart) override;
    void afterStreamBlock() override;

private:
    // Stream thread only (under deviceMutex), in signal-flow order.
    rspdx::HdrChangeCheck hdrCheck_;
    rspdx::HdrShifter shifter_;
    rspdx::HdrFilterBank filterBank_;
    uint64_t hdrBlocks_ = 0;
    uint64_t hdrRebuilds_ = 0;
};

}  // namespace zovizid::device
