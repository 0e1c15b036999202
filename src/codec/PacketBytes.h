// Byte-level encodings used inside codec packet headers.
#pragma once

#include <cstdint>

#include "codec/PacketBuffer.h"

namespace iqpush {

inline constexpr uint8_t kFlagProfileMask = 0x07;
inline constexpr uint8_t kFlagCount = 0x08;
inline constexpr uint8_t kFlagAllZero = 0x10;
inline constexpr uint8_t kFlagKey = 0x20;
inline constexpr uint8_t kFlagLevels = 0x40;
inline constexpr uint8_t kFlagRaw = 0x80;
inline constexpr uint8_t kMagic[4] = {0x50, 0x43, 0x4D, 0x34};  // "PCM4"

// Unsigned LEB128, least significant group first.
void appendVarint(PacketBuffer& out, uint64_t v);
inline uint64_t zigzag64(int64_t d) {
    return (static_cast<uint64_t>(d) << 1) ^ static_cast<uint64_t>(d >> 63);
}
void appendLe16(PacketBuffer& out, uint16_t v);
void appendLe32(PacketBuffer& out, uint32_t v);
void appendLe64(PacketBuffer& out, uint64_t v);

// A level in dB as the int16 of the header, in 0.01 dB; -32768 is unknown.
int16_t levelToCentiDb(float levelDb);

}  // namespace iqpush
