// The attach of a model with one hardware version (RSP1B, RSP2): the model's
// protocol starts from a fresh state, bound to its records and Io under its
// own source-file name, whatever version code the driver template passes.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/ZudProtocol.h"

namespace zovizid::device::common::rsp {

template <class Model>
class OneVersionProtocol : public ZudProtocol {
public:
    void attach(zovizid_api_DevParamsT* devParams, zovizid_api_RxChannelParamsT* rxParams,
                uint8_t* internalParams, Io* io) {
        static_cast<Model&>(*this) = Model{};
        attachCore(Model::kSourceFile, devParams, rxParams, internalParams, io);
    }
    // The driver template's attach.
    void attachFor(uint8_t /*hwVersionCode*/, zovizid_api_DevParamsT* devParams,
                   zovizid_api_RxChannelParamsT* rxParams, uint8_t* internalParams, Io* io) {
        attach(devParams, rxParams, internalParams, io);
    }
};

}  // namespace zovizid::device::common::rsp
