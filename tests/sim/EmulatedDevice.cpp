/*
 * Copies a plain device's serial text into the caller's buffer, cut to fit and zero-terminated,
 * refusing other string indexes.
 */
#include "sim/EmulatedDevice.h"

#include <algorithm>

namespace vs_sim {

int PlainDevice::stringDescriptor(uint8_t index, uint8_t* buffer, int length) {
    if (index == 0 || index != serialIndex_ || length <= 0) return -9;
    const int n = std::min<int>(static_cast<int>(serial_.size()), length - 1);
    std::copy_n(serial_.data(), n, buffer);
    buffer[n] = 0;
    return n;
}

}  // namespace vs_sim
