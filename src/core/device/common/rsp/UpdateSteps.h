// A ZUD protocol's update as data: one row per reason bit, run in table
// order, each naming what it does, the step a failure is logged under and
// whether the gain is programmed again once the rows are done. Every model
// of the family keeps one such table; what differs between models is rows.
#pragma once

#include <cstdint>
#include <span>

namespace zovizid::device::common::rsp {

// How the driver's log line shows a failed step.
enum class FailureLine : uint8_t {
    kWithResult,  // "Tuner%d: <step> err=<result>"
    kFailed,      // "Tuner%d: <step> failed"
    kStepOnly,    // "Tuner%d: <step>"
};

// The step an update failed in; a null step: none failed, or the failure
// has no step of its own.
struct StepFailure {
    const char* step = nullptr;
    FailureLine line = FailureLine::kWithResult;
};

inline constexpr StepFailure kGainProgrammingFailed{"gain programming", FailureLine::kFailed};

// One pass of an update through a table.
struct UpdatePass {
    uint32_t reason = 0;  // the bits to act on; a row may add bits for the rows after it
    uint32_t ext1 = 0;    // the extension word's bits to act on
    uint32_t tuner = 0;   // the update's tuner mask
    bool finished = false;  // a row ended the update: no further rows, no gain after
    bool gainAfter = false;
    double previousFsHz = 0.0;  // the rate in force before the caller's record was read
};

template <typename ProtocolT>
struct UpdateStep {
    uint32_t reason;
    int32_t (*run)(ProtocolT& protocol, UpdatePass& pass);
    // The step's name when it fails without naming a sub-step itself.
    StepFailure failure;
    bool gainAfter;
    // Null: every hardware version of the protocol acts on the bit.
    bool (*appliesTo)(const ProtocolT& protocol) = nullptr;
    // Bits of the extension word the row acts on (its reason bits then 0).
    uint32_t ext1 = 0;
};

// The bits the rows that apply to this protocol act on; the others belong to
// other models and are dropped before the rows run, so another model's switch
// bit never writes this receiver's hardware.
template <typename ProtocolT>
bool stepApplies(const ProtocolT& protocol, const UpdateStep<ProtocolT>& row) {
    return row.appliesTo == nullptr || row.appliesTo(protocol);
}

template <typename ProtocolT>
uint32_t reasonsActedOn(const ProtocolT& protocol, std::span<const UpdateStep<ProtocolT>> table) {
    uint32_t bits = 0;
    for (const UpdateStep<ProtocolT>& row : table) {
        if (stepApplies(protocol, row)) bits |= row.reason;
    }
    return bits;
}

template <typename ProtocolT>
uint32_t ext1ActedOn(const ProtocolT& protocol, std::span<const UpdateStep<ProtocolT>> table) {
    uint32_t bits = 0;
    for (const UpdateStep<ProtocolT>& row : table) {
        if (stepApplies(protocol, row)) bits |= row.ext1;
    }
    return bits;
}

// Runs the rows that apply and whose bit the pass holds, in table order. The first failure
// ends the pass with its result; failed then names the sub-step the row set,
// or else the row's own step.
template <typename ProtocolT>
int32_t runUpdateSteps(ProtocolT& protocol, std::span<const UpdateStep<ProtocolT>> table, UpdatePass& pass,
                       StepFailure& failed) {
    for (const UpdateStep<ProtocolT>& row : table) {
        if (((pass.reason & row.reason) == 0 && (pass.ext1 & row.ext1) == 0) || !stepApplies(protocol, row)) {
            continue;
        }
        const int32_t rc = row.run(protocol, pass);
        if (rc != 0) {
            if (failed.step == nullptr) failed = row.failure;
            return rc;
        }
        if (pass.finished) return 0;
        pass.gainAfter = pass.gainAfter || row.gainAfter;
    }
    return 0;
}

}  // namespace zovizid::device::common::rsp
