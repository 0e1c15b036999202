// What of a resolver's answer buffer is read: the whole answer when it fits,
// nothing when the resolver reports more than the buffer holds.
#include "server/net/DnsAnswer.h"

#include <gtest/gtest.h>

#include <vector>

namespace sarv {
namespace {

// A whole response to "a.test A" with one A record, and room after it.
std::vector<unsigned char> answerWithRoom(int* length) {
    std::vector<unsigned char> b = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0,
                                    1,    'a',  4,    't',  'e', 's', 't', 0, 0, 1, 0, 1,
                                    0xC0, 0x0C, 0,    1,    0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 7};
    *length = static_cast<int>(b.size());
    b.resize(b.size() + 16, 0);
    return b;
}

TEST(DnsAnswer, ParsesOnlyAWholeAnswerWithinTheBuffer) {
    int whole = 0;
    const std::vector<unsigned char> b = answerWithRoom(&whole);
    struct Case {
        const char* name;
        int received;
        int bufferBytes;
        bool parsed;
    };
    const Case cases[] = {
        {"the whole answer", whole, static_cast<int>(b.size()), true},
        {"the whole answer filling the buffer", whole, whole, true},
        // The resolver took a longer answer over TCP and kept what fitted:
        // the part in the buffer parses as a message, but it is cut short.
        {"reported one byte longer than the buffer", whole + 1, whole, false},
        {"reported far longer than the buffer", 70000, whole, false},
        {"a failed query", -1, whole, false},
        {"nothing received", 0, whole, false},
        {"cut inside the record", whole - 1, whole, false},
        {"only the header", 12, whole, false},
    };
    for (const Case& c : cases) {
        ns_msg message{};
        EXPECT_EQ(parseDnsAnswer(b.data(), c.received, c.bufferBytes, &message), c.parsed) << c.name;
        if (c.parsed) {
            EXPECT_EQ(ns_msg_count(message, ns_s_an), 1) << c.name;
        }
    }
}

}  // namespace
}  // namespace sarv
