// Behaviours every vendor-request board driver shares, checked through its
// VendorDriverRig: each driver's tests call them with their own rig.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "core/device/VendorRig.h"
#include "support/HangGuard.h"

namespace zovizid::device::test {

// One row of a driver's rate-choice table, on a fresh rig: init at fsHz
// returns `result`. A refused rate is named in one log line, made from
// refusalFormat with the rate; an accepted one runs the board at deviceHz,
// and the blocks of `block` samples are numbered from 0, the first one
// alone carrying the reset flag, and the status reports both rates. Returns
// whether the rate was accepted, so that the model's own checks can follow.
template <typename Model>
bool checkRateChoice(VendorDriverRig<Model>& rig, double fsHz, zovizid_api_ErrT result, uint32_t deviceHz,
                     uint32_t block, const char* refusalFormat) {
    rig.params.dev.fsFreq.fsHz = fsHz;
    rig.startStreaming();
    const zovizid_api_ErrT r = rig.device->init();
    if (r != result) {
        ADD_FAILURE() << "init at " << fsHz << " Hz returned " << r << ", not " << result;
        return false;
    }
    if (r != zovizid_api_Success) {
        char line[160];
        std::snprintf(line, sizeof line, refusalFormat, fsHz);
        EXPECT_EQ(rig.log.count(line), 1) << fsHz;
        return false;
    }
    EXPECT_EQ(rig.hw().sampleRateHz(), deviceHz) << fsHz;
    if (!rig.sink.waitFor(2)) {
        ADD_FAILURE() << "no blocks at " << fsHz << " Hz";
        return false;
    }
    const auto blocks = rig.sink.blocks();
    EXPECT_EQ(blocks[0].params.numSamples, block) << fsHz;
    EXPECT_EQ(blocks[0].params.firstSampleNum, 0u) << fsHz;
    EXPECT_EQ(blocks[0].reset, 1) << fsHz;
    EXPECT_EQ(blocks[1].params.firstSampleNum, block) << fsHz;
    EXPECT_EQ(blocks[1].reset, 0) << fsHz;
    const auto s = rig.device->statusSnapshot();
    EXPECT_EQ(s.fsHz, fsHz);
    EXPECT_EQ(s.deviceFsHz, deviceHz) << fsHz;
    return true;
}

// The bias-T follows its parameter at init and on update, close turns it
// off, and a closed device refuses init.
template <typename Model>
void checkBiasTeeFollowsTheParameterAndCloseTurnsItOff() {
    VendorDriverRig<Model> rig;
    rig.tunerA().rsp1aTunerParams.biasTEnable = 1;
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    EXPECT_TRUE(rig.hw().biasTee());
    rig.tunerA().rsp1aTunerParams.biasTEnable = 0;
    ASSERT_EQ(rig.device->update(1, zovizid_api_Update_Rsp1a_BiasTControl, 0), zovizid_api_Success);
    EXPECT_FALSE(rig.hw().biasTee());
    rig.tunerA().rsp1aTunerParams.biasTEnable = 1;
    ASSERT_EQ(rig.device->update(1, zovizid_api_Update_Rsp1a_BiasTControl, 0), zovizid_api_Success);
    rig.device->close();
    EXPECT_FALSE(rig.hw().biasTee());
    EXPECT_EQ(rig.device->init(), zovizid_api_HwError) << "closed";
}

// Transfers whose cancellation never completes are left behind by uninit
// (and logged), and their late completions, after the driver is gone, touch
// nothing of it.
template <typename Model>
void checkATransferThatNeverCompletesIsAbandonedSafely() {
    auto rig = std::make_unique<VendorDriverRig<Model>>();
    rig->startStreaming();
    ASSERT_EQ(rig->device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig->sink.waitFor(1));
    vs_sim::SimFaults faults;
    faults.holdCancelled = true;
    rig->hw().setFaults(faults);
    {
        vs_test::HangGuard guard("uninit did not return while its cancelled transfers never completed");
        EXPECT_EQ(rig->device->uninit(), zovizid_api_Success);
    }
    EXPECT_EQ(rig->log.count("transfers still in flight"), 1);
    rig->stopStreaming();
    rig->device.reset();
    // The late completions land after the driver is gone.
    rig->board.bus.releaseHeld();
    ASSERT_TRUE(rig->board.bus.waitSettled(std::chrono::seconds(10)));
    ASSERT_TRUE(eventually([] { return common::releaseFinishedTransferRuns() == 0; }));
}

}  // namespace zovizid::device::test
