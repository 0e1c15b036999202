// A tuner's parameter record while its receiver streams. The record lives in
// the device's command region and is shared in place: the caller reads and
// rewrites it between calls, while the driver's stream thread reads the AGC's
// inputs from it and writes the gain it applies back into it. The fields the
// stream thread touches are read and written as single relaxed atomics by
// every side (std::atomic_ref), so none is ever torn and the record keeps the
// layout that callers and pages rely on; the other fields are the caller's
// between calls and are copied plainly.
#pragma once

#include <atomic>

#include "zovizid_api.h"

namespace zovizid {

template <typename T>
T loadShared(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
void storeShared(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// Writes value only while the field still holds expected: a value the
// caller stored in the meantime stays. True when the field holds value.
template <typename T>
bool replaceShared(T& field, T expected, T value) {
    if (expected == value) return loadShared(field) == value;
    return std::atomic_ref<T>(field).compare_exchange_strong(expected, value, std::memory_order_relaxed);
}

// The gain record, each field loaded on its own.
zovizid_api_GainT loadGain(const zovizid_api_GainT& gain);

// The whole record: the stream thread's fields through atomics, the rest
// copied.
zovizid_api_RxChannelParamsT loadTunerRecord(const zovizid_api_RxChannelParamsT& record);
void storeTunerRecord(zovizid_api_RxChannelParamsT& record, const zovizid_api_RxChannelParamsT& value);

}  // namespace zovizid
