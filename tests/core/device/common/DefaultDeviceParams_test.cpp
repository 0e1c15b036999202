/*
 * Checks what defaultDeviceParams writes into the device, tuner and internal blocks of a
 * ParamStore. Most tests first fill the store with a marker byte, so a field left unwritten cannot
 * pass for a zero default. They then compare single fields, raw bytes or whole stores. The cases
 * cover rate and IF selection, fixed tuner defaults, clearing of padding, and calls with blocks
 * missing.
 */
#include "core/device/common/DefaultDeviceParams.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/device/ParamStore.h"

namespace {

using zovizid::device::test::ParamStore;

// Blocks filled with a marker, so that every byte the defaults should clear
// shows. Filled in place: a copy need not keep the padding bytes.
void mark(ParamStore& store) {
    // Overwrites the whole object, so ParamStore must stay plain data; a member owning memory
    // would be destroyed by this. Marking has to come before the defaults are written.
    std::memset(static_cast<void*>(&store), 0xA5, sizeof store);
}

// One call and its expected result: mode, isSlave and askedHz go in, fsHz and ifKhz must come out.
// The slave flag is separate from the mode because the two can disagree.
struct RateCase {
    const char* what;
    zovizid_api_RspDuoModeT mode;
    bool isSlave;
    double askedHz;
    double fsHz;
    int32_t ifKhz;
};

TEST(DefaultDeviceParams, SampleRateAndIf) {
    // Without a duo mode or the slave flag the rate is 2 MHz with IF 0, whatever was asked. In the
    // duo cases 8 and 8.192 MHz are kept with IF 2048, and the other requests, 0, 2 and 10 MHz,
    // fall back to 6 MHz with IF 1620. Slave mode without its flag counts as a single tuner.
    const RateCase cases[] = {
        {"single tuner", zovizid_api_RspDuoMode_Unknown, false, 0.0, 2e6, 0},
        {"single tuner ignores the duo rate", zovizid_api_RspDuoMode_Single_Tuner, false, 8e6, 2e6, 0},
        {"dual tuner at 8.192 MHz", zovizid_api_RspDuoMode_Dual_Tuner, false, 8192000.0, 8192000.0, 2048},
        {"dual tuner at 8 MHz", zovizid_api_RspDuoMode_Dual_Tuner, false, 8e6, 8e6, 2048},
        {"master asked for 10 MHz", zovizid_api_RspDuoMode_Master, false, 10e6, 6e6, 1620},
        {"master asked for 2 MHz", zovizid_api_RspDuoMode_Master, false, 2e6, 6e6, 1620},
        {"slave side", zovizid_api_RspDuoMode_Slave, true, 8192000.0, 8192000.0, 2048},
        {"slave flag alone", zovizid_api_RspDuoMode_Unknown, true, 0.0, 6e6, 1620},
        {"slave mode without the flag", zovizid_api_RspDuoMode_Slave, false, 8e6, 2e6, 0},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.what);
        ParamStore store;
        mark(store);
        zovizid::device::defaultDeviceParams(store.blocks(), c.mode, c.isSlave, c.askedHz);
        EXPECT_EQ(c.fsHz, store.dev.fsFreq.fsHz);
        // Both tuners must get the IF, even where only one would be in use.
        EXPECT_EQ(c.ifKhz, store.rxA.tunerParams.ifType);
        EXPECT_EQ(c.ifKhz, store.rxB.tunerParams.ifType);
    }
}

