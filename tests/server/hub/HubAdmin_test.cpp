// The admin page's view of the Hub (its status object) and its actions on
// users, bans, sample-rate caps and hardware settings.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

// A session with an address of its own that records its close request.
class AddressedSession : public test::FakeSession {
public:
    // Joins as a LAN session with the base's default of a finished hello, so address limits and
    // blocks can be tried on sessions that differ only in address.
    AddressedSession(uint32_t id, std::string address) : FakeSession(id, Origin::Lan), address_(std::move(address)) {}
    std::string clientAddress() const override { return address_; }
    // Only records the request. The session stays registered until the test calls removeSession,
    // so several close requests can be checked while the Hub still lists it.
    void requestClose(int code, const char* reason) override {
        closeCode = code;
        closeReason = reason;
    }
    // Fixed values, apart from id, address and connectedNs, so a test can compare the whole JSON
    // member text. The angle brackets in peer show that such characters reach the JSON unchanged.
    SessionSnapshot snapshot() const override {
        SessionSnapshot s;
        s.id = id();
        s.peer = "peer <" + address_ + ">";
        s.receiver = "RSP1A 1234";
        s.control = true;
        s.tuning = "100.0 MHz";
        s.connectedNs = connectedNs;
        s.bytes = 12345;
        return s;
    }
    // 0 means that no close was requested; the tests for refused actions rely on it.
    int closeCode = 0;
    std::string closeReason;
    // On the scale of HubRig::nowNs, since the Hub takes the difference of the two for the
    // "seconds" member.
    int64_t connectedNs = 0;

private:
    std::string address_;
};

// Members are destroyed in reverse order, so rig and its Hub go before the directory that holds
// the Hub's state files.
struct AdminRig {
    vs_test::TempDir dir;
    test::HubRig rig;
    // Must run before act(), which uses the Hub made here. With withStateDir false the options
    // keep their own stateDir, which the callers leave at its default to get the "no state
    // directory" refusals.
    void build(bool withStateDir = true, Options options = {}) {
        rig.lister.set({test::receiver("1234", 0xFF, "RSP1A"), test::receiver("abcd", 2, "RSP2")});
        if (withStateDir) options.stateDir = dir.path();
        rig.build(options);
        // The Hub's own thread waits an hour between passes, so the listing is scanned by hand;
        // without it the two receivers would not be offered yet. The log is emptied afterwards,
        // which lets the tests compare it line for line with what their own actions wrote.
        rig.hub->scanReceivers(true);
        rig.takeLog();
    }
    // Returns the refusal text. An empty string means either that the action was done or that it
    // is no user action at all; only handled tells the two apart.
    std::string act(const std::string& action, const std::string& argsJson, bool* handled = nullptr) {
        JsonValue args;
        EXPECT_TRUE(parseJsonText(argsJson, args)) << argsJson;
        bool ignored = false;
        return rig.hub->adminUserAction(action, args, handled != nullptr ? handled : &ignored);
    }
};

