// The service device without threads: its channels, the RSPduo slave side's
// command handling and its event routing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/device/rsp1a/Rsp1aDevice.h"
#include "core/ipc/ObjectNames.h"
#include "core/ipc/RingSlots.h"
#include "core/platform/web_shm/WebShm.h"
#include "support/CaptureSink.h"
#include "service/ServiceDevice.h"

namespace {

using namespace zovizid;
using service::DeviceSetup;
using service::ServiceDevice;
namespace shm = platform::web_shm;

DeviceSetup setupFor(uint32_t index, uint8_t hwVer, zovizid_api_RspDuoModeT mode, platform::LogSink* sink) {
    DeviceSetup setup;
    setup.index = index;
    setup.hwVer = hwVer;
    setup.rspDuoMode = mode;
    setup.rspDuoSampleFreq = 8e6;
    setup.logSink = sink;
    setup.runThreads = 0;
    return setup;
}

TEST(ServiceDeviceTest, SingleTunerReceiverHasOnlyAMasterSide) {
    ServiceDevice device(setupFor(60, ZOVIZID_API_RSP1A_ID, zovizid_api_RspDuoMode_Unknown, nullptr));
    ASSERT_TRUE(device.createChannels());
    EXPECT_EQ(device.slave(), nullptr);
    EXPECT_FALSE(shm::exists(ipc::channelObjectName(device.baseName(), true, ipc::Channel::Cmd, ipc::ObjectKind::Map)));
    ASSERT_NE(device.master().cmdMap(), nullptr);
    EXPECT_GT(device.master().cmdMap()->rxChannelA.tunerParams.rfFreq.rfHz, 0.0);  // defaults written
    device.finishSetup(zovizid_api_Tuner_A);
    EXPECT_EQ(device.routeTuner(), 0u);
    device.teardown();
    device.teardown();  // once only
    EXPECT_EQ(device.master().cmdMap(), nullptr);
}

// The driver reads its blocks in the master's command region, and its
// stream tracks DC the way the service was set up to.
TEST(ServiceDeviceTest, DriverGetsTheRegionsBlocksAndTheDcTrackingSetting) {
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "block DC tracking" : "per-sample DC tracking");
        DeviceSetup setup = setupFor(63, ZOVIZID_API_RSP1A_ID, zovizid_api_RspDuoMode_Unknown, nullptr);
        setup.blockDcTracking = block;
        ServiceDevice device(setup);
        ASSERT_TRUE(device.createChannels());
        device.finishSetup(zovizid_api_Tuner_A);
        auto* driver = dynamic_cast<device::Rsp1aDevice*>(device.driver());
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->withStream([](const dsp::StreamProcessor& p) { return p.dc.blockTracking; }),
                  block);
        ipc::CmdMap* map = device.master().cmdMap();
        EXPECT_EQ(driver->withProtocol([](const device::rsp1a::Protocol& p) { return p.devParams; }),
                  &map->devParams);
        EXPECT_EQ(driver->withProtocol([](const device::rsp1a::Protocol& p) { return p.rxParams; }),
                  &map->rxChannelA);
        device.teardown();
    }
}

TEST(ServiceDeviceTest, RspDuoMasterRoutesTheOtherTunerToTheSlave) {
    struct Case {
        zovizid_api_TunerSelectT tuner;
        uint32_t route;
    };
    for (const Case c : {Case{zovizid_api_Tuner_A, 2}, Case{zovizid_api_Tuner_B, 1}}) {
        ServiceDevice device(setupFor(61, ZOVIZID_API_RSPDUO_ID, zovizid_api_RspDuoMode_Master, nullptr));
        ASSERT_TRUE(device.createChannels());
        device.finishSetup(c.tuner);
        EXPECT_EQ(device.routeTuner(), c.route);
        EXPECT_EQ(device.slaveTunerBit(), c.route);
    }
}

