#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device/common/StreamTransport.h"
#include "service/stream/StreamTransport.h"

namespace zovizid::service::stream {

// What a ZUD driver reads its stream through: whole 1024-byte packets out
// of the engine's receive ring.
class alignas(64) UsbStreamAdapter final : public device::StreamTransport {
public:
    UsbStreamAdapter(platform::UsbDevice* usb, stream::StreamTransport::Callbacks callbacks);
    ~UsbStreamAdapter() override;

    // kind: the streaming alternate setting; bulk for 3, isochronous otherwise.
    int start(uint8_t kind) override;
    int stop() override;
    void drain() override;
    int clearStale() override;
    int read(uint8_t* destination, size_t packets, unsigned timeoutMs) override;
    long queuedPackets() override;

    stream::StreamTransport& engine() { return engine_; }

private:
    stream::StreamTransport engine_;
};

}  // namespace zovizid::service::stream
