/*
 * Settles the listing's mode by the tuner and checks that tuner and mode go together.
 */
#include "core/api/RspDuoSelection.h"

namespace zovizid {

namespace {
constexpr uint32_t kSingle = 1, kDual = 2, kMaster = 4, kSlave = 8;
constexpr uint32_t kBothTuners = 3;
}  // namespace

uint32_t settledRspDuoMode(uint32_t tuner, uint32_t mode) {
    // Mode 7 becomes 2 with tuner 3 and 1 with tuner 1, while mode 4 with tuner 3 stays 4 and
    // fails the fit check.
    if (mode != kListedRspDuoModes) return mode;
    return tuner == kBothTuners ? kDual : kSingle;
}

bool rspDuoTunerFitsMode(uint32_t tuner, uint32_t mode) {
    switch (mode) {
        case kDual: return tuner == kBothTuners;
        case kSingle:
        case kMaster:
        case kSlave: return tuner == 1 || tuner == 2;
        default: return true;
    }
}

}  // namespace zovizid
