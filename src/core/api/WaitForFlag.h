// Polling wait for a byte that another thread sets.
#pragma once

#include <cstdint>

namespace zovizid {

// Returns the flag's value once it is not zero, looking every 10 ms. Waits
// without limit; the writer must store the byte atomically.
uint8_t waitForFlag(const uint8_t* flag);

}  // namespace zovizid
