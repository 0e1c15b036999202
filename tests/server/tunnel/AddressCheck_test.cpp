// The address check's reading of the resolver's answer and of the server's
// response; the check against real DNS and TLS servers is in the fixture.
#include <gtest/gtest.h>

#include <arpa/nameser.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/tunnel/DnsAnswer.h"
#include "server/tunnel/AddressCheck.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Record {
    uint16_t type;
    Bytes data;
};

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

// A response to "a.test A" with the records in its answer section, names
// compressed to the question's.
Bytes answer(const std::vector<Record>& records) {
    Bytes b;
    put16(b, 0x1234);
    put16(b, 0x8180);
    put16(b, 1);
    put16(b, static_cast<unsigned>(records.size()));
    put16(b, 0);
    put16(b, 0);
    for (const char* label : {"a", "test"}) {
        b.push_back(static_cast<unsigned char>(std::string(label).size()));
        b.insert(b.end(), label, label + std::string(label).size());
    }
    b.push_back(0);
    put16(b, ns_t_a);
    put16(b, ns_c_in);
    for (const Record& r : records) {
        put16(b, 0xC00C);
        put16(b, r.type);
        put16(b, ns_c_in);
        put16(b, 0);
        put16(b, 60);
        put16(b, static_cast<unsigned>(r.data.size()));
        b.insert(b.end(), r.data.begin(), r.data.end());
    }
    return b;
}

const Bytes kCnameData = {1, 'b', 4, 't', 'e', 's', 't', 0};

std::string first(const Bytes& b, int length, int buffer) {
    return sarv::firstAddressRecord(b.data(), length, buffer);
}

TEST(AddressCheck, FirstUsableARecord) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        const char* address;
    };
    const std::vector<Case> cases = {
        {"one A", {{ns_t_a, {192, 0, 2, 7}}}, "192.0.2.7"},
        {"after a CNAME", {{ns_t_cname, kCnameData}, {ns_t_a, {192, 0, 2, 8}}, {ns_t_a, {192, 0, 2, 9}}},
         "192.0.2.8"},
        {"a CNAME only", {{ns_t_cname, kCnameData}}, ""},
        {"an A of the wrong length", {{ns_t_a, {192, 0, 2}}, {ns_t_a, {192, 0, 2, 10}}}, "192.0.2.10"},
        {"no answers", {}, ""},
        {"AAAA only", {{ns_t_aaaa, Bytes(16, 1)}}, ""},
    };
    for (const Case& c : cases) {
        const Bytes b = answer(c.records);
        EXPECT_EQ(first(b, static_cast<int>(b.size()), static_cast<int>(b.size())), c.address) << c.name;
    }
}

TEST(AddressCheck, FailedOrCutAnswers) {
    const Bytes b = answer({{ns_t_a, {192, 0, 2, 7}}});
    const int size = static_cast<int>(b.size());
    EXPECT_EQ(first(b, 0, size), "");
    EXPECT_EQ(first(b, -1, size), "");
    EXPECT_EQ(first(b, size - 2, size), "");  // the record's data cut short
}

// ---- cases that came from faults found

// Over TCP the resolver returns the whole length of an answer longer than
// the buffer; reading that length would read past the buffer.
TEST(AddressCheck, AnswerLongerThanTheBufferIsNoAnswer) {
    const Bytes b = answer({{ns_t_a, {192, 0, 2, 7}}});
    EXPECT_EQ(first(b, static_cast<int>(b.size()), static_cast<int>(b.size()) - 1), "");
    EXPECT_EQ(first(b, 70000, sarv::kDnsAnswerBytes), "");
}

TEST(AddressCheck, ResponsesThatShowTheServer) {
    struct Case {
        const char* response;
        bool ok;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"ws\":\"/iq\"}", true},
        {"HTTP/1.1 200 OK\r\n\r\n{\"version\":\"x\"}", false},
        {"HTTP/1.0 200 OK\r\n\r\n{\"ws\":\"/iq\"}", false},
        {"HTTP/1.1 301 Moved Permanently\r\nLocation: /\r\n\r\n{\"ws\":\"/iq\"}", false},
        {" HTTP/1.1 200 OK\r\n\r\n{\"ws\":1}", false},
        {"HTTP/1.1 200", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(sarv::answersLikeSarv(c.response), c.ok) << c.response;
}

TEST(AddressCheck, WithoutAContextItFails) {
    sarv::TunnelSettings settings;
    settings.resolvers[0] = "not an address";
    settings.resolvers[1] = "";
    EXPECT_FALSE(sarv::checkTunnelAddress(nullptr, "a.test", settings, -1));
}

}  // namespace
