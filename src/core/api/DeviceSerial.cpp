/*
 * Turns the fixed-width serial field into text, reading no further than the field even when it
 * holds no NUL.
 */
#include "core/api/DeviceSerial.h"

#include <cstring>

namespace zovizid {

std::string serialOf(const zovizid_api_DeviceT& device) {
    return std::string(device.SerNo, strnlen(device.SerNo, sizeof device.SerNo));
}

}  // namespace zovizid
