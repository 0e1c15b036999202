// Behaviours every vendor-request board driver shares, checked through its
// VendorDriverRig: each driver's tests call them with their own rig.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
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

// Blocks made before an update took effect still come at the old size; the
// first block of `samples` after block `seen` is returned (none: a failure).
template <typename Rig>
Block firstBlockOfSize(Rig& rig, size_t seen, uint32_t samples) {
    for (size_t n = seen + 1; n <= seen + 200; ++n) {
        if (!rig.sink.waitFor(n)) break;
        const Block b = rig.sink.blocks()[n - 1];
        if (b.params.numSamples == samples) return b;
    }
    ADD_FAILURE() << "no block of " << samples << " samples";
    return Block{};
}

// The stream goes on while an update's later steps wait for the board: the
// first block at the new rate can come before the update returns, and must
// already say so (it once came unflagged and a later block took the flag),
// and no block made at the old rate meanwhile takes it. samples: the block
// size at fsHz, another than at the rig's first rate; hold makes the board
// hold a request the update makes after the new rate took effect, waitHeld
// waits until it is held and release lets it through.
template <typename Rig>
void checkTheFirstBlockAtANewRateIsFlagged(Rig& rig, double fsHz, uint32_t reasons, uint32_t samples,
                                           const std::function<void()>& hold, const std::function<void()>& waitHeld,
                                           const std::function<void()>& release) {
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(1));
    ASSERT_NE(rig.sink.blocks()[0].params.numSamples, samples);
    hold();
    rig.params.dev.fsFreq.fsHz = fsHz;
    const size_t seen = rig.sink.count();
    auto update = std::async(std::launch::async, [&] { return rig.device->update(1, reasons, 0); });
    {
        vs_test::HangGuard guard("the update's held request did not reach the board");
        waitHeld();
    }
    const Block first = firstBlockOfSize(rig, seen, samples);
    release();
    EXPECT_EQ(vs_test::getWithin(update, "the update did not return once the board answered"), zovizid_api_Success);
    EXPECT_EQ(first.params.fsChanged, 1) << "the first block at the new rate";
    ASSERT_TRUE(rig.sink.waitFor(rig.sink.count() + 1));
    const auto blocks = rig.sink.blocks();
    int flagged = 0;
    for (size_t n = seen; n < blocks.size(); ++n) flagged += blocks[n].params.fsChanged;
    EXPECT_EQ(flagged, 1) << "reported once";
}

// The same for a vendor-request board, holding heldRequest.
template <typename Model>
void checkTheFirstBlockAtANewRateIsFlaggedWhileTheUpdateGoesOn(double fsHz, uint32_t reasons, int heldRequest,
                                                               uint32_t samples) {
    VendorDriverRig<Model> rig;
    checkTheFirstBlockAtANewRateIsFlagged(
        rig, fsHz, reasons, samples,
        [&] {
            typename Model::Knobs held;
            held.holdControl = true;
            held.heldRequest = heldRequest;
            rig.hw().setKnobs(held);
        },
        [&] { rig.hw().waitHeldControls(1); }, [&] { rig.hw().releaseControl(); });
}

}  // namespace zovizid::device::test
