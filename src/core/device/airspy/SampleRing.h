// The Airspy's receive ring between its bulk completions (USB event thread)
// and its stream thread: the common ring under its whole-completion rule (a
// completion's whole sample groups, or nothing when they do not fit), with
// the settings of the run kept beside the generation. A restart empties the
// ring, advances the generation and records the settings of the new run, so
// the stream thread can tell that its chain is stale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device/airspy/SampleUnpack.h"
#include "core/device/common/ByteRing.h"

namespace zovizid::device::airspy {

// The settings of one run of the stream.
struct RateRecord {
    uint32_t deviceFsHz = 0;
    double wantedFsHz = 0.0;
    bool packing = false;
    bool resetStream = false;
};

class SampleRing final : public common::ByteRing {
public:
    explicit SampleRing(size_t capacityBytes)
        : ByteRing(capacityBytes, kPlainGroupBytes, common::RingRule::WholeCompletion) {}

    // Empties the ring, advances the generation, records the run's settings
    // (its groups cut the completions from now on) and wakes every waiter.
    void restart(const RateRecord& record) {
        ByteRing::restart(record.packing ? kPackedGroupBytes : kPlainGroupBytes, [&] { record_ = record; });
    }

    // The generation and the settings of the run.
    uint32_t snapshot(RateRecord* record) const {
        return ByteRing::generation([&] { *record = record_; });
    }
    using ByteRing::generation;

private:
    RateRecord record_;  // guarded by the ring's lock
};

}  // namespace zovizid::device::airspy
