// Member look-ups with their fallbacks.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/text/Json.h"

namespace sarv {
namespace {

// Parses small JSON texts and checks what looking up a member gives when it has the wanted kind,
// another kind or is missing. This helper turns text into a value, and the typed getters are then
// compared with their fallbacks, mainly on the object in kMembers. A failed parse is reported here
// without ending the test, so the look-ups that follow run on whatever the value then holds.
JsonValue parsed(const std::string& text) {
    JsonValue v;
    EXPECT_TRUE(parseJsonText(text, v)) << text;
    return v;
}

const char* const kMembers = R"({
  "five": 5.0, "half": 2.5, "min": -2147483648, "over": 2147483648, "under": -2147483649,
  "big": 3e9, "yes": true, "no": false, "one": 1, "str5": "5", "strtrue": "true",
  "nil": null, "obj": {"x": 1}, "arr": [1], "negzero": -0, "tiny": 1e-300
})";

struct IntCase {
    const char* member;
    int expected;
};

TEST(JsonValueGetInt, WholeNumbersInRangeElseFallback) {
    const JsonValue v = parsed(kMembers);
    // No member holds -7, so that result can only be the fallback. "over" and "under" lie one
    // outside the int range, and "tiny" must not be cut to 0, since it is not whole. The minimum
    // is written as a difference because 2147483648 does not fit an int before the minus applies.
    const IntCase cases[] = {
        {"five", 5},     {"half", -7},    {"min", -2147483647 - 1}, {"over", -7},
        {"under", -7},   {"big", -7},     {"yes", 1},               {"no", 0},
        {"str5", -7},    {"nil", -7},     {"obj", -7},              {"arr", -7},
        {"missing", -7}, {"negzero", 0},  {"tiny", -7},
    };
    for (const IntCase& c : cases) EXPECT_EQ(v.getInt(c.member, -7), c.expected) << c.member;
}

TEST(JsonValueGetBool, OnlyTrueIsTrue) {
    const JsonValue v = parsed(kMembers);
    EXPECT_TRUE(v.getBool("yes"));
    // The number 1 is not true here, although getInt reads true as 1.
    for (const char* name : {"no", "one", "strtrue", "nil", "missing", "obj"}) {
        EXPECT_FALSE(v.getBool(name)) << name;
    }
    EXPECT_FALSE(v.getBool(nullptr));
}

TEST(JsonValueGetString, OnlyStrings) {
    const JsonValue v = parsed(kMembers);
    EXPECT_EQ(v.getString("str5"), "5");
    for (const char* name : {"five", "yes", "nil", "obj", "arr", "missing"}) {
        EXPECT_EQ(v.getString(name), "") << name;
    }
}

TEST(JsonValueGet, MissingMembersAndNonObjectsGiveTheSharedNull) {
    const JsonValue obj = parsed(kMembers);
    const JsonValue arr = parsed(R"([{"a":1}])");
    const JsonValue str = parsed(R"("a")");
    // Addresses are compared, not contents: a missing member must give the one shared object, not
    // merely some null value.
    EXPECT_EQ(&obj.get("missing"), &JsonValue::sharedNull());
    EXPECT_EQ(&arr.get("a"), &JsonValue::sharedNull());
    EXPECT_EQ(&str.get("a"), &JsonValue::sharedNull());
    EXPECT_EQ(&obj.get("Five"), &JsonValue::sharedNull());  // case-sensitive
    EXPECT_EQ(JsonValue::sharedNull().kind, JsonValue::kNull);
    // Look-ups chain through missing members without harm.
    EXPECT_EQ(obj.get("missing").get("deeper").getInt("x", 3), 3);
    EXPECT_EQ(obj.get("obj").getInt("x", 0), 1);
}

TEST(JsonValueGet, FreshValueIsNullAndCopiesAreDeep) {
    JsonValue fresh;
    EXPECT_EQ(fresh.kind, JsonValue::kNull);
    EXPECT_EQ(fresh.number, 0.0);
    JsonValue v = parsed(R"({"a":{"b":[1,2]}})");
    JsonValue copy = v;
    // Empties the inner array through the original only; if the copy shared storage, its size
    // below would be 0 instead of 2.
    v.object["a"].object["b"].array.clear();
    EXPECT_EQ(copy.get("a").get("b").array.size(), 2u);
}

TEST(JsonValueGet, SharedNullFirstUseFromManyThreads) {
    // The first use races between threads; all must see one null value.
    std::vector<const JsonValue*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The temporary dies at the end of the statement, but the stored pointer stays usable
        // because it refers to the shared null. Each thread writes its own element of a vector
        // sized beforehand.
        threads.emplace_back([&seen, i] { seen[i] = &JsonValue().get("x"); });
    }
    for (auto& t : threads) t.join();
    for (const JsonValue* p : seen) EXPECT_EQ(p, &JsonValue::sharedNull());
}

}  // namespace
}  // namespace sarv
