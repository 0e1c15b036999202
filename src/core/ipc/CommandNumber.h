// The number that a command carries in its region, global or per device.
// The client writes the number of each command it sends into four bytes of
// the region that no command's fields use; the service, after it has
// answered, writes the number back with kCommandAnswered set. An answer is
// thus matched to its command, not taken from whatever the answer semaphore
// held: a late answer to a command that timed out names that command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zovizid::ipc {

constexpr uint32_t kCommandAnswered = 0x80000000u;

// The next command's number: 1 to 0x7FFFFFFF, so that the answered bit never
// hides in it (0 names no command).
constexpr uint32_t commandNumberAfter(uint32_t number) {
    return number % (kCommandAnswered - 1) + 1;
}

// The number at `offset` in a region.
inline uint32_t loadCommandNumber(const void* region, size_t offset) {
    uint32_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(region) + offset, sizeof value);
    return value;
}

inline void storeCommandNumber(void* region, size_t offset, uint32_t value) {
    std::memcpy(static_cast<unsigned char*>(region) + offset, &value, sizeof value);
}

}  // namespace zovizid::ipc
