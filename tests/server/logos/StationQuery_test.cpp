// The station-logo query: accepted forms, request keys and the refusals.
#include <gtest/gtest.h>

#include "server/logos/LogoText.h"
#include "server/logos/StationQuery.h"

namespace sarv {
namespace {

// The key puts equal queries into one spelling: fixed parameter order, lower-case hex, khz without
// its leading zero and scids filled in as 0 when absent. So khz=99500&pi=c201&ecc=E1 becomes
// pi=c201&khz=99500&ecc=e1.
TEST(StationQuery, KeysOfAcceptedQueries) {
    struct Case {
        const char* query;
        const char* key;
        bool dab;
    } const cases[] = {
        {"pi=c201&khz=99500", "pi=c201&khz=99500", false},
        {"pi=C201&khz=099500", "pi=c201&khz=99500", false},
        {"khz=99500&pi=c201&ecc=E1", "pi=c201&khz=99500&ecc=e1", false},
        {"pi=c201&khz=99500&pi=0000", "pi=c201&khz=99500", false},  // the first pi counts
        {"pi=c2%301&khz=99500", "pi=c201&khz=99500", false},
        {"&&pi=c201&&khz=87500&x&y=", "pi=c201&khz=87500", false},
        {"sid=C221&eid=CE15&ecc=e1", "sid=c221&eid=ce15&ecc=e1&scids=0", true},
        {"sid=c221&eid=ce15&ecc=e1&scids=12", "sid=c221&eid=ce15&ecc=e1&scids=12", true},
        {"sid=0000c221&eid=ce15&ecc=e1&scids=9", "sid=0000c221&eid=ce15&ecc=e1&scids=9", true},
        {"sid=c221&eid=ce15&ecc=e1&pi=zzzz", "sid=c221&eid=ce15&ecc=e1&scids=0", true},  // DAB wins
    };
    for (const Case& c : cases) {
        // A fresh query for each row, so that no key or flag left by the row before can make a
        // check pass.
        StationQuery q;
        ASSERT_TRUE(parseStationQuery(c.query, &q)) << c.query;
        EXPECT_EQ(q.key, c.key) << c.query;
        EXPECT_EQ(q.dab, c.dab) << c.query;
    }
}

// Many rows sit one step outside an accepted value: khz runs from 87500 to 108000, so 87499 and
// 108001 fail. One leading zero in khz passes above, but two fail here. scids is 0 to 15 without
// leading zeros, and %2B is decoded before the number is checked, so the sign is refused.
TEST(StationQuery, RefusedQueries) {
    const char* const cases[] = {
        "",
        "pi=0201&khz=99500",
        "pi=c201&khz=87499",
        "pi=c201&khz=108001",
        "pi=c201&khz=9950",
        "pi=c201&khz=%2B99500",
        "pi=c201&khz=+99500",
        "pi=c201&khz=0099500",
        "pi=c201&khz=99500&ecc=e",
        "pi=c201&khz=99500&ecc=eg",
        "pi=c201&khz=99500&ecc=",
        "pi=c20&khz=99500",
        "pi=c2011&khz=99500",
        "pi=c20g&khz=99500",
        "PI=c201&khz=99500",
        "khz=99500",
        "pi=c201",
        "pi=c201&khz=99500%",
        "pi=c20%&khz=99500",
        "sid=c221&eid=ce15&ecc=e1&scids=00",
        "sid=c221&eid=ce15&ecc=e1&scids=09",
        "sid=c221&eid=ce15&ecc=e1&scids=16",
        "sid=c221&eid=ce15&ecc=e1&scids=",
        "sid=c221&eid=ce15&ecc=e1&scids=-1",
        "sid=c221&eid=ce15",
        "sid=0221&eid=ce15&ecc=e1",
        "sid=c22&eid=ce15&ecc=e1",
        "sid=c2210&eid=ce15&ecc=e1",
        "sid=c221&eid=ce1&ecc=e1",
        "sid=c221&ecc=e1",
        "pi=c201&khz=108000&sid",  // a bare sid selects DAB, and fails there
    };
    for (const char* query : cases) {
        StationQuery q;
        EXPECT_FALSE(parseStationQuery(query, &q)) << query;
    }
}

// An escape that is not followed by two hex digits stays as it is, and reading goes on at the next
// character. In %%41 the first percent sign is therefore kept and %41 becomes A.
TEST(StationQuery, UrlDecoding) {
    struct Case {
        // These are std::string because the %00x row yields a NUL byte. Its expected value gives
        // the length 2 explicitly, as a C string would end at the NUL.
        std::string in;
        std::string out;
    } const cases[] = {
        {"a+b", "a b"}, {"%41%6a", "Aj"}, {"%", "%"}, {"50%", "50%"}, {"%4", "%4"},
        {"%zz1", "%zz1"}, {"%%41", "%A"}, {"%00x", std::string("\0x", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(urlDecode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace sarv