TEST(HubAdminStatus, AnEmptyHubHasEmptyListsAndNoLinks) {
    test::HubRig rig;
    rig.build(Options{});
    CpuSample sample;
    const std::string json = rig.hub->adminStatusJson(&sample);
    // rfind with position 0 matches only at the very start, so this is a prefix check. The cpu
    // values that follow differ from run to run, which is why only the head and the tail are
    // compared. The tunnel limit of 5 is what a default Options gives.
    EXPECT_EQ(json.rfind("{\"receivers\":[],\"sessions\":[],\"blocked\":[],\"users\":{\"connected\":0,\"lan\":0,"
                         "\"tunnel\":0,\"max_users\":0,\"lan_max_users\":0,\"tunnel_max_users\":5},\"cpu\":",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find(",\"rssMb\":"), std::string::npos);
    // The expected tail is 32 characters long: 14 for lan_link, 17 for tunnel_link and the closing
    // brace. A change of the text needs a change of the number.
    EXPECT_EQ(json.substr(json.size() - 32), ",\"lan_link\":\"\",\"tunnel_link\":\"\"}");
    JsonValue parsed;
    EXPECT_TRUE(parseJsonObject(json, parsed));
}

TEST(HubAdminStatus, ReceiversSessionsBansAndLinks) {
    AdminRig r;
    Options options;
    options.tunnelRates.bySerial["ABCD"] = 2e6;  // as --tunnel-max-rate abcd=2e6 stores it
    r.build(true, options);
    std::string error;
    ASSERT_TRUE(r.rig.hub->setMaxRate(Origin::Lan, "1234", 2e6, &error)) << error;
    test::FakeReceiver rx("1234");
    AddressedSession a(7, "192.0.2.9"), b(8, "192.0.2.10");
    // Two members here, but only a is added to the Hub below. The receiver's "users" is therefore
    // 2 while "sessions" lists id 7 alone: the count comes from the receiver, not from the session
    // list.
    rx.members = {&a, &b};
    r.rig.hub->markBusy("1234", &rx);
    a.connectedNs = r.rig.nowNs - 1'900'000'000;  // 1.9 s ago
    r.rig.hub->addSession(&a);
    ASSERT_TRUE(r.rig.hub->blockAddress("198.51.100.1", 0, &error)) << error;
    r.rig.hub->setLinkCallback(Origin::Lan, [] { return std::string("https://192.0.2.1:8443/"); });
    r.rig.hub->setToken(Origin::Lan, "t/k", false);

    const std::string json = r.rig.hub->adminStatusJson(nullptr);
    JsonValue status;
    ASSERT_TRUE(parseJsonObject(json, status)) << json;
    const JsonValue& first = status.get("receivers").array.at(0);
    EXPECT_EQ(first.getString("name"), "RSP1A");
    EXPECT_EQ(first.getString("serial"), "1234");
    EXPECT_TRUE(first.getBool("busy"));
    // The fallback of -1 keeps a missing member from passing as a count; the free receiver below
    // must really say 0.
    EXPECT_EQ(first.getInt("users", -1), 2);
    EXPECT_EQ(first.getString("key"), "RSP1A 1234");
    EXPECT_GT(first.get("rates").array.size(), 0u);
    EXPECT_EQ(first.get("max_rate").number, 2e6);
    // A cap set through setMaxRate can be changed from the page, so it is not "fixed". The cap
    // given in the options is: tunnel_fixed is true for the second receiver below.
    EXPECT_FALSE(first.getBool("fixed"));
    EXPECT_EQ(first.getInt("hw", 0), 255);
    EXPECT_TRUE(first.get("hardware").isObject());
    const JsonValue& second = status.get("receivers").array.at(1);
    EXPECT_FALSE(second.getBool("busy"));
    EXPECT_EQ(second.getInt("users", -1), 0);
    // The option is stored under "ABCD" and the receiver is listed as "abcd", so this passes only
    // if the lookup ignores the case of the serial.
    EXPECT_EQ(second.get("tunnel_max_rate").number, 2e6);
    EXPECT_TRUE(second.getBool("tunnel_fixed"));
    EXPECT_FALSE(second.getBool("fixed"));
    // Members in their order, as the page and the tests read them.
    EXPECT_NE(json.find("{\"name\":\"RSP1A\",\"serial\":\"1234\",\"busy\":true,\"users\":2,\"key\":\"RSP1A 1234\","
                        "\"rates\":["),
              std::string::npos);
    // The session connected 1,900,000,000 ns ago and shows "seconds":1, so whole seconds are cut
    // off, not rounded up to 2. "until":0 is a ban without an end.
    EXPECT_NE(json.find("\"sessions\":[{\"id\":7,\"peer\":\"peer <192.0.2.9>\",\"ip\":\"192.0.2.9\","
                        "\"receiver\":\"RSP1A 1234\",\"control\":true,\"tuning\":\"100.0 MHz\",\"seconds\":1,"
                        "\"bytes\":12345}],\"blocked\":[{\"ip\":\"198.51.100.1\",\"until\":0}],\"users\":"),
              std::string::npos)
        << json;
    // The callback gives only the base address; the Hub appends the token as a fragment, with the
    // slash of "t/k" escaped as %2F.
    EXPECT_EQ(status.getString("lan_link"), "https://192.0.2.1:8443/#token=t%2Fk");
    // The Hub was given plain pointers to a and rx. Both are declared after the rig and so are
    // destroyed before its Hub, which must have let go of them by then.
    r.rig.hub->removeSession(&a);
    r.rig.hub->clearBusy("1234", &rx);
}

TEST(HubAdminStatus, BansJsonListsTheBansInForceInAddressOrder) {
    // With the time at 4000, a ban until 4000 is already over and one until 4001 is still in
    // force. A ban until 0 does not run out, though 0 is less than the time.
    const BanList bans = {{"10.0.0.2", 5000.0}, {"10.0.0.1", 0.0}, {"2001:db8::1", 4000.0}, {"10.0.0.3", 4001.0}};
    EXPECT_EQ(bansJson(bans, 4000.0),
              "[{\"ip\":\"10.0.0.1\",\"until\":0},{\"ip\":\"10.0.0.2\",\"until\":5000},{\"ip\":\"10.0.0.3\",\"until\":4001}]");
    EXPECT_EQ(bansJson({}, 0), "[]");
}

TEST(HubAdminStatus, DescribeReceiverNamesOnlyTheLanCap) {
    AdminRig r;
    Options options;
    // A cap for the tunnel alone: the first description below must not mention it.
    options.tunnelRates.defaultCap = 1e6;
    r.build(true, options);
    EXPECT_EQ(r.rig.hub->describeReceiver("1234", "RSP1A 1234"), "RSP1A 1234");
    std::string error;
    ASSERT_TRUE(r.rig.hub->setMaxRate(Origin::Lan, "1234", 2e6, &error));
    EXPECT_EQ(r.rig.hub->describeReceiver("1234", "RSP1A 1234"), "RSP1A 1234 (sample rate up to 2 MS/s)");
    // A serial that is not listed gets its text back unchanged.
    EXPECT_EQ(r.rig.hub->describeReceiver("ZZZ", "other"), "other");
}

TEST(HubAdminActions, RefusalTexts) {
    AdminRig r;
    r.build();
    // Blocking by id needs the session's address, so one without an address reaches that refusal.
    AddressedSession noAddress(3, "");
    r.rig.hub->addSession(&noAddress);
    struct Case {
        const char* action;
        std::string args;
        std::string error;
    };
    // The rows also fix the order of the checks: kick with a bad ip and a good id is refused for
    // the ip. An id of 0 counts as missing. The 80 characters sent as an address come back cut to
    // 64, and an IPv4 loopback address is recognised in its IPv6-mapped form too.
    const Case cases[] = {
        {"unblock", "{}", "unblock takes {\"ip\"}"},
        {"unblock", "{\"ip\":\"\"}", "unblock takes {\"ip\"}"},
        {"unblock", "{\"ip\":\"10.0.0.9\"}", "10.0.0.9 is not blocked"},
        {"unblock", "{\"ip\":\"" + std::string(80, 'x') + "\"}", std::string(64, 'x') + " is not an IP address"},
        {"kick", "{\"ip\":\"10.0.0.9\"}", "kick takes {\"id\"}"},
        {"kick", "{\"ip\":\"no address\",\"id\":3}", "no address is not an IP address"},
        {"kick", "{\"id\":99}", "no such user (it may have left)"},
        {"kick", "{\"id\":0}", "kick takes {\"id\"}"},
        {"block", "{}", "block takes {\"ip\" or \"id\", \"seconds\"}"},
        {"block", "{\"id\":3}", "that user's address is not known"},
        {"block", "{\"ip\":\"127.0.0.1\"}", "a loopback address (this device) cannot be blocked"},
        {"block", "{\"ip\":\"127.1.2.3\"}", "a loopback address (this device) cannot be blocked"},
        {"block", "{\"ip\":\"::1\"}", "a loopback address (this device) cannot be blocked"},
        {"block", "{\"ip\":\"::ffff:127.0.0.1\"}", "a loopback address (this device) cannot be blocked"},
        {"block", "{\"ip\":\"10.0.0.9\",\"seconds\":-1}", "seconds is 0 (until unblocked) or a number of seconds"},
        {"block", "{\"ip\":\"10.0.0.9\",\"seconds\":315360001}", "seconds is 0 (until unblocked) or a number of seconds"},
    };
    for (const Case& c : cases) {
        bool handled = false;
        EXPECT_EQ(r.act(c.action, c.args, &handled), c.error) << c.action << " " << c.args;
        EXPECT_TRUE(handled);
    }
    // Starts as true so that the checks below see the Hub itself set it to false. "Kick" shows
    // that action names are matched with their case.
    bool handled = true;
    EXPECT_EQ(r.act("max_users", "{}", &handled), "");
    EXPECT_FALSE(handled);
    EXPECT_EQ(r.act("Kick", "{\"id\":3}", &handled), "");
    EXPECT_FALSE(handled);
    EXPECT_EQ(noAddress.closeCode, 0);
    EXPECT_TRUE(r.rig.takeLog().empty()) << "refusals are not logged";
    r.rig.hub->removeSession(&noAddress);
}

TEST(HubAdminActions, KickBlockAndUnblock) {
    AdminRig r;
    r.build();
    // a and b share an address and c has its own, so a block by the id of a must end b as well and
    // leave c alone.
    AddressedSession a(1, "192.168.1.9"), b(2, "192.168.1.9"), c(3, "192.168.1.10");
    for (HubSession* s : {static_cast<HubSession*>(&a), static_cast<HubSession*>(&b), static_cast<HubSession*>(&c)}) {
        r.rig.hub->addSession(s);
    }
    EXPECT_EQ(r.act("kick", "{\"id\":3}"), "");
    EXPECT_EQ(c.closeCode, 4004);
    EXPECT_EQ(c.closeReason, "disconnected by the server");
    EXPECT_EQ(r.act("block", "{\"id\":1,\"seconds\":60}"), "");
    EXPECT_EQ(a.closeCode, 4003);
    EXPECT_EQ(b.closeCode, 4003);
    EXPECT_EQ(b.closeReason, "blocked");
    EXPECT_TRUE(r.rig.hub->isAddressBlocked("192.168.1.9"));
    EXPECT_EQ(r.act("block", "{\"ip\":\"::ffff:10.0.0.5\",\"seconds\":0.5}"), "");
    // Seconds that are not a number are not refused: text gives a ban until unblocked, and true
    // counts as 1 second.
    EXPECT_EQ(r.act("block", "{\"ip\":\"10.0.0.6\",\"seconds\":\"a day\"}"), "");
    EXPECT_EQ(r.act("block", "{\"ip\":\"10.0.0.7\",\"seconds\":true}"), "");
    EXPECT_EQ(r.act("unblock", "{\"ip\":\"10.0.0.5\"}"), "");
    EXPECT_FALSE(r.rig.hub->isAddressBlocked("10.0.0.5"));
    EXPECT_TRUE(r.rig.hub->isAddressBlocked("10.0.0.6"));
    // The count of ended sessions appears only where the address had some: 2 for the first ban,
    // none for the 10.0.0.x addresses.
    EXPECT_EQ(r.rig.takeLog(), (std::vector<std::string>{
                                   "session 3: disconnected by the admin",
                                   "192.168.1.9 blocked for 60 s, 2 sessions ended",
                                   "10.0.0.5 blocked for 0 s",
                                   "10.0.0.6 blocked until unblocked",
                                   "10.0.0.7 blocked for 1 s",
                                   "10.0.0.5 unblocked",
                               }));
    EXPECT_NE(vs_test::readText(r.dir.path() + "/bans.json").find("10.0.0.6"), std::string::npos);
    for (HubSession* s : {static_cast<HubSession*>(&a), static_cast<HubSession*>(&b), static_cast<HubSession*>(&c)}) {
        r.rig.hub->removeSession(s);
    }
}

// A change of bans.json that cannot be written is not half in force: the
// list, the requests it refuses and the sessions stay as they were.
TEST(HubAdminActions, BlockOrUnblockThatCannotBeStoredChangesNothing) {
    AdminRig r;
    r.build();
    AddressedSession a(1, "192.0.2.50");
    r.rig.hub->addSession(&a);
    // A directory under that name makes opening the file for writing fail, even for root, whom
    // file permissions would not stop.
    std::filesystem::create_directory(r.dir.path() + "/bans.json.tmp");  // the writer's temporary name
    const std::string refused = r.act("block", "{\"id\":1,\"seconds\":60}");
    EXPECT_NE(refused.find("cannot write"), std::string::npos) << refused;
    EXPECT_FALSE(r.rig.hub->isAddressBlocked("192.0.2.50"));
    EXPECT_EQ(a.closeCode, 0);
    // With the obstacle gone the same Hub can block again, so the earlier failure left nothing
    // behind that gets in the way.
    std::filesystem::remove(r.dir.path() + "/bans.json.tmp");
    EXPECT_EQ(r.act("block", "{\"ip\":\"192.0.2.50\"}"), "");
    EXPECT_EQ(a.closeCode, 4003);
    std::filesystem::create_directory(r.dir.path() + "/bans.json.tmp");
    EXPECT_NE(r.act("unblock", "{\"ip\":\"192.0.2.50\"}").find("cannot write"), std::string::npos);
    EXPECT_TRUE(r.rig.hub->isAddressBlocked("192.0.2.50"));
    r.rig.hub->removeSession(&a);
}

TEST(HubAdminActions, RateCaps) {
    AdminRig r;
    Options options;
    options.rates.defaultCap = 8e6;
    r.build(true, options);
    std::string error;
    EXPECT_FALSE(r.rig.hub->setMaxRate(Origin::Lan, "1234", 1.5e8, &error));
    EXPECT_EQ(error, "not a rate");
    EXPECT_FALSE(r.rig.hub->setMaxRate(Origin::Lan, "9999", 2e6, &error));
    EXPECT_EQ(error, "receiver 9999 not offered");
    EXPECT_TRUE(r.rig.hub->setMaxRate(Origin::Lan, "1234", 2e6, &error)) << error;
    EXPECT_TRUE(r.rig.hub->setMaxRate(Origin::Tunnel, "abcd", 1e6, &error)) << error;
    // A rate of 0 removes the receiver's own cap. The default of 8e6 then applies again, so the
    // log line says 8 MS/s rather than that there is no limit.
    EXPECT_TRUE(r.rig.hub->setMaxRate(Origin::Lan, "1234", 0, &error)) << error;
    EXPECT_EQ(r.rig.takeLog(), (std::vector<std::string>{
                                   "RSP1A 1234: sample rate up to 2 MS/s on this network",
                                   "RSP2 abcd: sample rate up to 1 MS/s through the tunnel",
                                   "RSP1A 1234: sample rate up to 8 MS/s on this network",  // the default still applies
                               }));
    // The tunnel's caps have a file of their own, with the receiver's name and serial together as
    // the key.
    EXPECT_EQ(vs_test::readText(r.dir.path() + "/max-rates-tunnel.json").find("RSP2 abcd") != std::string::npos, true);

    AdminRig none;
    none.build(false);
    EXPECT_FALSE(none.rig.hub->setMaxRate(Origin::Lan, "1234", 2e6, &error));
    EXPECT_EQ(error, "no state directory");
}

TEST(HubAdminActions, HardwareSettings) {
    AdminRig r;
    r.build();
    JsonValue settings;
    // Settings for one tuner only, as a page may send them.
    ASSERT_TRUE(parseJsonObject("{\"ppm\":1.5,\"tuners\":[{\"bias\":true}]}", settings));
    std::string error;
    EXPECT_FALSE(r.rig.hub->setHardwareSettings("nope", settings, &error));
    EXPECT_EQ(error, "receiver nope not offered");
    EXPECT_TRUE(r.rig.hub->setHardwareSettings("1234", settings, &error)) << error;
    EXPECT_EQ(r.rig.takeLog(), std::vector<std::string>{"RSP1A 1234: hardware settings changed"});
    EXPECT_EQ(r.rig.hub->hardwareSettingsOf("RSP1A", "1234").ppm, 1.5);
    EXPECT_NE(vs_test::readText(r.dir.path() + "/hardware.json").find("RSP1A 1234"), std::string::npos);

    AdminRig none;
    none.build(false);
    EXPECT_FALSE(none.rig.hub->setHardwareSettings("1234", settings, &error));
    EXPECT_EQ(error, "no state directory");
}

// ---- cases that came from faults found

// A change of one receiver's settings reached every receiver in use, each
// re-programmed (a glitch in every stream); and a running receiver that did
// not take the change was answered as a success.
TEST(HubAdminActions, HardwareSettingsReachOnlyThatReceiverAndItsFailureIsAnswered) {
    AdminRig r;
    r.build();
    // Asking for both shared receivers first makes them exist before the change, so a change that
    // went to every receiver would be counted on the other one. The cast works because HubRig's
    // hook makes FakeReceivers.
    const auto mine = std::dynamic_pointer_cast<test::FakeReceiver>(r.rig.hub->sharedRxFor("1234"));
    const auto other = std::dynamic_pointer_cast<test::FakeReceiver>(r.rig.hub->sharedRxFor("abcd"));
    ASSERT_TRUE(mine && other);
    JsonValue settings;
    ASSERT_TRUE(parseJsonObject("{\"tuners\":[{\"fm\":true}]}", settings));
    std::string error;
    EXPECT_TRUE(r.rig.hub->setHardwareSettings("1234", settings, &error)) << error;
    EXPECT_EQ(mine->hardwareApplied.load(), 1);
    EXPECT_EQ(other->hardwareApplied.load(), 0);

    {
        // The scope ends the lock before the next call: applyHardwareSettings takes the same mutex
        // on this thread and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(mine->mutex);
        mine->hardwareFailure = "the receiver did not answer";
    }
    // False here means that the running receiver did not take the settings, not that they were
    // dropped.
    EXPECT_FALSE(r.rig.hub->setHardwareSettings("1234", settings, &error));
    EXPECT_EQ(error, "RSP1A 1234 did not take the new settings (the receiver did not answer); they apply from its "
                     "next start");
    EXPECT_EQ(other->hardwareApplied.load(), 0);
    // Kept all the same.
    EXPECT_TRUE(r.rig.hub->hardwareSettingsOf("RSP1A", "1234").tuners[0].fm);
}

}  // namespace
}  // namespace sarv
