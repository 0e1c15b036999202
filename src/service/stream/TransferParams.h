#pragma once

#include <cstddef>
#include <cstdint>

namespace zovizid::service::stream {

// How the stream is moved for one alternate setting of the streaming
// interface (the "kind" the driver chose for its sample rate).
struct TransferParams {
    uint32_t kind;
    uint8_t bulk;
    uint32_t isoPackets;     // per transfer
    uint32_t isoPacketSize;  // bytes
    uint32_t transferSize;   // bytes
    uint32_t timeoutMs;
};

TransferParams transferParams(uint32_t kind);

// Where whole packets begin in the first bulk transfer after a loss: 0 or 512
// bytes in, told by whether the packet sample numbers at 40, 41 and 42
// packets (or half a packet later) step evenly.
size_t bulkAlignment(const uint8_t* data, size_t length);

}  // namespace zovizid::service::stream
