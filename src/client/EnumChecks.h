// Checks of the enum-typed values a caller hands the API. A C caller may put
// any 32-bit value in an enum field or argument; such a value must be refused
// at the entry point, before any code switches on it or shifts by it (for C++
// even loading it as the enum type is undefined). The value is therefore read
// as its bytes, never through the enum type.
#pragma once

#include <cstdint>

namespace zovizid::client {

// One enum type of the API: its name and the values it names.
struct EnumType {
    const char* name;
    uint32_t named;  // bit v set when v (0 to 31) is one of the type's values
};

inline constexpr EnumType kTunerSelectType{"zovizid_api_TunerSelectT", 0b1111};
inline constexpr EnumType kRspDuoModeType{"zovizid_api_RspDuoModeT",
                                          (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4) | (1u << 8)};
// A device record's mode may also hold the listing's "any of these" value, 7.
inline constexpr EnumType kListedRspDuoModeType{"zovizid_api_RspDuoModeT", kRspDuoModeType.named | (1u << 7)};
inline constexpr EnumType kTransferModeType{"zovizid_api_TransferModeT", 0b11};

// The 32-bit value stored at an enum-typed field or argument.
int32_t enumBits(const void* where);

bool isNamedValue(const EnumType& type, int32_t value);

// True when the value at `where` is one of the type's values; otherwise logs
// and records "<field> <value> is not a <type>" for the entry point `function`
// and returns false (the caller answers zovizid_api_InvalidParam).
bool checkEnum(const char* function, const char* field, const void* where, const EnumType& type);

}  // namespace zovizid::client
