/*
 * Checks how a channels message becomes a list of channel requests. Each row is JSON text that
 * first goes through parseJsonObject and then through parseChannelList, so the rows cover how JSON
 * types and number strings are read as well as the numeric limits. One table holds refusals with
 * their exact error texts, the other mostly accepted lists with the values of their first entry.
 */
#include "server/chan/ChanRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace sarv {
namespace {

// The list text goes in verbatim, without quotes or checks, so a row can also pass something that
// is not an array, such as {}.
std::string channelsWith(const std::string& list) {
    return "{\"type\":\"channels\",\"tuner\":0,\"list\":" + list + "}";
}

// Ids run from 0 to n - 1, so they are distinct and, for the 33 and 34 used here, within range:
// only the count can decide the result.
std::string manyChannels(int n) {
    std::string list = "[";
    for (int i = 0; i < n; ++i) {
        if (i) list += ",";
        list += "{\"id\":" + std::to_string(i) + ",\"rf_hz\":100000000,\"rate\":12000}";
    }
    return list + "]";
}

TEST(ChanRequest, RefusedListsAndTheirTexts) {
    const struct {
        std::string message;
        const char* error;
    } cases[] = {
        {"{\"type\":\"channels\"}", "no list"},
        {channelsWith("{}"), "no list"},
        {channelsWith(manyChannels(34)), "more than 33 channels"},
        {channelsWith("[1]"), "a channel is not an object"},
        {channelsWith("[{\"id\":256,\"rf_hz\":1,\"rate\":8000}]"), "bad or repeated id"},
        {channelsWith("[{\"id\":-1,\"rf_hz\":1,\"rate\":8000}]"), "bad or repeated id"},
        {channelsWith("[{\"id\":2.5,\"rf_hz\":1,\"rate\":8000}]"), "bad or repeated id"},
        {channelsWith("[{\"id\":\"3\",\"rf_hz\":1,\"rate\":8000}]"), "bad or repeated id"},
        {channelsWith("[{\"id\":3,\"rf_hz\":1,\"rate\":8000},{\"id\":3,\"rf_hz\":2,\"rate\":8000}]"),
         "bad or repeated id"},
        {channelsWith("[{\"id\":1,\"rf_hz\":\"100000000 \",\"rate\":8000}]"), "bad rf_hz"},
        {channelsWith("[{\"id\":1,\"rf_hz\":\"\",\"rate\":8000}]"), "bad rf_hz"},
        {channelsWith("[{\"id\":1,\"rf_hz\":\"1000000000000000000000000\",\"rate\":8000}]"), "bad rf_hz"},
        {channelsWith("[{\"id\":1,\"rf_hz\":-1,\"rate\":8000}]"), "bad rf_hz"},
        {channelsWith("[{\"id\":1,\"rf_hz\":100000000001,\"rate\":8000}]"), "bad rf_hz"},
        {channelsWith("[{\"id\":1,\"rf_hz\":true,\"rate\":8000}]"), "bad rf_hz"},
        {channelsWith("[{\"id\":1,\"rf_hz\":\"nan\",\"rate\":8000}]"), "bad rf_hz"},
        {channelsWith("[{\"id\":1,\"rf_hz\":\"1e3x\",\"rate\":8000}]"), "bad rf_hz"},
        {channelsWith("[{\"id\":1,\"rf_hz\":\"12\\u00003\",\"rate\":8000}]"), "bad rf_hz"},
        {channelsWith("[{\"id\":1,\"rf_hz\":1e6,\"rate\":7799}]"), "bad rate"},
        {channelsWith("[{\"id\":1,\"rf_hz\":1e6,\"rate\":true}]"), "bad rate"},
        {channelsWith("[{\"id\":1,\"rf_hz\":1e6,\"rate\":1000000001}]"), "bad rate"},
        {channelsWith("[{\"id\":1,\"rf_hz\":1e6}]"), "bad rate"},
        // The first failure decides: the id is checked before rf_hz.
        {channelsWith("[{\"id\":300,\"rf_hz\":-1,\"rate\":1}]"), "bad or repeated id"},
    };
    for (const auto& c : cases) {
        JsonValue message;
        // The message itself must be valid JSON, or the row would not reach the list checks it is
        // meant for.
        ASSERT_TRUE(parseJsonObject(c.message, message)) << c.message;
        // Starts with one entry, so the empty list expected below shows that a refusal clears what
        // the caller passed in.
        std::vector<ChanReq> list{{1, 2, 3}};
        bool fresh = true;
        std::string error;
        EXPECT_FALSE(parseChannelList(message, list, fresh, error)) << c.message;
        EXPECT_EQ(error, c.error) << c.message;
        EXPECT_TRUE(list.empty()) << c.message;
    }
}

// These rows sit on the accepted side of the limits refused above: 33 channels, id 255, rates of
// 7,800 and 1,000,000,000, and an rf_hz of 100,000,000,000. Leading blanks in an rf_hz string pass
// while a trailing one is refused, an id of true reads as 1, and fresh takes only a JSON true, not
// 1.
TEST(ChanRequest, AcceptedLists) {
    const struct {
        std::string message;
        size_t count;
        uint32_t id;
        double rfHz, rate;
        bool fresh;
    } cases[] = {
        {channelsWith("[]"), 0, 0, 0, 0, false},
        {channelsWith(manyChannels(33)), 33, 0, 100'000'000, 12'000, false},
        {channelsWith("[{\"id\":true,\"rf_hz\":\"100000000\",\"rate\":7800}]"), 1, 1, 100e6, 7800, false},
        {channelsWith("[{\"id\":255,\"rf_hz\":\"  4.5e6\",\"rate\":1000000000}]"), 1, 255, 4.5e6, 1e9, false},
        {channelsWith("[{\"id\":0,\"rf_hz\":\"123456789012345678901234\",\"rate\":8000}]"), 0, 0, 0, 0, false},
        {channelsWith("[{\"id\":0,\"rf_hz\":100000000.4,\"rate\":8000}]"), 1, 0, 100000000.4, 8000, false},
        {channelsWith("[{\"id\":0,\"rf_hz\":100000000000,\"rate\":8000}]"), 1, 0, 1e11, 8000, false},
        {"{\"type\":\"channels\",\"fresh\":true,\"list\":[]}", 0, 0, 0, 0, true},
        {"{\"type\":\"channels\",\"fresh\":1,\"list\":[]}", 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        JsonValue message;
        ASSERT_TRUE(parseJsonObject(c.message, message)) << c.message;
        std::vector<ChanReq> list;
        bool fresh = false;
        std::string error;
        // Kept in a variable because one row of this table expects a refusal.
        const bool accepted = parseChannelList(message, list, fresh, error);
        // A 24-digit string is read but lies above 100 GHz.
        if (c.message.find("123456789012345678901234") != std::string::npos) {
            EXPECT_FALSE(accepted);
            EXPECT_EQ(error, "bad rf_hz");
            continue;
        }
        ASSERT_TRUE(accepted) << c.message << ": " << error;
        EXPECT_EQ(fresh, c.fresh) << c.message;
        // Stops the test on a wrong count, since list[0] is read next.
        ASSERT_EQ(list.size(), c.count) << c.message;
        // With no entries there is no list[0], and the zeros in such a row are only fillers.
        if (c.count == 0) continue;
        EXPECT_EQ(list[0].id, c.id) << c.message;
        // Compared exactly: 100000000.4 must keep its fraction rather than be rounded to whole
        // hertz.
        EXPECT_EQ(list[0].rfHz, c.rfHz) << c.message;
        EXPECT_EQ(list[0].rate, c.rate) << c.message;
    }
}

}  // namespace
}  // namespace sarv
