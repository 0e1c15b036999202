// User limits per origin and in all.
#include <gtest/gtest.h>

#include "server/access/Admission.h"

namespace sarv {
namespace {

// The steps of a case run in order on one Admission, so each depends on the sessions admitted
// before it. A limit of 0 means no limit.
TEST(Admission, CountsSessionsAgainstTheLimits) {
    struct Step {
        Origin origin;
        bool holder;
        bool admitted;
        const char* refusal;
    };
    struct Case {
        const char* what;
        int maxUsers, lanMax, tunnelMax;
        std::vector<Step> steps;
    };
    // In the second case the third step meets both limits, 2 of 2 in all and 1 of 1 on the LAN,
    // and the total is the one reported. In the token holder case all three sessions are counted
    // although each limit is 1.
    const Case cases[] = {
        {"tunnel limit",
         0, 0, 1,
         {{Origin::Tunnel, false, true, ""},
          {Origin::Tunnel, false, false, "server full: 1 of 1 users from the internet"},
          {Origin::Lan, false, true, ""}}},
        {"total limit before the origin's",
         2, 1, 0,
         {{Origin::Lan, false, true, ""},
          {Origin::Tunnel, false, true, ""},
          {Origin::Lan, false, false, "server full: 2 of 2 users"}}},
        {"LAN limit",
         0, 1, 0,
         {{Origin::Lan, false, true, ""}, {Origin::Lan, false, false, "server full: 1 of 1 users from this network"}}},
        {"a token holder is always admitted",
         1, 1, 1,
         {{Origin::Lan, false, true, ""}, {Origin::Lan, true, true, ""}, {Origin::Tunnel, true, true, ""}}},
        {"no limits", 0, 0, 0, {{Origin::Lan, false, true, ""}, {Origin::Lan, false, true, ""}}},
    };
    for (const Case& c : cases) {
        Admission a;
        a.maxUsers = c.maxUsers;
        a.lanMaxUsers = c.lanMax;
        a.tunnelMaxUsers = c.tunnelMax;
        int counts[2] = {0, 0};
        for (const Step& s : c.steps) {
            std::string error;
            EXPECT_EQ(a.admit(s.origin, s.holder, &error), s.admitted) << c.what;
            EXPECT_EQ(error, s.refusal) << c.what;
            // Mirrors the expected record: holders count like others, and a refused session must
            // leave both counters alone.
            if (s.admitted) ++counts[originIndex(s.origin)];
            EXPECT_EQ(a.admitted[0], counts[0]) << c.what;
            EXPECT_EQ(a.admitted[1], counts[1]) << c.what;
        }
    }
}

// A release without a session must not drive the count negative, or a later admit would let in one
// user too many.
TEST(Admission, ReleaseNeverGoesBelowZeroAndUsersJsonReportsTheRecord) {
    Admission a;
    a.release(Origin::Tunnel);
    EXPECT_EQ(a.admitted[1], 0);
    ASSERT_TRUE(a.admit(Origin::Tunnel, false, nullptr));
    ASSERT_TRUE(a.admit(Origin::Lan, false, nullptr));
    // No limit was set here, so the zeros and the 5 are the defaults of a new Admission.
    EXPECT_EQ(a.usersJson(),
              "{\"connected\":2,\"lan\":1,\"tunnel\":1,\"max_users\":0,\"lan_max_users\":0,"
              "\"tunnel_max_users\":5}");
    a.release(Origin::Tunnel);
    EXPECT_EQ(a.admitted[1], 0);
}

}  // namespace
}  // namespace sarv
