// Behaviours every vendor-request board driver shares, checked through its
// VendorDriverRig: each driver's tests call them with their own rig.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/device/VendorRig.h"

namespace zovizid::device::test {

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
    EXPECT_EQ(rig->device->uninit(), zovizid_api_Success);
    EXPECT_EQ(rig->log.count("transfers still in flight"), 1);
    rig->stopStreaming();
    rig->device.reset();
    // The late completions land after the driver is gone.
    rig->board.bus.releaseHeld();
    ASSERT_TRUE(rig->board.bus.waitSettled(std::chrono::seconds(10)));
    ASSERT_TRUE(eventually([] { return common::releaseFinishedTransferRuns() == 0; }));
}

}  // namespace zovizid::device::test
