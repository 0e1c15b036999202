// RadioDNS names, bearer identifiers and the country codes tried for FM.
#include <gtest/gtest.h>

#include "server/logos/RadioDnsNames.h"

namespace sarv {
namespace {

// Builds the DNS name and the bearer identifiers of FM and DAB stations from their codes, and
// lists the country codes to try for FM. The DNS name runs from the most specific part to the
// least, and the bearer holds the same parts in reverse.
TEST(RadioDnsNames, FmNamesAndFrequencyLabels) {
    const StationNames n = fmStationNames("c201", 99500, "e1");
    EXPECT_EQ(n.radioDnsName, std::string("09950.c201.ce1.fm.") + kRadioDnsRoot);
    EXPECT_EQ(n.bearers, (std::vector<std::string>{"fm:ce1.c201.09950", "fm:ce1.c201.*"}));
    struct Case {
        // The label counts steps of 10 kHz in five digits, rounding halves up: 99495 gives 09950
        // and 99494 gives 09949.
        long khz;
        const char* label;
    } const cases[] = {{87500, "08750"}, {99500, "09950"}, {108000, "10800"}, {99495, "09950"}, {99494, "09949"}};
    for (const Case& c : cases) {
        EXPECT_EQ(fmStationNames("c201", c.khz, "e1").bearers[0], std::string("fm:ce1.c201.") + c.label) << c.khz;
    }
}

// The last number is written in hexadecimal, so 12 becomes c and 15 becomes f.
TEST(RadioDnsNames, DabNames) {
    const StationNames n = dabStationNames("c221", "ce15", "e1", 0);
    EXPECT_EQ(n.radioDnsName, std::string("0.c221.ce15.ce1.dab.") + kRadioDnsRoot);
    EXPECT_EQ(n.bearers, std::vector<std::string>{"dab:ce1.ce15.c221.0"});
    EXPECT_EQ(dabStationNames("c221", "ce15", "e1", 12).radioDnsName, std::string("c.c221.ce15.ce1.dab.") + kRadioDnsRoot);
    EXPECT_EQ(dabStationNames("c221", "ce15", "e1", 15).bearers[0], "dab:ce1.ce15.c221.f");
}

// The vectors are compared in order, so the order of the codes counts too. The digit 0 has no
// country and gives an empty list.
TEST(RadioDnsNames, CountryCodesInTableOrder) {
    struct Case {
        char digit;
        std::vector<std::string> codes;
    } const cases[] = {
        {'1', {"e0", "e1", "e2", "e3", "e4"}},
        {'4', {"e0", "e1", "e2", "e3"}},
        {'5', {"e0", "e1", "e2"}},
        {'6', {"e0", "e1", "e2", "e4"}},
        {'8', {"e0", "e1", "e3", "e4"}},
        {'e', {"e1", "e2", "e3"}},
        {'f', {"e0", "e1", "e2", "e3", "e4"}},
        {'0', {}},
    };
    for (const Case& c : cases) EXPECT_EQ(fmCountryCodes(c.digit), c.codes) << c.digit;
}

}  // namespace
}  // namespace sarv
