// The service core's handlers and watchdog, called directly (no threads of
// its own) over the emulated bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "client/RunningService.h"
#include "core/device/ModelControls.h"
#include "support/CaptureSink.h"
#include "service/ServiceCore.h"
#include "service/ServiceDevice.h"
#include "sim/RtlDongle.h"
#include "sim/SimUsb.h"

namespace {

using namespace zovizid;
using service::ServiceCore;

class ServiceCoreTest : public ::testing::Test {
protected:
    ServiceCore& make(const std::string& firmwareSet = "") {
        service::ServiceConfig config;
        config.logSink = &sink;
        config.usb = &usb;
        config.runThreads = false;
        config.firmwareSet = firmwareSet;
        core = std::make_unique<ServiceCore>(std::move(config));
        return *core;
    }

    ipc::ComShMem listing(unsigned maxDevs) {
        ipc::ComShMem com{};
        com.command = ipc::kComGetDevices;
        com.list.maxDevs = maxDevs;
        com.result = static_cast<uint32_t>(core->onGetDevices(com));
        return com;
    }

    // io, when given, is used as it stands (and receives the reply).
    int select(const char* serial, uint8_t noHeartbeat, ipc::ComShMem* io = nullptr) {
        ipc::ComShMem local{};
        ipc::ComShMem& com = io != nullptr ? *io : local;
        com.command = ipc::kComSelect;
        std::snprintf(com.select.device.SerNo, sizeof com.select.device.SerNo, "%s", serial);
        com.select.device.tuner = zovizid_api_Tuner_A;
        com.select.noHeartbeat = noHeartbeat;
        return core->onSelectDevice(com);
    }

    bool selected(int slot) {
        std::lock_guard<std::recursive_mutex> lock(core->tableMutex());
        return core->enumerator().slot(slot).device != nullptr && core->enumerator().slot(slot).devAvail == 0;
    }

    vs_test::CaptureSink sink;
    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb{bus};
    std::unique_ptr<ServiceCore> core;
};

TEST_F(ServiceCoreTest, ListingGivesNoMoreThanAskedFor) {
    bus.plug("RSP1A", "1000AB0001", false, 1, 1);
    bus.plug("RSP1A", "1000AB0002", false, 1, 2);
    bus.plug("RSP1", "2000CD0003", false, 1, 3);
    make();
    struct Case {
        unsigned maxDevs;
        unsigned expected;
    };
    for (const Case c : {Case{2, 2}, Case{16, 3}, Case{0, 0}}) {
        SCOPED_TRACE(c.maxDevs);
        const ipc::ComShMem com = listing(c.maxDevs);
        EXPECT_EQ(com.result, 0u);
        EXPECT_EQ(com.list.numDevs, c.expected);
    }
}

TEST_F(ServiceCoreTest, SelectionRefusalsLeaveTheirErrorRecord) {
    bus.plug("RSP1A", "1000AB1234", false);
    ServiceCore& c = make();
    ASSERT_EQ(listing(16).list.numDevs, 1u);
    ipc::ComShMem com{};
    ASSERT_EQ(select("1000ab1234", 0, &com), 0);  // serial matched ignoring case
    EXPECT_STREQ(com.select.channelBase, "Glbl\\sdrSrvDv00");
    EXPECT_TRUE(selected(0));

    struct Case {
        const char* serial;
        const char* message;  // null: no record expected from this case
    };
    const Case cases[] = {{"1000AB1234", "Device 1000AB1234 already open"}, {"NOSUCH", nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.serial);
        std::memset(&c.channel().errorRecord(), 0, sizeof(ErrorRecord));
        ipc::ComShMem refused{};
        std::memset(refused.select.channelBase, 'x', sizeof refused.select.channelBase);
        EXPECT_EQ(select(k.serial, 0, &refused), 1);
        if (k.message != nullptr) {
            EXPECT_STREQ(c.channel().errorRecord().info.message, k.message);
        }
        EXPECT_EQ(refused.select.channelBase[0], 'x');  // written only on success
    }
    EXPECT_TRUE(selected(0));

    ipc::ComShMem release{};
    std::snprintf(release.select.device.SerNo, sizeof release.select.device.SerNo, "1000AB1234");
    EXPECT_EQ(c.onReleaseDevice(release), 0);
    EXPECT_FALSE(selected(0));
    EXPECT_EQ(select("1000AB1234", 0), 0);  // free again
}

// Found as a fault: a second client's listing saw the selected receiver as
// free, and selecting it opened it again: the slot's new device replaced the
// live one, which went on using the USB handle that the new open had closed.
TEST_F(ServiceCoreTest, AReceiverInUseIsNeitherListedNorOpenedAgain) {
    bus.plug("RSP1A", "1000AB1234", false);
    ServiceCore& c = make();
    ASSERT_EQ(listing(16).list.numDevs, 1u);
    ASSERT_EQ(select("1000AB1234", 0), 0);
    const void* liveDevice = nullptr;
    const void* liveHandle = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(c.tableMutex());
        liveDevice = c.enumerator().slot(0).device.get();
        liveHandle = c.enumerator().slot(0).usbDevice.get();
    }
    EXPECT_EQ(listing(16).list.numDevs, 0u);  // the second claim is refused as busy, as on hardware
    {
        // A back end whose claim test let the second claim through would mark
        // the slot free; the live device must win all the same.
        std::lock_guard<std::recursive_mutex> lock(c.tableMutex());
        c.enumerator().slot(0).devAvail = 1;
        EXPECT_EQ(c.enumerator().openDriver(0), 1);
    }
    EXPECT_EQ(select("1000AB1234", 0), 1);
    EXPECT_STREQ(c.channel().errorRecord().info.message, "Device 1000AB1234 already open");
    std::lock_guard<std::recursive_mutex> lock(c.tableMutex());
    EXPECT_EQ(c.enumerator().slot(0).device.get(), liveDevice);
    EXPECT_EQ(c.enumerator().slot(0).usbDevice.get(), liveHandle);
}