TEST(DefaultDeviceParams, TunerDefaults) {
    ParamStore store;
    mark(store);
    zovizid::device::defaultDeviceParams(store.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
    // Only tuner A is read field by field; the byte comparison at the end carries the results over
    // to tuner B.
    const zovizid_api_RxChannelParamsT& a = store.rxA;
    EXPECT_EQ(200, a.tunerParams.bwType);
    EXPECT_EQ(1, a.tunerParams.loMode);
    EXPECT_EQ(50, a.tunerParams.gain.gRdB);
    EXPECT_EQ(0, a.tunerParams.gain.LNAstate);
    EXPECT_EQ(20, a.tunerParams.gain.minGr);
    EXPECT_EQ(200e6, a.tunerParams.rfFreq.rfHz);
    EXPECT_EQ(3, a.tunerParams.dcOffsetTuner.dcCal);
    EXPECT_EQ(1, a.tunerParams.dcOffsetTuner.trackTime);
    EXPECT_EQ(2048, a.tunerParams.dcOffsetTuner.refreshRateTime);
    EXPECT_EQ(1, a.ctrlParams.dcOffset.DCenable);
    EXPECT_EQ(1, a.ctrlParams.dcOffset.IQenable);
    EXPECT_EQ(0, a.ctrlParams.decimation.enable);
    EXPECT_EQ(1, a.ctrlParams.decimation.decimationFactor);
    EXPECT_EQ(2, a.ctrlParams.agc.enable);
    EXPECT_EQ(-60, a.ctrlParams.agc.setPoint_dBfs);
    EXPECT_EQ(0, a.ctrlParams.agc.attack_ms);
    EXPECT_EQ(5, a.rsp2TunerParams.antennaSel);
    EXPECT_EQ(3, a.rspDxTunerParams.hdrBw);
    EXPECT_EQ(0, a.rsp1aTunerParams.biasTEnable);
    EXPECT_EQ(0.0, store.dev.ppm);
    EXPECT_EQ(zovizid_api_ISOCH, store.dev.mode);
    EXPECT_EQ(0, store.dev.rsp1aParams.rfNotchEnable);
    // Tuner B is tuner A byte for byte, padding included.
    EXPECT_EQ(0, std::memcmp(&store.rxA, &store.rxB, sizeof(zovizid_api_RxChannelParamsT)));
}

// Every byte of the four blocks that the defaults do not set is zero,
// padding included: the blocks match defaults written over zeros.
TEST(DefaultDeviceParams, ClearsEveryByteOfTheBlocks) {
    ParamStore marked;
    mark(marked);
    zovizid::device::defaultDeviceParams(marked.blocks(), zovizid_api_RspDuoMode_Dual_Tuner, false, 8e6);
    for (uint8_t b : marked.internal) {
        EXPECT_EQ(0, b);
    }
    // Padding after fsFreq.reCal (offsets 18-23 of the device block).
    const auto* dev = reinterpret_cast<const unsigned char*>(&marked.dev);
    // Field comparisons cannot reach padding, so the device block is read as raw bytes.
    for (size_t n = 18; n < 24; ++n) {
        EXPECT_EQ(0, dev[n]) << n;
    }
    ParamStore clean;
    // The opposite starting fill: any byte the defaults leave alone stays 0xA5 in one store and 0
    // in the other.
    std::memset(static_cast<void*>(&clean), 0, sizeof clean);
    zovizid::device::defaultDeviceParams(clean.blocks(), zovizid_api_RspDuoMode_Dual_Tuner, false, 8e6);
    // Compares the whole store, so it also relies on ParamStore having no bytes outside the blocks
    // that the defaults cover.
    EXPECT_EQ(0, std::memcmp(&marked, &clean, sizeof clean));
}

TEST(DefaultDeviceParams, MissingBlocksAreIgnored) {
    // All pointers are null here, and the call must simply return.
    zovizid::device::defaultDeviceParams({}, zovizid_api_RspDuoMode_Master, false, 8e6);
    ParamStore marked;
    mark(marked);
    zovizid::device::ParamBlocks partial = marked.blocks();
    // One missing block is enough to stop the call: the three that are present must be neither
    // cleared nor given defaults.
    partial.internal = nullptr;
    zovizid::device::defaultDeviceParams(partial, zovizid_api_RspDuoMode_Master, false, 8e6);
    // A second marked store is the reference for nothing having been written.
    ParamStore untouched;
    mark(untouched);
    EXPECT_EQ(0, std::memcmp(&marked, &untouched, sizeof marked));
}

}  // namespace
