// The devices list a page is sent.
#include <gtest/gtest.h>

#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "server/receivers/ReceiverInfo.h"
#include "server/receivers/ReceiverProbes.h"
#include "server/text/Json.h"

namespace sarv {
namespace {

using test::receiver;

// Parses the array and gives each entry's members the tests look at.
std::vector<JsonValue> entries(const std::string& text) {
    JsonValue v;
    EXPECT_TRUE(parseJsonText(text, v)) << text;
    EXPECT_TRUE(v.isArray()) << text;
    return v.array;
}

TEST(ReceiverList, EntryMembersInOrder) {
    ReceiverInfo info = receiver("list-entry", 0xFF, "RSP1A");
    info.vid = 0x1DF7;
    info.pid = 0x3000;
    EXPECT_EQ(deviceEntryJson(info, true, "{\"ppm\":0}", "{\"users\":1}", 1700000000123.0, 2e6),
              "{\"serial\":\"list-entry\",\"hwVer\":255,\"tuner\":0,\"rspDuoMode\":0,"
              "\"rspDuoSampleFreq\":0,\"valid\":1,\"usb\":{\"vid\":7671,\"pid\":12288,\"name\":\"RSP1A\"},"
              "\"busy\":true,\"busy_since\":1700000000123,"
              "\"rates\":[250000,500000,1000000,2000000,4000000,6000000,8000000],\"max_rate\":2000000,"
              "\"hardware\":{\"ppm\":0},\"shared\":{\"users\":1}}");
    EXPECT_NE(deviceEntryJson(info, false, "", "", 5, 0).find("\"busy\":false,\"busy_since\":0,"),
              std::string::npos);
    EXPECT_EQ(deviceEntryJson(info, false, "", "", 5, 0).find("hardware"), std::string::npos);
    EXPECT_EQ(jsonNumberArray({2.5, 3}), "[2.5,3]");
    EXPECT_EQ(jsonNumberArray({}), "[]");
}

TEST(ReceiverList, ArrayPerSession) {
    test::HubRig rig;
    Options options;
    options.devices = {"aaa1", "bbb2", "ccc3"};
    options.rates.defaultCap = 2e6;
    options.tunnelRates.defaultCap = 1e6;
    rig.build(options);
    test::FakeSession member(1, Origin::Lan), other(2, Origin::Lan), remote(3, Origin::Tunnel);
    for (auto* s : {&member, &other, &remote}) rig.hub->addSession(s);

    // Nothing listed, nothing busy.
    EXPECT_EQ(rig.hub->devicesJsonFor(&other, nullptr), "[]");

    rig.lister.set({receiver("aaa1", 0xFF, "RSP1A"), receiver("bbb2", 0x80, "Generic RTL2832U"),
                    receiver("zzz9", 0xFF, "RSP1A")});
    rig.hub->devicesJsonFor(nullptr, nullptr);  // now known
    test::FakeReceiver rx("bbb2"), gone("ccc3"), unknown("ddd4");
    rx.members = {&member};
    rig.hub->markBusy("bbb2", &rx);
    rig.hub->markBusy("ddd4", &unknown);  // never listed: left out

    struct Case {
        const char* what;
        test::FakeSession* session;
        bool bbbBusy;
        double cap;
    };
    const Case cases[] = {
        {"member: not busy for its own receiver", &member, false, 2e6},
        {"other LAN page: busy", &other, true, 2e6},
        {"tunnel page: tunnel cap", &remote, true, 1e6},
    };
    for (const Case& c : cases) {
        const auto list = entries(rig.hub->devicesJsonFor(c.session, nullptr));
        ASSERT_EQ(list.size(), 2u) << c.what << ": zzz9 is not among the --device receivers";
        EXPECT_EQ(list[0].getString("serial"), "aaa1");
        EXPECT_FALSE(list[0].getBool("busy"));
        EXPECT_TRUE(list[0].get("shared").kind == JsonValue::kNull);
        EXPECT_TRUE(list[0].get("hardware").isObject()) << "default settings";
        EXPECT_EQ(list[1].getString("serial"), "bbb2");
        EXPECT_EQ(list[1].getBool("busy"), c.bbbBusy) << c.what;
        EXPECT_EQ(list[1].get("busy_since").number > 0, c.bbbBusy) << c.what;
        EXPECT_TRUE(list[1].get("shared").isObject()) << c.what;
        EXPECT_EQ(list[1].get("max_rate").number, c.cap) << c.what;
    }

    // In use but no longer listed (the API does not list a selected receiver):
    // still there, after the listed ones.
    rig.lister.set({receiver("ccc3", 0xFF, "RSP1A")});
    rig.hub->devicesJsonFor(nullptr, nullptr);
    rig.hub->markBusy("ccc3", &gone);
    rig.lister.set({receiver("aaa1", 0xFF, "RSP1A")});
    const auto list = entries(rig.hub->devicesJsonFor(&other, nullptr));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].getString("serial"), "aaa1");
    EXPECT_EQ(list[1].getString("serial"), "bbb2");
    EXPECT_EQ(list[2].getString("serial"), "ccc3");

    // A failed listing answers with the receivers in use, and the error.
    rig.lister.setFailing(true);
    zovizid_api_ErrT err = zovizid_api_ErrT{};
    EXPECT_EQ(entries(rig.hub->devicesJsonFor(&other, &err)).size(), 2u);
    EXPECT_EQ(err, zovizid_api_ServiceNotResponding);
    for (auto* s : {&member, &other, &remote}) rig.hub->removeSession(s);
}

// Found as a fault: a dongle in use is not in the API's listing, so its
// entry came from the record kept while it was listed, under the name of its
// USB ids, and never showed the name its start had probed.
TEST(ReceiverList, AReceiverInUseShowsTheNameItsStartProbed) {
    test::HubRig rig;
    rig.build(Options{});
    test::FakeSession page(1, Origin::Lan);
    rig.hub->addSession(&page);
    ReceiverInfo dongle = receiver("list-probed-v4", ZOVIZID_API_RTLSDR_ID, "");
    dongle.vid = 0x0BDA;
    dongle.pid = 0x2838;
    dongle.name = receiverDisplayName(dongle.device, dongle.vid, dongle.pid);
    ASSERT_NE(dongle.name, "RTL-SDR Blog V4");
    rig.lister.set({dongle});
    EXPECT_EQ(entries(rig.hub->devicesJsonFor(&page, nullptr))[0].get("usb").getString("name"), dongle.name);

    test::FakeReceiver rx("list-probed-v4");
    rig.hub->markBusy("list-probed-v4", &rx);
    rig.lister.set({});
    ASSERT_TRUE(detectRtlBlogV4(dongle.device, RtlProbeStatus{true, "LIST-PROBED-V4", true, false}));
    const auto list = entries(rig.hub->devicesJsonFor(&page, nullptr));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].get("usb").getString("name"), "RTL-SDR Blog V4");
    rig.hub->clearBusy("list-probed-v4", &rx);
    rig.hub->removeSession(&page);
}

}  // namespace
}  // namespace sarv
