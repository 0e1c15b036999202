// Copies of a tuner record that the stream thread may be using.
#include "core/api/TunerRecord.h"

#include <cstddef>
#include <cstring>

namespace zovizid {
namespace {

using Record = zovizid_api_RxChannelParamsT;

// The bytes the stream thread never touches, as spans of the record; the
// gain fields, the AGC mode and the ADS-B mode lie between them.
struct Span {
    size_t begin;
    size_t end;
};
// The gaps between these spans must be exactly the fields that go through loadShared and
// storeShared below. A field moved to the stream thread's side needs its gap here and its own
// atomic copy in both record functions.
constexpr Span kCallerOnly[] = {
    {0, offsetof(Record, tunerParams.gain.gRdB)},
    {offsetof(Record, tunerParams.gain.syncUpdate) + 1, offsetof(Record, tunerParams.gain.minGr)},  // padding
    {offsetof(Record, tunerParams.gain) + sizeof(zovizid_api_GainT), offsetof(Record, ctrlParams.agc.enable)},
    {offsetof(Record, ctrlParams.agc.setPoint_dBfs), offsetof(Record, ctrlParams.adsbMode)},
    {offsetof(Record, rsp1aTunerParams), sizeof(Record)},
};
// The gain values end the gain record, so no tail padding lies between the last atomic field and
// the next span.
static_assert(offsetof(Record, tunerParams.gain.gainVals) + sizeof(zovizid_api_GainValuesT) ==
              offsetof(Record, tunerParams.gain) + sizeof(zovizid_api_GainT));
// The AGC mode fills its gap completely: the next span starts at the byte after it.
static_assert(offsetof(Record, ctrlParams.agc.enable) + sizeof(int32_t) ==
              offsetof(Record, ctrlParams.agc.setPoint_dBfs));
static_assert(offsetof(Record, ctrlParams.adsbMode) + sizeof(int32_t) == offsetof(Record, rsp1aTunerParams));

// Serves both directions, since offsets are the same in source and destination. The two records
// must not overlap, as memcpy requires.
void copySpans(void* to, const void* from) {
    for (const Span& s : kCallerOnly) {
        std::memcpy(static_cast<unsigned char*>(to) + s.begin, static_cast<const unsigned char*>(from) + s.begin,
                    s.end - s.begin);
    }
}

// Field by field, because assigning the whole struct would be a plain write to memory the stream
// thread may be using.
void storeGain(zovizid_api_GainT& gain, const zovizid_api_GainT& value) {
    storeShared(gain.gRdB, value.gRdB);
    storeShared(gain.LNAstate, value.LNAstate);
    storeShared(gain.syncUpdate, value.syncUpdate);
    storeShared(gain.minGr, value.minGr);
    storeShared(gain.gainVals.curr, value.gainVals.curr);
    storeShared(gain.gainVals.max, value.gainVals.max);
    storeShared(gain.gainVals.min, value.gainVals.min);
}

}  // namespace

// Each field is whole, but the set is no snapshot: a write in between can pair an old gRdB with a
// new LNAstate.
zovizid_api_GainT loadGain(const zovizid_api_GainT& gain) {
    zovizid_api_GainT out{};
    out.gRdB = loadShared(gain.gRdB);
    out.LNAstate = loadShared(gain.LNAstate);
    out.syncUpdate = loadShared(gain.syncUpdate);
    out.minGr = loadShared(gain.minGr);
    out.gainVals.curr = loadShared(gain.gainVals.curr);
    out.gainVals.max = loadShared(gain.gainVals.max);
    out.gainVals.min = loadShared(gain.gainVals.min);
    return out;
}

zovizid_api_RxChannelParamsT loadTunerRecord(const zovizid_api_RxChannelParamsT& record) {
    Record out{};
    out.tunerParams.gain = loadGain(record.tunerParams.gain);
    copySpans(&out, &record);  // after the gain, whose copy does not keep its padding
    out.ctrlParams.agc.enable = loadShared(record.ctrlParams.agc.enable);
    out.ctrlParams.adsbMode = loadShared(record.ctrlParams.adsbMode);
    return out;
}

void storeTunerRecord(zovizid_api_RxChannelParamsT& record, const zovizid_api_RxChannelParamsT& value) {
    // The plain copy leaves out the shared fields, which the atomic stores below then fill one at
    // a time; a reader may see some of them new and others still old.
    copySpans(&record, &value);
    storeGain(record.tunerParams.gain, value.tunerParams.gain);
    storeShared(record.ctrlParams.agc.enable, value.ctrlParams.agc.enable);
    storeShared(record.ctrlParams.adsbMode, value.ctrlParams.adsbMode);
}

}  // namespace zovizid
