// The ZUD USB stream packet: 1024 bytes, a 16-byte header and a 1008-byte
// payload in one of five sample formats.
#pragma once

#include <cstdint>

namespace zovizid::dsp {

inline constexpr std::uint32_t kPacketBytes = 1024;
inline constexpr std::uint32_t kPacketHeaderBytes = 16;
inline constexpr std::uint32_t kPacketPayloadBytes = kPacketBytes - kPacketHeaderBytes;
inline constexpr std::uint32_t kPacketFormats = 5;
// The most samples any format carries in one packet (formats 3 and 4).
inline constexpr std::uint32_t kMaxSamplesPerPacket = 504;

// Payload formats, indexed by the format number the kernel sets use.
enum class PacketFormat : std::uint8_t {
    Words16 = 0,   // 252 I/Q pairs of 16-bit words
    Packed12 = 1,  // 336 I/Q pairs in 3 bytes each
    Packed10 = 2,  // 384 I/Q pairs, six blocks of 10-bit fields with group shifts
    Bytes8 = 3,    // 504 I/Q pairs of signed bytes
    Real16 = 4,    // 504 real 16-bit words, I plane only
};

struct PacketHeader {
    std::uint64_t sampleNumber = 0;  // 42 bits: the packet's first sample
    std::uint8_t gainToggle = 0;     // header bit 13 of the word at offset 4
    std::uint8_t rfToggle = 0;       // bit 14
    std::uint8_t fsToggle = 0;       // bit 15

    // Reads the first six bytes of a packet.
    static PacketHeader decode(const std::uint8_t* packet);
};

// Samples one packet of the format carries; 0 for an unknown format.
std::uint32_t samplesPerPacket(std::uint32_t format);

// The format for a count of samples per packet. 504 samples are format 3
// (bytes) when eightBit is set and format 4 (real words) when it is clear.
// An unknown count returns false and leaves format as it was.
bool packetFormat(std::int32_t samplesPerPacket, bool eightBit, std::uint8_t& format);

// Writes the payload's samples to elements 0 .. samplesPerPacket(format)-1 of
// the planes. Format 4 writes only the I plane; an unknown format writes nothing.
void unpackPacket(std::uint32_t format, const std::uint8_t* packet, std::int16_t* i, std::int16_t* q);

}  // namespace zovizid::dsp
