// The tuner's status word, read back at power-down and band changes, and
// the two set-up words made from it.
#pragma once

#include <cstdint>

namespace zovizid::device::common::rsp {

struct StatusFields {
    int32_t f0 = 0, f1 = 0, f2 = 0, f3 = 0, f4 = 0, f5 = 0;
};

void decodeStatusWord(StatusFields& out, uint32_t status);

void tunerInitWords(const StatusFields& fields, int32_t mode, int32_t& first, int32_t& second);

}  // namespace zovizid::device::common::rsp
