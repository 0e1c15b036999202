// The HF+'s receive ring between its bulk completions (USB event thread)
// and its stream thread: the common ring holding whole transfers of
// kTransferBytes only. A shorter completion, or one that does not fit, is
// dropped whole, so every block the stream thread takes is one transfer's
// samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device/common/ByteRing.h"

namespace zovizid::device::airspyhf {

class TransferRing final : public common::ByteRing {
public:
    static constexpr size_t kTransferBytes = 16'384;

    explicit TransferRing(size_t capacityBytes)
        : ByteRing(capacityBytes, kTransferBytes, common::RingRule::OneUnitExactly) {}

    // Waits until a whole transfer is there, the deadline passes or
    // stopWaiting() turns true; then takes it into dst (kTransferBytes) with
    // its generation. False without a block.
    template <typename StopPredicate>
    bool take(uint8_t* dst, Clock::time_point deadline, uint32_t* generation, StopPredicate stopWaiting) {
        return ByteRing::take(dst, kTransferBytes, deadline, generation, stopWaiting);
    }
};

}  // namespace zovizid::device::airspyhf
