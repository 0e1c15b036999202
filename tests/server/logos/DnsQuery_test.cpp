// The RadioDNS look-up's reading of an answer apart from the resolver: what
// is an answer, and what its response code makes of it.
#include "server/logos/DnsQuery.h"

#include <gtest/gtest.h>

#include <vector>

namespace sarv {
namespace {

// A response to "a.test CNAME" naming b.test, with the response code given.
std::vector<unsigned char> cnameAnswer(unsigned char rcode) {
    return {0x12, 0x34, 0x81, static_cast<unsigned char>(0x80 | rcode), 0, 1, 0, 1, 0, 0, 0, 0,
            1,    'a',  4,    't',  'e', 's', 't', 0, 0, 5, 0, 1,
            0xC0, 0x0C, 0,    5,    0, 1, 0, 0, 0, 60, 0, 4, 1, 'b', 0xC0, 0x0E};
}

TEST(DnsQuery, AnAnswerIsWholeInItsBufferAndSaysNoError) {
    struct Case {
        const char* name;
        unsigned char rcode;
        int extraReported;  // bytes the resolver reports beyond the answer's
        bool usable;
        FetchCode error;
    };
    const Case cases[] = {
        {"a whole answer", 0, 0, true, FetchCode::Done},
        {"no such name", 3, 0, false, FetchCode::Done},
        {"cut short by the buffer", 0, 1, false, FetchCode::Failed},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> b = cnameAnswer(c.rcode);
        const int size = static_cast<int>(b.size());
        ns_msg message{};
        FetchCode error = FetchCode::Done;
        EXPECT_EQ(readDnsAnswer(b.data(), size + c.extraReported, size, &message, &error), c.usable) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        if (!c.usable) continue;
        std::string target;
        EXPECT_EQ(cnameOfAnswer(message, &target), FetchCode::Done);
        EXPECT_EQ(target, "b.test");
    }
}

}  // namespace
}  // namespace sarv
