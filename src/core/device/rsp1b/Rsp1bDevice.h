// The RSP1B driver (hardware version 6): the ZUD driver template over the
// RSP1B protocol.
#pragma once

#include "core/device/common/CommonRspDevice.h"
#include "core/device/rsp1b/Rsp1bProtocol.h"

namespace zovizid::device {

class Rsp1bDevice final : public common::CommonRspDevice<rsp1b::Protocol> {
public:
    static constexpr uint8_t kHwVersion = 6;
    // Touches no hardware: everything USB waits for init.
    explicit Rsp1bDevice(const DeviceDeps& deps);
    ~Rsp1bDevice() override;
};

}  // namespace zovizid::device