TEST_F(ServiceCoreTest, SilentClientIsReleasedAfterThreeRoundsUnlessBeatsWereDisabled) {
    bus.plug("RSP1A", "1000AB0001", false, 1, 1);
    bus.plug("RSP1A", "1000AB0002", false, 1, 2);
    ServiceCore& c = make();
    ASSERT_EQ(listing(16).list.numDevs, 2u);
    ASSERT_EQ(select("1000AB0001", 0), 0);
    ASSERT_EQ(select("1000AB0002", 1), 0);  // no heartbeats expected
    // Without threads nobody beats, so every round is a miss.
    for (int round = 1; round < ServiceCore::kMissedRoundsLimit; ++round) c.watchdogOnce();
    EXPECT_TRUE(selected(0));
    c.watchdogOnce();
    EXPECT_FALSE(selected(0));
    EXPECT_EQ(sink.count("DevIdx0: RELEASED"), 1);
    for (int round = 0; round < 5; ++round) c.watchdogOnce();
    EXPECT_TRUE(selected(1));
    EXPECT_EQ(select("1000AB0001", 0), 0);  // the released one can be selected again
}

// An RSPduo opened in master mode is listed again for its free tuner, as a
// slave row with the RSPduo rate and a handle naming the open device; no
// other mode, a master with both tuners taken or one whose master is gone.
TEST_F(ServiceCoreTest, AnRspDuoMasterIsListedForItsFreeTuner) {
    const struct {
        const char* what;
        zovizid_api_TunerSelectT tuner;
        zovizid_api_RspDuoModeT mode;
        bool slaveTaken, masterGone;
        int listedTuner;  // 0: no row
    } cases[] = {
        {"master on tuner 1", zovizid_api_Tuner_A, zovizid_api_RspDuoMode_Master, false, false, 2},
        {"master on tuner 2", zovizid_api_Tuner_B, zovizid_api_RspDuoMode_Master, false, false, 1},
        {"master with its slave", zovizid_api_Tuner_A, zovizid_api_RspDuoMode_Master, true, false, 0},
        {"master gone", zovizid_api_Tuner_A, zovizid_api_RspDuoMode_Master, false, true, 0},
        {"single tuner", zovizid_api_Tuner_A, zovizid_api_RspDuoMode_Single_Tuner, false, false, 0},
        {"dual tuner", zovizid_api_Tuner_Both, zovizid_api_RspDuoMode_Dual_Tuner, false, false, 0},
    };
    bus.plug("RSPduo", "7000AB0001", false);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ServiceCore& c = make();
        ASSERT_EQ(listing(16).list.numDevs, 1u);
        ipc::ComShMem com{};
        com.command = ipc::kComSelect;
        std::snprintf(com.select.device.SerNo, sizeof com.select.device.SerNo, "7000AB0001");
        com.select.device.hwVer = 3;
        com.select.device.tuner = k.tuner;
        com.select.device.rspDuoMode = k.mode;
        com.select.device.rspDuoSampleFreq = 8e6;
        ASSERT_EQ(c.onSelectDevice(com), 0);
        if (k.slaveTaken) {
            ipc::ComShMem slave = com;
            slave.select.device.tuner = zovizid_api_Tuner_B;
            slave.select.device.rspDuoMode = zovizid_api_RspDuoMode_Slave;
            ASSERT_EQ(c.onSelectDevice(slave), 0);
        }
        const void* open = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(c.tableMutex());
            c.enumerator().slot(0).masterGone = k.masterGone ? 1 : 0;
            open = c.enumerator().slot(0).device.get();
        }
        const ipc::ComShMem listed = listing(16);
        ASSERT_EQ(listed.result, 0u);
        if (k.listedTuner == 0) {
            EXPECT_EQ(listed.list.numDevs, 0u);
            continue;
        }
        ASSERT_EQ(listed.list.numDevs, 1u);
        const zovizid_api_DeviceT& row = listed.list.devices[0];
        EXPECT_STREQ(row.SerNo, "7000AB0001");
        EXPECT_EQ(row.hwVer, 3);
        EXPECT_EQ(row.valid, 1);
        EXPECT_EQ(row.rspDuoMode, zovizid_api_RspDuoMode_Slave);
        EXPECT_EQ(static_cast<int>(row.tuner), k.listedTuner);
        EXPECT_EQ(row.rspDuoSampleFreq, 8e6);
        EXPECT_EQ(row.dev, open);
        EXPECT_NE(row.dev, nullptr);
    }
}

