// The RSP1 (hardware version 1) and RSP1A (255) driver: the ZUD driver
// template over the RSP1/RSP1A protocol.
#pragma once

#include <cstdint>

#include "core/device/common/CommonRspDevice.h"
#include "core/device/rsp1a/Rsp1aProtocol.h"

namespace zovizid::device {

class Rsp1aDevice final : public common::CommonRspDevice<rsp1a::Protocol> {
public:
    // Touches no hardware: everything USB waits for init.
    Rsp1aDevice(const DeviceDeps& deps, uint8_t hwVersion);
    ~Rsp1aDevice() override;
};

}  // namespace zovizid::device
