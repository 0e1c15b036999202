// The planes a stream sink hands out for one block. The first four members
// match the sample pipeline's IqPlanes, so tuner A's part can be passed on.
#pragma once

#include <cstdint>

namespace zovizid::device {

struct StreamBuffers {
    int16_t* i = nullptr;  // tuner A
    int16_t* q = nullptr;
    uint64_t capacityI = 0;  // samples
    uint64_t capacityQ = 0;  // samples
    uint32_t slotIndex = 0;  // IQ ring slot the planes belong to
    int16_t* iB = nullptr;   // tuner B
    int16_t* qB = nullptr;
    uint64_t capacityIB = 0;
    uint64_t capacityQB = 0;
};

}  // namespace zovizid::device
