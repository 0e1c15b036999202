// The RSP2 driver (hardware version 2): the ZUD driver template over the
// RSP2 protocol.
#pragma once

#include "core/device/common/CommonRspDevice.h"
#include "core/device/rsp2/Rsp2Protocol.h"

namespace zovizid::device {

class Rsp2Device final : public common::CommonRspDevice<rsp2::Protocol> {
public:
    static constexpr uint8_t kHwVersion = 2;
    // Touches no hardware: everything USB waits for init.
    explicit Rsp2Device(const DeviceDeps& deps);
    ~Rsp2Device() override;
};

}  // namespace zovizid::device
