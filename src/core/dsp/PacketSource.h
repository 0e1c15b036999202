// Where the stream processor takes its 1024-byte packets from.
#pragma once

#include <cstdint>

#include "core/dsp/PacketHeader.h"

namespace zovizid::dsp {

class PacketSource {
public:
    virtual ~PacketSource() = default;
    // The next packet, or null when the source has none for this slot.
    virtual const std::uint8_t* next() = 0;
};

// Packets lying back to back in memory.
class MemoryPacketSource final : public PacketSource {
public:
    MemoryPacketSource(const std::uint8_t* first, std::uint32_t packets) : base(first), count(packets) {}
    const std::uint8_t* next() override {
        if (index >= count) {
            return nullptr;
        }
        return base + static_cast<std::size_t>(kPacketBytes) * index++;
    }

    const std::uint8_t* base;
    std::uint32_t count;
    std::uint32_t index = 0;
};

}  // namespace zovizid::dsp
