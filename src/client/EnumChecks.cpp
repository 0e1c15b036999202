/*
 * Tests a caller's raw 32-bit value against a type's bit mask, and logs and records a refusal.
 */
#include "client/EnumChecks.h"

#include <cstring>

#include "client/ClientState.h"
#include "client/LogForwarding.h"

namespace zovizid::client {

int32_t enumBits(const void* where) {
    int32_t value = 0;
    std::memcpy(&value, where, sizeof value);
    return value;
}

bool isNamedValue(const EnumType& type, int32_t value) {
    // The range is tested first because shifting by a negative count or by 32 is undefined. With
    // the mask 0b1111, 3 passes and 4 does not.
    return value >= 0 && value < 32 && ((type.named >> value) & 1u) != 0;
}

bool checkEnum(const char* function, const char* field, const void* where, const EnumType& type) {
    const int32_t value = enumBits(where);
    if (isNamedValue(type, value)) return true;
    log(3, function, "%s %d is not a %s", field, static_cast<int>(value), type.name);
    recordApiError(__FILE__, function, __LINE__, "%s %d is not a %s", field, static_cast<int>(value),
                   type.name);
    return false;
}

}  // namespace zovizid::client