TEST(ServiceDeviceTest, SlaveCommandsFollowTheirColumn) {
    vs_test::CaptureSink sink;
    ServiceDevice device(setupFor(62, ZOVIZID_API_RSPDUO_ID, zovizid_api_RspDuoMode_Master, &sink));
    ASSERT_TRUE(device.createChannels());
    ASSERT_NE(device.slave(), nullptr);
    int error = 0;
    auto request = shm::Semaphore::open(
        ipc::channelObjectName(device.baseName(), true, ipc::Channel::Cmd, ipc::ObjectKind::Sem), &error);
    ASSERT_TRUE(request);
    ipc::CmdMap& map = *device.slave()->cmdMap();
    struct Case {
        uint32_t command;
        int32_t flags;
        uint32_t reason;
        uint32_t result;
    };
    const Case cases[] = {
        {ipc::kCmdInternalUpdate, 5, 0, 2},  // answered without the driver
        {ipc::kCmdInternalUpdate, 0, 0, 0},
        {ipc::kCmdUpdate, 0, 0x0001, 1},     // logged as invalid, still sent on; no driver here
        {99, 0, 0, 1},
        {ipc::kCmdLogLevel, 0, 0, 1},        // not a slave command
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        map.command = c.command;
        map.internalFlags = c.flags;
        map.reasonForUpdate = c.reason;
        ASSERT_EQ(request->post(1, nullptr), shm::kOk);
        EXPECT_TRUE(device.serveSlaveCommandOnce(100));
        EXPECT_EQ(map.result, c.result);
    }
    EXPECT_EQ(sink.count("Invalid slave reasonForUpdate 0x1"), 1);
    // The device's one error record is the master's; the slave's stays clean.
    EXPECT_STREQ(device.master().errorRecord().info.message, "Invalid slave command 7");
    EXPECT_EQ(device.slave()->errorRecord().timeStamp, 0u);
    map.command = ipc::kCmdCopyErrorRecord;
    ASSERT_EQ(request->post(1, nullptr), shm::kOk);
    EXPECT_TRUE(device.serveSlaveCommandOnce(100));
    EXPECT_STREQ(map.errorRecord.info.message, "Invalid slave command 7");

    map.rxChannelA.tunerParams.gain.gRdB = 77;
    device.detachSlave(false);  // the slave's block goes back to its defaults
    EXPECT_NE(map.rxChannelA.tunerParams.gain.gRdB, 77);
}

// A model without a driver still gets its stream thread, which has nothing
// to do until it is stopped: teardown ends it at once (it would wait forever
// otherwise).
TEST(ServiceDeviceLifecycle, TeardownEndsAStreamThreadWithoutADriver) {
    DeviceSetup setup = setupFor(63, 5, zovizid_api_RspDuoMode_Unknown, nullptr);
    setup.runThreads = 1;
    ServiceDevice device(setup);
    ASSERT_TRUE(device.createChannels());
    device.finishSetup(zovizid_api_Tuner_A);
    EXPECT_EQ(device.driver(), nullptr);
    EXPECT_EQ(device.phase(), ServiceDevice::Phase::Open);
    device.teardown();
    EXPECT_EQ(device.phase(), ServiceDevice::Phase::TornDown);
}

// The service core releases a device while the watchdog may be posting its
// removal to a client that takes no events: the release waits for that post
// to give up, and no removal is posted once the release has begun.
TEST(ServiceDeviceLifecycle, ReleaseWaitsForTheWatchdogsPostAndStopsFurtherOnes) {
    ServiceDevice device(setupFor(64, ZOVIZID_API_RSP1A_ID, zovizid_api_RspDuoMode_Unknown, nullptr));
    ASSERT_TRUE(device.createChannels());
    const zovizid_api_EventParamsT zero{};
    for (uint32_t k = 0; k < ipc::kRingSlots; ++k) device.master().onEvent(zovizid_api_GainChange, 1, &zero);
    std::atomic<int> posted{-1};
    std::thread watchdog([&] { posted = device.postRemovedOnce() ? 1 : 0; });
    device.release();
    watchdog.join();
    EXPECT_EQ(posted.load(), 0);
    EXPECT_EQ(device.phase(), ServiceDevice::Phase::TornDown);
    EXPECT_FALSE(device.postRemovedOnce());
}

// Found as a fault: two watchdog rounds at once (the service's own and a
// direct call) both saw the notice not yet posted and both posted it.
TEST(ServiceDeviceLifecycle, RemovalIsPostedOnceByRoundsAtOnce) {
    ServiceDevice device(setupFor(66, ZOVIZID_API_RSP1A_ID, zovizid_api_RspDuoMode_Unknown, nullptr));
    ASSERT_TRUE(device.createChannels());
    constexpr int kRounds = 4;
    std::atomic<int> posted{0};
    std::vector<std::thread> rounds;
    for (int k = 0; k < kRounds; ++k) {
        rounds.emplace_back([&] { posted += device.postRemovedOnce() ? 1 : 0; });
    }
    for (auto& round : rounds) round.join();
    EXPECT_EQ(posted.load(), 1);
    EXPECT_EQ(device.master().eventRing()->posted(), 1u);
}

}  // namespace