TEST_F(ServiceCoreTest, LifecycleEdges) {
    ServiceCore& c = make("not a set!");
    EXPECT_EQ(sink.count("device control"), 1);  // at construction, whatever the threshold
    EXPECT_EQ(c.run({}), 1);                      // never started
    ASSERT_TRUE(c.start());
    EXPECT_FALSE(c.requestStop());
    EXPECT_EQ(c.run({}), 0);
    EXPECT_TRUE(c.requestStop());
    core.reset();  // no second shutdown
    EXPECT_EQ(sink.count("service worker thread: Exit"), 1);
}

// Two receivers of one kind selected at once, as two programs on one service
// select them: each driver is reached by its own receiver's serial.
class ServiceDriversTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::tuple<const char*, const char*, uint8_t> dongles[] = {{"RTL-SDR", kPlain, 1}, {"BLOG-V4", kV4, 2}};
        for (const auto& [row, serial, port] : dongles) {
            auto dongle = std::make_shared<vs_sim::RtlDongle>(*vs_sim::findDongleRow(row), serial);
            dongle->setSignal({vs_sim::DongleSignal::Counter});
            bus.plugDevice(dongle, 1, port);
        }
        ASSERT_TRUE(service.run(usb, &sink));
        ipc::ComShMem list{};
        list.list.maxDevs = 16;
        ASSERT_EQ(service->onGetDevices(list), 0);
        ASSERT_EQ(list.list.numDevs, 2u);
        for (const char* serial : {kPlain, kV4}) {
            ipc::ComShMem com{};
            std::snprintf(com.select.device.SerNo, sizeof com.select.device.SerNo, "%s", serial);
            com.select.device.tuner = zovizid_api_Tuner_A;
            com.select.noHeartbeat = 1;  // no client proves it lives
            ASSERT_EQ(service->onSelectDevice(com), 0) << serial;
        }
    }

    // Init or Update of the driver of that receiver, as its command thread runs them.
    zovizid_api_ErrT command(const char* serial,
                             const std::function<zovizid_api_ErrT(device::Device&)>& run) {
        std::lock_guard<std::recursive_mutex> lock(service->tableMutex());
        const int k = service->enumerator().findBySerial(serial);
        if (k < 0 || !service->enumerator().slot(k).device) return zovizid_api_Fail;
        return run(*service->enumerator().slot(k).device->driver());
    }

    device::RtlSdrStatus status(const char* serial) {
        return service.statusOf(listed(serial), &device::rtlSdrStatusOf);
    }

    static zovizid_api_DeviceT listed(const char* serial) {
        zovizid_api_DeviceT d{};
        std::snprintf(d.SerNo, sizeof d.SerNo, "%s", serial);
        return d;
    }

    static constexpr const char* kPlain = "00000001";
    static constexpr const char* kV4 = "00000002";
    vs_test::CaptureSink sink;
    vs_sim::SimBus bus{1.0};
    vs_sim::SimEnumerator usb{bus};
    test::RunningService service;
};

// Fault found: the drivers kept one status and one set of options per kind
// of receiver, the last one opened, so each of two dongles was described by
// the other's status, and an option meant for one reached both.
TEST_F(ServiceDriversTest, TwoDonglesEachAnswerForThemselves) {
    for (const char* serial : {kPlain, kV4}) {
        ASSERT_EQ(command(serial, [](device::Device& d) { return d.init(); }), zovizid_api_Success) << serial;
    }
    struct Case {
        const char* serial;
        bool blogV4;
        const char* product;
    };
    for (const Case& c : {Case{kPlain, false, "RTL2838UHIDIR"}, Case{kV4, true, "Blog V4"}}) {
        SCOPED_TRACE(c.serial);
        const device::RtlSdrStatus s = status(c.serial);
        EXPECT_TRUE(s.open);
        EXPECT_EQ(s.serial, c.serial);
        EXPECT_EQ(s.blogV4, c.blogV4);
        EXPECT_STREQ(s.product, c.product);
        EXPECT_EQ(s.directSamplingActive, 0) << "automatic at the default frequency";
    }

    // Direct sampling from the I input for the plain dongle only; both update.
    device::ModelOptions direct;
    direct.rtlDirectSampling = 1;
    ASSERT_TRUE(service.applyOptions(listed(kPlain), direct));
    for (const char* serial : {kPlain, kV4}) {
        const auto gainUpdate = [](device::Device& d) { return d.update(1, zovizid_api_Update_Tuner_Gr, 0); };
        ASSERT_EQ(command(serial, gainUpdate), zovizid_api_Success) << serial;
    }
    EXPECT_EQ(status(kPlain).directSamplingActive, 1);
    EXPECT_EQ(status(kV4).directSamplingActive, 0);

    EXPECT_FALSE(service->withDriver("00000003", [](device::Device&) {})) << "a serial nobody selected";
    EXPECT_FALSE(status("00000003").open);
}

}  // namespace
