// The page's calls: the reply envelope, the call table, receiver selection
// and the limit on waiting calls.
#include <gtest/gtest.h>

#include "server/session/SessionRig.h"

namespace sarv::test {
namespace {

// Without a selected receiver only the device list is answered here. The other calls get err 10
// whatever their name, so the receiver is checked before the call's name is judged.
TEST(SessionCalls, RepliesWithoutAReceiver) {
    SessionRig rig;
    rig.build();
    rig.hello();
    // rfind with position 0 can match only at the start, so this pins the envelope and the first
    // serial and leaves the rest of the device list open.
    EXPECT_EQ(rig.call("\"id\":7,\"fn\":\"GetDevices\"")
                  .rfind("{\"type\":\"reply\",\"id\":7,\"err\":0,\"lastError\":\"\",\"devices\":[{\"serial\":"
                         "\"1000AB1234\"",
                         0),
              0u);
    // The rows also pin how an id comes back: a string or a missing id as 0, true as 1, and 2.5
    // unchanged. An unknown name, one in the wrong case and a number in place of a name all end in
    // the same err 10.
    const struct {
        const char* fields;
        const char* reply;
    } cases[] = {
        {"\"id\":1,\"fn\":\"Init\"",
         "{\"type\":\"reply\",\"id\":1,\"err\":10,\"lastError\":\"no receiver selected\"}"},
        {"\"id\":\"abc\",\"fn\":\"Init\"",
         "{\"type\":\"reply\",\"id\":0,\"err\":10,\"lastError\":\"no receiver selected\"}"},
        {"\"id\":2,\"fn\":\"NoSuchCall\"",
         "{\"type\":\"reply\",\"id\":2,\"err\":10,\"lastError\":\"no receiver selected\"}"},
        {"\"id\":3,\"fn\":\"getdevices\"",
         "{\"type\":\"reply\",\"id\":3,\"err\":10,\"lastError\":\"no receiver selected\"}"},
        {"\"id\":true,\"fn\":\"ReleaseDevice\"",
         "{\"type\":\"reply\",\"id\":1,\"err\":10,\"lastError\":\"no receiver selected\"}"},
        {"\"id\":2.5,\"fn\":7",
         "{\"type\":\"reply\",\"id\":2.5,\"err\":10,\"lastError\":\"no receiver selected\"}"},
        {"\"fn\":\"TakeControl\"",
         "{\"type\":\"reply\",\"id\":0,\"err\":10,\"lastError\":\"no receiver selected\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(rig.call(c.fields), c.reply) << c.fields;
}

TEST(SessionCalls, RepliesOnASelectedReceiver) {
    SessionRig rig;
    rig.build();
    rig.hello();
    EXPECT_EQ(
        rig.call("\"id\":1,\"fn\":\"SelectDevice\",\"serial\":\"1000AB1234\""),
        "{\"type\":\"reply\",\"id\":1,\"err\":0,\"lastError\":\"\",\"dev\":null,\"a\":null,\"b\":null}");
    // The rows are one sequence on one session, so their order matters: Init succeeds as id 3 and
    // gets err 10 as id 9, because ReleaseDevice ran between them. With a receiver selected, an
    // unknown name is err 2 and is quoted back.
    const struct {
        const char* fields;
        const char* reply;
    } cases[] = {
        {"\"id\":2,\"fn\":\"GetDeviceParams\"",
         "{\"type\":\"reply\",\"id\":2,\"err\":0,\"lastError\":\"\",\"dev\":null,\"a\":null,\"b\":null}"},
        {"\"id\":3,\"fn\":\"Init\"", "{\"type\":\"reply\",\"id\":3,\"err\":0,\"lastError\":\"\"}"},
        {"\"id\":4,\"fn\":\"TakeControl\"", "{\"type\":\"reply\",\"id\":4,\"err\":0,\"lastError\":\"\"}"},
        {"\"id\":5,\"fn\":\"AirspyHfPreamp\"",
         "{\"type\":\"reply\",\"id\":5,\"err\":2,\"lastError\":\"not this receiver's setting\"}"},
        {"\"id\":6,\"fn\":\"Bogus\"",
         "{\"type\":\"reply\",\"id\":6,\"err\":2,\"lastError\":\"unknown call Bogus\"}"},
        {"\"id\":7,\"fn\":\"getdevices\"",
         "{\"type\":\"reply\",\"id\":7,\"err\":2,\"lastError\":\"unknown call getdevices\"}"},
        {"\"id\":8,\"fn\":\"ReleaseDevice\"", "{\"type\":\"reply\",\"id\":8,\"err\":0,\"lastError\":\"\"}"},
        {"\"id\":9,\"fn\":\"Init\"",
         "{\"type\":\"reply\",\"id\":9,\"err\":10,\"lastError\":\"no receiver selected\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(rig.call(c.fields), c.reply) << c.fields;
    // The one leave is ReleaseDevice's; the Init refused after it adds none.
    EXPECT_EQ(rig.madeReceiver(0)->leaves.load(), 1);
    EXPECT_EQ(rig.session->rxPointer(), nullptr);
}

TEST(SessionCalls, SelectingKeepsTheSameReceiverAndLeavesAnother) {
    SessionRig rig;
    Options options;
    options.devices = {"AAA1", "BBB2"};
    rig.build(options);
    rig.hello();
    EXPECT_EQ(
        rig.call("\"id\":1,\"fn\":\"SelectDevice\",\"serial\":\"CCC3\""),
        "{\"type\":\"reply\",\"id\":1,\"err\":1,\"lastError\":\"receiver not offered by this server\"}");
    EXPECT_EQ(rig.session->sharedRx(), nullptr);
    // The serial is matched without regard to case: "aaa1" selects the offered AAA1, and the
    // select below finds the same receiver object.
    EXPECT_NE(rig.call("\"id\":2,\"fn\":\"SelectDevice\",\"serial\":\"aaa1\"").find("\"err\":0"),
              std::string::npos);
    const auto first = rig.madeReceiver(0);
    EXPECT_NE(rig.call("\"id\":3,\"fn\":\"SelectDevice\",\"serial\":\"AAA1\"").find("\"err\":0"),
              std::string::npos);
    // Selecting the receiver already held joins it again without leaving it first.
    EXPECT_EQ(first->joins.load(), 2);
    EXPECT_EQ(first->leaves.load(), 0);
    // A serial that is not offered keeps the receiver the session has.
    EXPECT_NE(rig.call("\"id\":4,\"fn\":\"SelectDevice\",\"serial\":\"CCC3\"").find("\"err\":1"),
              std::string::npos);
    EXPECT_EQ(rig.session->sharedRx(), first);
    EXPECT_NE(rig.call("\"id\":5,\"fn\":\"SelectDevice\",\"serial\":\"BBB2\"").find("\"err\":0"),
              std::string::npos);
    // Two joins are undone by a single leave when the session moves to another receiver.
    EXPECT_EQ(first->leaves.load(), 1);
    EXPECT_EQ(rig.session->sharedRx()->serial(), "BBB2");
    EXPECT_EQ(rig.session->rxPointer(), rig.session->sharedRx().get());
    // The calls thread leaves the receiver on its way out.
    rig.session->finish();
    EXPECT_EQ(rig.madeReceiver(1)->leaves.load(), 1);
}

// Cases that came from faults found.

TEST(SessionCalls, AReceiverGivenUpThreeTimesIsNotKept) {
    SessionRig rig;
    rig.build();
    rig.hello();
    // Set before the select, so that every receiver it tries is already being given up.
    rig.receiversGivenUp.store(true);
    EXPECT_EQ(rig.call("\"id\":1,\"fn\":\"SelectDevice\",\"serial\":\"1000AB1234\""),
              "{\"type\":\"reply\",\"id\":1,\"err\":1,\"lastError\":\"the receiver is being given up: try "
              "again\"}");
    // Receivers are indexed from 0 in the order they were made, so index 2 is the third try and a
    // null at index 3 means there was no fourth.
    EXPECT_EQ(rig.madeReceiver(2)->joins.load(), 1);  // three objects, each tried once
    EXPECT_EQ(rig.madeReceiver(3), nullptr);
    EXPECT_EQ(rig.session->sharedRx(), nullptr);
    EXPECT_EQ(rig.session->rxPointer(), nullptr);
    // The failed select leaves the session as if it had never selected, so Init gets err 10.
    EXPECT_EQ(rig.call("\"id\":2,\"fn\":\"Init\""),
              "{\"type\":\"reply\",\"id\":2,\"err\":10,\"lastError\":\"no receiver selected\"}");
}

TEST(SessionCalls, SixtyFourCallsMayWaitAndNoMore) {
    SessionRig rig;
    rig.build();
    rig.hello();
    ASSERT_NE(rig.call("\"id\":1,\"fn\":\"SelectDevice\",\"serial\":\"1000AB1234\"").find("\"err\":0"),
              std::string::npos);
    rig.gate.hold();
    ASSERT_TRUE(rig.text("{\"type\":\"call\",\"id\":2,\"fn\":\"Init\"}"));
    // Call 2 must have left the queue before the loop fills it. Still queued, it would take one of
    // the 64 places and the loop's last call would be refused.
    ASSERT_TRUE(rig.gate.waitForWaiting(1));  // running, no longer waiting
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(rig.text("{\"type\":\"call\",\"id\":" + std::to_string(100 + i) + ",\"fn\":\"Init\"}"))
            << i;
    }
    // Checked before the 65th waiting call, so the close below can only be that call's doing.
    EXPECT_TRUE(rig.link->closes().empty());
    EXPECT_FALSE(rig.text("{\"type\":\"call\",\"id\":200,\"fn\":\"Init\"}"));
    EXPECT_EQ(rig.link->closes(), (std::vector<std::pair<int, std::string>>{{1008, "too many calls"}}));
    // Released, the calls waiting are answered in order.
    rig.gate.release();
    // Id 163 is the last of the 64 (100 + 63). Once its reply is there, the earlier ones can be
    // counted.
    ASSERT_TRUE(rig.link->waitForText("{\"type\":\"reply\",\"id\":163,\"err\":0,\"lastError\":\"\"}"));
    std::vector<int> ids;
    for (const std::string& t : rig.link->texts()) {
        // The prefix is 21 characters long, so substr(21) starts at the id, and stoi stops at the
        // comma after it.
        if (t.rfind("{\"type\":\"reply\",\"id\":", 0) == 0) ids.push_back(std::stoi(t.substr(21)));
    }
    // 66 is the select, the Init that was held and the 64 that waited; call 200 gets no reply.
    ASSERT_EQ(ids.size(), 66u);
    // ids[0] and ids[1] are calls 1 and 2, so ids[2] must be 100 and ids[65] must be 163.
    for (size_t i = 2; i < ids.size(); ++i) EXPECT_EQ(ids[i], 100 + static_cast<int>(i) - 2);
}

}  // namespace
}  // namespace sarv::test
