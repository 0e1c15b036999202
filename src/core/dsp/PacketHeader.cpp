#include "core/dsp/PacketHeader.h"

#include "core/dsp/KernelReference.h"

namespace zovizid::dsp {

PacketHeader PacketHeader::decode(const std::uint8_t* packet) {
    const std::uint64_t low = static_cast<std::uint64_t>(packet[0]) |
                              (static_cast<std::uint64_t>(packet[1]) << 8) |
                              (static_cast<std::uint64_t>(packet[2]) << 16) |
                              (static_cast<std::uint64_t>(packet[3]) << 24);
    const std::uint32_t word = static_cast<std::uint32_t>(packet[4]) |
                               (static_cast<std::uint32_t>(packet[5]) << 8);
    PacketHeader h;
    // The low ten bits of word extend the 32-bit count to 42 bits. With word 0xA001 they add 2^32,
    // and the toggles below read gain 1, rf 0 and fs 1.
    h.sampleNumber = low | (static_cast<std::uint64_t>(word & 0x3FFu) << 32);
    h.gainToggle = static_cast<std::uint8_t>((word >> 13) & 1u);
    h.rfToggle = static_cast<std::uint8_t>((word >> 14) & 1u);
    h.fsToggle = static_cast<std::uint8_t>((word >> 15) & 1u);
    return h;
}

std::uint32_t samplesPerPacket(std::uint32_t format) {
    // Formats 0 and 1 fill the 1008-byte payload exactly: 252 * 4 and 336 * 3.
    static constexpr std::uint32_t kCounts[kPacketFormats] = {252, 336, 384, 504, 504};
    return format < kPacketFormats ? kCounts[format] : 0;
}

bool packetFormat(std::int32_t samplesPerPacket, bool eightBit, std::uint8_t& format) {
    switch (samplesPerPacket) {
        case 252: format = 0; return true;
        case 336: format = 1; return true;
        case 384: format = 2; return true;
        case 504: format = eightBit ? 3 : 4; return true;
        default: return false;
    }
}

void unpackPacket(std::uint32_t format, const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    const std::uint8_t* payload = packet + kPacketHeaderBytes;
    switch (format) {
        case 0: ref::unpackWords16(payload, 0, 252, i, q); break;
        case 1: ref::unpackPacked12(payload, 0, 336, i, q); break;
        case 2:
            // A group stands for four pairs: 96 * 4 = 384.
            for (std::uint32_t group = 0; group < 96; ++group) {
                ref::unpackPacked10Group(payload, group, i, q);
            }
            break;
        case 3: ref::unpackBytes8(payload, 0, 504, i, q); break;
        case 4: ref::unpackReal16(payload, 0, 504, i); break;
        default: break;
    }
}

}  // namespace zovizid::dsp
