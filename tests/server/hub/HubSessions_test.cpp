// Sessions leaving, receivers in use, the shared receivers' lives, and the
// quality limit pushed to the pages.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"

namespace sarv {
namespace {

TEST(HubSessions, RemovingCountsOutOnlyAdmittedSessions) {
    test::HubRig rig;
    rig.build(Options{});
    test::FakeSession admitted(1, Origin::Tunnel), refused(2, Origin::Tunnel);
    // Admission counts the session here, not in addSession, so the test sets the flag on the
    // session by hand. Index 1 of the counts is the tunnel's.
    ASSERT_TRUE(rig.hub->admission().admit(Origin::Tunnel, false, nullptr));
    admitted.admitted_ = true;
    rig.hub->addSession(&admitted);
    rig.hub->addSession(&refused);
    // This session was registered but never admitted; counting it out would free a place that the
    // other one still holds.
    rig.hub->removeSession(&refused);
    EXPECT_EQ(rig.hub->admission().admitted[1], 1);
    rig.hub->removeSession(&admitted);
    EXPECT_EQ(rig.hub->admission().admitted[1], 0);
    rig.hub->removeSession(&admitted);  // twice: nothing below 0
    EXPECT_EQ(rig.hub->admission().admitted[1], 0);
}

TEST(HubSessions, BusyMarksBelongToTheirReceiver) {
    test::HubRig rig;
    rig.build(Options{});
    int notified = 0;
    rig.hub->setBusyCallback([&] { ++notified; });
    // Two objects with one serial: only the pointer tells the holder from the other. The callback
    // runs on a real change, so the refused release leaves notified at 1.
    test::FakeReceiver first("aaa1"), second("aaa1");
    rig.hub->markBusy("aaa1", &first);
    EXPECT_EQ(rig.hub->busyCount(), 1);
    EXPECT_EQ(notified, 1);
    rig.hub->clearBusy("AAA1", &second);  // not the holder
    EXPECT_EQ(rig.hub->busyCount(), 1);
    EXPECT_EQ(notified, 1);
    rig.hub->clearBusy("AAA1", &first);
    EXPECT_EQ(rig.hub->busyCount(), 0);
    EXPECT_EQ(notified, 2);
}

TEST(HubSessions, OneSharedReceiverPerSerialUntilGivenUp) {
    test::HubRig rig;
    rig.build(Options{});
    std::shared_ptr<HubReceiver> a, b;
    // Both threads may ask before any receiver exists, and in different case. They must still get
    // one object, not two for the same device.
    std::thread t1([&] { a = rig.hub->sharedRxFor("aaa1"); });
    std::thread t2([&] { b = rig.hub->sharedRxFor("AAA1"); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // Either thread may have created it, so the serial may be in either spelling; only its length
    // is certain.
    EXPECT_EQ(static_cast<test::FakeReceiver*>(a.get())->serial.size(), 4u);

    rig.hub->dropRetiredRx("aaa1", a.get());  // still in use: kept
    EXPECT_EQ(rig.hub->sharedRxFor("aaa1"), a);
    // Retiring takes both conditions: the receiver has given up, and the pointer is the one the
    // Hub holds for that serial. The stranger meets only the first.
    static_cast<test::FakeReceiver*>(a.get())->givenUp = true;
    test::FakeReceiver stranger("aaa1");
    stranger.givenUp = true;
    rig.hub->dropRetiredRx("aaa1", &stranger);  // another object: ignored
    EXPECT_EQ(rig.hub->sharedRxFor("aaa1"), a);
    rig.hub->dropRetiredRx("aaa1", a.get());
    const auto fresh = rig.hub->sharedRxFor("aaa1");
    EXPECT_NE(fresh, a);
    b.reset();
    // b and the rig's own list also held the retired receiver. With those gone a count of 1 means
    // that a is the last owner.
    rig.made.clear();
    EXPECT_EQ(a.use_count(), 1) << "the Hub let go of the retired one";

    rig.hub->refreshControl();
    EXPECT_EQ(static_cast<test::FakeReceiver*>(fresh.get())->refreshes, 1);
    EXPECT_EQ(static_cast<test::FakeReceiver*>(a.get())->refreshes, 0);
}

TEST(HubSessions, MaxMarginIsClampedAndSentToTheOriginsHelloSessions) {
    struct Case {
        double value;
        double stored;
    };
    // Values are rounded to whole numbers and held between 10 and 60, so 14.6 becomes 15, 5
    // becomes 10 and 80 becomes 60. Zero, negative values and NaN are stored as 0.
    const Case cases[] = {{14.6, 15}, {12.4, 12}, {5, 10}, {80, 60}, {0, 0}, {-3, 0}, {std::nan(""), 0}};
    test::HubRig rig;
    rig.build(Options{});
    test::FakeSession lan(1, Origin::Lan), tunnel(2, Origin::Tunnel), early(3, Origin::Tunnel, false);
    for (auto* s : {&lan, &tunnel, &early}) rig.hub->addSession(s);
    int sent = 0;
    for (const Case& c : cases) {
        rig.hub->setMaxMargin(Origin::Tunnel, c.value);
        // Each call sends an update, even when the stored value stays the same, as with -3 and NaN
        // after the 0.
        ++sent;
        EXPECT_EQ(rig.hub->maxMargin(Origin::Tunnel), c.stored) << c.value;
        EXPECT_EQ(rig.hub->maxMargin(Origin::Lan), 10.0);
    }
    EXPECT_EQ(tunnel.marginUpdates, sent);
    EXPECT_EQ(lan.marginUpdates, 0);
    EXPECT_EQ(early.marginUpdates, 0);
    for (auto* s : {&lan, &tunnel, &early}) rig.hub->removeSession(s);
}

TEST(HubConstruction, MarginsFromTheOptions) {
    test::HubRig rig;
    Options options;
    // The LAN's margin comes first, then the tunnel's. The constructor applies the same rules as
    // setMaxMargin: 12.4 becomes 12 and -3 becomes 0.
    options.maxMargin = {12.4, -3};
    rig.build(options);
    EXPECT_EQ(rig.hub->maxMargin(Origin::Lan), 12.0);
    EXPECT_EQ(rig.hub->maxMargin(Origin::Tunnel), 0.0);
}

}  // namespace
}  // namespace sarv
