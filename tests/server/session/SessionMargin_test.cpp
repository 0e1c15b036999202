// The quality margin a page may choose below its origin's highest quality.
#include <gtest/gtest.h>

#include "server/session/SessionRig.h"

namespace sarv::test {
namespace {

// Checks how a page's wish and its origin's limit combine into one margin, first in
// effectiveMargin alone, then through a session's messages. A higher number means higher quality,
// except that 0 means lossless, above them all; a negative wish means no choice and yields the
// origin's limit. Other wishes are rounded and kept within 10 to 60, then capped by the origin:
// with origin 0, 16.4 gives 16 and 5 gives 10, while with origin 20 both 26 and 0 give 20.
TEST(EffectiveMargin, NeverAboveTheOriginsHighestQuality) {
    const struct {
        double origin, page, effective;
    } cases[] = {
        {0, -1, 0}, {20, -1, 20}, {20, 13, 13}, {20, 26, 20},  {20, 0, 20},
        {0, 5, 10}, {0, 70, 60},  {0, 0, 0},    {0, 16.4, 16}, {26, 12.5, 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(effectiveMargin(c.origin, c.page), c.effective) << "M " << c.origin << ", P " << c.page;
    }
}

TEST(SessionMargin, TheChoiceIsAppliedAndTold) {
    SessionRig rig;
    Options options;
    options.maxMargin = {20, 10};
    rig.build(options);
    rig.hello();
    EXPECT_EQ(rig.session->margin(), 20);
    const struct {
        const char* asked;
        const char* told;
        double margin;
    } cases[] = {
        {"13", "{\"type\":\"min_margin\",\"min_margin\":13,\"max_margin\":20}", 13},
        {"26", "{\"type\":\"min_margin\",\"min_margin\":20,\"max_margin\":20}", 20},
        {"-4", "{\"type\":\"min_margin\",\"min_margin\":20,\"max_margin\":20}", 20},
        {"\"16\"", "{\"type\":\"min_margin\",\"min_margin\":20,\"max_margin\":20}", 20},
        {"true", "{\"type\":\"min_margin\",\"min_margin\":10,\"max_margin\":20}", 10},
    };
    for (const auto& c : cases) {
        // Each request is answered, even when the margin stays at 20 as in the middle cases, so
        // the answer is the text at this index.
        const size_t before = rig.link->texts().size();
        ASSERT_TRUE(rig.text(std::string("{\"type\":\"set_min_margin\",\"min_margin\":") + c.asked + "}"));
        ASSERT_TRUE(rig.link->waitForTexts(before + 1));
        EXPECT_EQ(rig.link->texts()[before], c.told) << c.asked;
        EXPECT_EQ(rig.session->margin(), c.margin) << c.asked;
    }
    // The origin's limit changes: sessions that said hello are told again.
    rig.hub->setMaxMargin(Origin::Lan, 0);
    // The page's last choice outlives the change: its margin stays 10 while the limit it is told
    // becomes lossless.
    EXPECT_TRUE(
        rig.link->waitForText("{\"type\":\"min_margin\",\"min_margin\":10,\"max_margin\":\"lossless\"}"));
}

}  // namespace
}  // namespace sarv::test
