// The method rules every answer of the server applies: which methods a
// reading handler serves, and which answers leave out their body.
#include "server/text/HttpMethod.h"

#include <gtest/gtest.h>

namespace sarv {
namespace {

TEST(HttpMethod, ReadingHandlersServeGetAndHeadSpeltExactly) {
    struct Case {
        const char* method;
        bool served;
    };
    const Case cases[] = {
        {"GET", true}, {"HEAD", true}, {"get", false}, {"Head", false},
        {"POST", false}, {"GETX", false}, {"", false}, {"OPTIONS", false},
    };
    for (const Case& c : cases) EXPECT_EQ(readsOnly(c.method), c.served) << c.method;
}

// A refusal, a page and an API answer all keep their body from HEAD in any
// spelling, and from a request whose method is not known at all.
TEST(HttpMethod, HeadInAnyCaseAndAMissingMethodGetNoBody) {
    struct Case {
        const char* method;
        bool withoutBody;
    };
    const Case cases[] = {
        {nullptr, true}, {"HEAD", true}, {"head", true}, {"HeAd", true},
        {"GET", false},  {"POST", false}, {"HEADER", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answersWithoutBody(c.method), c.withoutBody) << (c.method != nullptr ? c.method : "(none)");
    }
}

}  // namespace
}  // namespace sarv
