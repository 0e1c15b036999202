// Canonical address texts, the form bans are kept in.
#include <gtest/gtest.h>

#include <string>

#include "server/net/AddressText.h"

namespace sarv {
namespace {

using namespace std::string_literals;

// Runs normaliseAddress over pairs of input and expected text, where an empty result means the
// input is no address. Accepted forms lose outer blanks, brackets, a zone such as %eth0 and the
// ::ffff: prefix; a port or a leading zero in an octet refuses the whole text.
TEST(NormaliseAddress, Table) {
    // The s suffix on the NUL case keeps the bytes after it; a plain literal would end at
    // 10.0.0.1.
    const std::pair<std::string, std::string> cases[] = {
        {"10.0.0.5", "10.0.0.5"},
        {" \t10.0.0.5\t ", "10.0.0.5"},
        {"::ffff:10.0.0.5", "10.0.0.5"},
        {"[::ffff:127.0.0.1]", "127.0.0.1"},
        {"[fe80::1]", "fe80::1"},
        {"fe80::1%eth0", "fe80::1"},
        {"[fe80::1%2]", "fe80::1"},
        {"FE80:0:0:0:0:0:0:0001", "fe80::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"::1", "::1"},
        {"::", "::"},
        {"0:0:0:0:0:0:0:1", "::1"},
        // what is no address
        {"", ""},
        {"   ", ""},
        {"example.com", ""},
        {"10.0.0", ""},
        {"10.0.0.256", ""},
        {"010.0.0.1", ""},
        {"10.0.0.1:80", ""},
        {"[fe80::1]:80", ""},
        {"[10.0.0.1", ""},
        {"10.0.0.1\0junk"s, ""},
        {"10.0.0.1 x", ""},
        {"%eth0", ""},
        {"[]", ""},
        {":::1", ""},
    };
    for (const auto& [text, canonical] : cases) {
        EXPECT_EQ(normaliseAddress(text), canonical) << "'" << text << "'";
    }
}

}  // namespace
}  // namespace sarv
