// The in-process service over the emulated USB bus: listings with USB ids and
// names, and the Hub's scan as receivers are plugged in and pulled out.
#include <gtest/gtest.h>

#include <thread>

#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "server/receivers/EmbeddedService.h"
#include "sim/SimUsb.h"

namespace sarv {
namespace {

// Drives EmbeddedService against an emulated USB bus, through the API it serves inside this
// process. The fixture starts the service with an enumerator over the bus and then opens the API;
// tear-down goes the other way, API first. Receivers are plugged in before or after the start,
// which covers both a plain listing and the Hub's reports. The last test does without the fixture
// and lists while the API is not open.
struct NullSink : zovizid::platform::LogSink {
    void write(int, const std::string&) override {}
};

class EmbeddedServiceTest : public ::testing::Test {
protected:
    EmbeddedServiceTest() : bus(0.0) {}

    // A failed ASSERT leaves only this helper, not the calling test. opened is set last, so
    // TearDown closes the API only after a successful open.
    void startService() {
        ASSERT_TRUE(service.start("", 3, std::make_unique<vs_sim::SimEnumerator>(bus),
                                  std::make_unique<NullSink>()));
        ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
        opened = true;
    }
    void TearDown() override {
        if (opened) zovizid_api_Close();
        service.stop();
    }

    vs_sim::SimBus bus;  // outlives the service that drives it
    EmbeddedService service;
    bool opened = false;
};

TEST_F(EmbeddedServiceTest, ListsReceiversWithTheirUsbIdsAndNames) {
    bus.plug("RSP1A", "1000AB1234", false);
    startService();
    std::vector<ReceiverInfo> listing;
    zovizid_api_ErrT err = zovizid_api_Fail;
    ASSERT_TRUE(service.listReceivers(listing, &err));
    EXPECT_EQ(err, zovizid_api_Success);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(serialOf(listing[0].device), "1000AB1234");
    EXPECT_EQ(listing[0].vid, 0x1DF7);
    EXPECT_EQ(listing[0].name, "RSP1A");
    int vid = 0, pid = 0;
    // The serial is asked for in lower case and still matches 1000AB1234.
    EXPECT_TRUE(service.usbIdsOf("1000ab1234", &vid, &pid));
    EXPECT_EQ(vid, 0x1DF7);
    EXPECT_EQ(pid, listing[0].pid);
    // -1 is no id the bus gave above, so a failed look-up that wrote to either variable would
    // show.
    vid = pid = -1;
    EXPECT_FALSE(service.usbIdsOf("", &vid, &pid)) << "a free entry never matches";
    EXPECT_FALSE(service.usbIdsOf("1000AB9999", &vid, &pid));
    EXPECT_EQ(vid, -1) << "untouched when nothing matches";
}

TEST_F(EmbeddedServiceTest, AnEmptyBusListsNothingAndAStoppedServiceKnowsNoIds) {
    startService();
    // Three leftover entries prove that the listing is cleared, not just left without additions.
    // The error pointer may be null.
    std::vector<ReceiverInfo> listing(3);
    ASSERT_TRUE(service.listReceivers(listing, nullptr));
    EXPECT_TRUE(listing.empty());
    zovizid_api_Close();
    // Clearing the flag keeps TearDown from closing the API a second time.
    opened = false;
    service.stop();
    int vid = 0, pid = 0;
    EXPECT_FALSE(service.usbIdsOf("1000AB1234", &vid, &pid));
}

TEST_F(EmbeddedServiceTest, TheHubReportsHotPluggedReceivers) {
    startService();
    test::HubRig rig;
    HubHooks hooks;
    hooks.log = [&rig](const std::string& line) {
        std::lock_guard<std::mutex> lock(rig.logMutex);
        rig.logLines.push_back(line);
    };
    hooks.passPeriod = std::chrono::milliseconds(100);
    auto hub = std::make_unique<Hub>(service, Options{}, std::move(hooks));
    auto waitFor = [&rig](const std::string& line) {
        // 1500 rounds of 10 ms give each line about 15 seconds to appear, far more than the 100 ms
        // pass period.
        for (int i = 0; i < 1500; ++i) {
            for (const auto& seen : rig.takeLog()) {
                if (seen == line) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // Waiting for the empty-bus warning first means the receiver is found by a later scan, as a
    // hot plug, and not by the first one.
    ASSERT_TRUE(waitFor(
        "warning: no receiver found yet; each one is offered when plugged in (--list shows them)"));
    auto rx = bus.plug("RSP1A", "1000AB1234", false);
    EXPECT_TRUE(waitFor("receiver offered: RSP1A 1000AB1234"));
    bus.unplug(rx);
    EXPECT_TRUE(waitFor("receiver gone: RSP1A 1000AB1234"));
    hub.reset();
}

}  // namespace
}  // namespace sarv

namespace sarv {
namespace {

// err starts as success and the listing with two entries, so the test sees both being changed by
// the failing call.
TEST(EmbeddedServiceAlone, ListingWithoutTheApiOpenReportsTheLockError) {
    EmbeddedService service;
    std::vector<ReceiverInfo> listing(2);
    zovizid_api_ErrT err = zovizid_api_Success;
    EXPECT_FALSE(service.listReceivers(listing, &err));
    EXPECT_NE(err, zovizid_api_Success);
    EXPECT_TRUE(listing.empty());
}

}  // namespace
}  // namespace sarv
