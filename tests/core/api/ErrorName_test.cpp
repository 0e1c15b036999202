/*
 * Looks up names for error codes and compares them as C strings. The first test walks a table of
 * code and text pairs, with codes on both sides of the defined range. The second compares the
 * names of codes 0 to 24 with each other, pair by pair.
 */
#include "core/api/ErrorName.h"

#include <gtest/gtest.h>

#include <string>

#include "zovizid_api.h"

namespace {

struct NameCase {
    int code;
    const char* name;
};

TEST(ErrorName, NamesKnownAndUnknownCodes) {
    const NameCase cases[] = {
        {zovizid_api_Success, "zovizid_api_Success"},
        {zovizid_api_Fail, "zovizid_api_Fail"},
        {zovizid_api_HwError, "zovizid_api_HwError"},
        {zovizid_api_ServiceNotResponding, "zovizid_api_ServiceNotResponding"},
        {zovizid_api_FailedVerification1, "zovizid_api_FailedVerification1"},
        {zovizid_api_FailedVerification6, "zovizid_api_FailedVerification6"},
        {24, "zovizid_api_InvalidServiceVersion"},
        {25, "zovizid_api_UnknownError"},
        {-1, "zovizid_api_UnknownError"},
        {1000, "zovizid_api_UnknownError"},
    };
    for (const NameCase& c : cases) {
        EXPECT_STREQ(c.name, zovizid::errorName(c.code)) << "code " << c.code;
    }
}

// Every defined code has its own name: a shifted table would repeat one.
TEST(ErrorName, EveryDefinedCodeIsDistinct) {
    for (int a = 0; a <= 24; ++a) {
        // Two codes that both fell back to the unknown name would also fail below, but this stops
        // at the first and tells that cause apart.
        ASSERT_STRNE("zovizid_api_UnknownError", zovizid::errorName(a));
        for (int b = a + 1; b <= 24; ++b) {
            EXPECT_STRNE(zovizid::errorName(a), zovizid::errorName(b)) << a << " vs " << b;
        }
    }
}

}  // namespace
