/*
 * The acquire load lets the caller see what the writer stored before releasing the flag.
 */
#include "core/api/WaitForFlag.h"

#include "core/platform/Clock.h"

namespace zovizid {

uint8_t waitForFlag(const uint8_t* flag) {
    for (;;) {
        uint8_t value = __atomic_load_n(flag, __ATOMIC_ACQUIRE);
        if (value != 0) {
            return value;
        }
        platform::sleepMs(10);
    }
}

}  // namespace zovizid
