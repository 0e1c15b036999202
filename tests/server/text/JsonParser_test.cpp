// The JSON reader: whole texts, nesting, duplicates, numbers, escapes and the
// leniencies the server's peers rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "server/text/Json.h"

namespace sarv {
namespace {

using namespace std::string_literals;

// Feeds JSON texts to the parser at three levels and compares what it accepts and builds with
// tables of expected results. Two parameterized suites go through parseJsonText, one for
// acceptance and one for the bytes of decoded strings; plain tests then look at numbers, nested
// values and names. parseJsonObject is tried for its demand that the outermost value be an object.
// The last tests drive JsonParser directly, setting pos before a call and reading it afterwards to
// see where parsing stopped.
struct AcceptCase {
    const char* name;
    std::string text;
    bool accepted;
};

// Puts depth opening and closing brackets around inner: nested(2, "1") gives [[1]].
std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AcceptCase; without it a failure would show the struct's raw bytes instead of the name.
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class WholeTextAcceptance : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(WholeTextAcceptance, AcceptsOrRefuses) {
    const AcceptCase& c = GetParam();
    JsonValue v;
    EXPECT_EQ(parseJsonText(c.text, v), c.accepted) << c.name << ": " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    JsonTexts, WholeTextAcceptance,
    ::testing::Values(
        // whole texts and white space
        AcceptCase{"object with spaces around", " {} ", true},
        AcceptCase{"all four space bytes", "\t\r\n {}\n\r\t ", true},
        AcceptCase{"trailing letter", "{} x", false},
        AcceptCase{"empty text", "", false},
        AcceptCase{"only spaces", "   ", false},
        AcceptCase{"empty array", "[]", true},
        AcceptCase{"two values", "{}{}", false},
        AcceptCase{"vertical tab is no space", "\v{}", false},
        AcceptCase{"form feed is no space", "{}\f", false},
        AcceptCase{"non-breaking space is no space", "\xc2\xa0{}", false},
        AcceptCase{"NUL after value", "{}\0"s, false},
        // nesting: nine containers at most
        AcceptCase{"nine nested empty arrays", nested(9, ""), true},
        AcceptCase{"ten nested arrays", nested(10, ""), false},
        AcceptCase{"nine arrays around a number", nested(9, "1"), false},
        AcceptCase{"eight arrays around a number", nested(8, "1"), true},
        AcceptCase{"nine objects, innermost empty",
                   R"({"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{}}}}}}}}})", true},
        AcceptCase{"nine objects around a string",
                   R"({"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":"x"}}}}}}}}})", false},
        AcceptCase{"very deep nesting", nested(100000, ""), false},
        AcceptCase{"unclosed deep nesting", std::string(100000, '['), false},
        // members and separators
        AcceptCase{"spaces around colon", "{\"a\" : 1}", true},
        AcceptCase{"control byte before colon", "{\"a\"\x01:1}", false},
        AcceptCase{"name without quotes", "{a:1}", false},
        AcceptCase{"missing colon", "{\"a\" 1}", false},
        AcceptCase{"missing value", "{\"a\":}", false},
        AcceptCase{"comma before bracket", "[1,2,]", false},
        AcceptCase{"comma before brace", "{\"a\":1,}", false},
        AcceptCase{"leading comma", "[,1]", false},
        AcceptCase{"missing comma", "[1 2]", false},
        AcceptCase{"unclosed array", "[1,2", false},
        AcceptCase{"unclosed object", "{\"a\":1", false},
        AcceptCase{"mismatched closer", "[1}", false},
        AcceptCase{"spaces everywhere", " [ 1 , { \"a\" : [ ] } , \"x\" ] ", true},
        // words
        AcceptCase{"true", "true", true},
        AcceptCase{"false", "false", true},
        AcceptCase{"null", "null", true},
        AcceptCase{"word with more letters", "[truex]", false},
        AcceptCase{"cut word", "[tru]", false},
        AcceptCase{"capital word", "True", false},
        // numbers
        AcceptCase{"leading zeros", "007", true},
        AcceptCase{"hexadecimal", "0x1A", true},
        AcceptCase{"bare fraction after sign", "-.5", true},
        AcceptCase{"number ending in point", "1.", true},
        AcceptCase{"leading plus", "+1", false},
        AcceptCase{"leading point", ".5", false},
        AcceptCase{"lone minus", "-", false},
        AcceptCase{"overflow", "1e400", false},
        AcceptCase{"negative overflow", "-1e400", false},
        AcceptCase{"infinity word", "-inf", false},
        AcceptCase{"nan word", "-nan", false},
        AcceptCase{"underflow", "1e-400", true},
        AcceptCase{"number then letter", "[1x]", false},
        // strings
        AcceptCase{"unterminated string", "\"abc", false},
        AcceptCase{"backslash last", "\"abc\\", false},
        AcceptCase{"raw tab in string", "\"a\tb\"", true},
        AcceptCase{"short \\u escape at end", "\"\\u00", false},
        AcceptCase{"bad hex digits", "\"\\u12zz\"", false},
        AcceptCase{"bad hex after high surrogate", "\"\\ud83d\\u12zz\"", false}),
    [](const auto& info) {
        // Test names may hold letters, digits and underscores, so "number then letter" becomes
        // number_then_letter. Two case names must not turn into the same text, since GoogleTest
        // refuses duplicates.
        std::string n = info.param.name;
        for (char& ch : n) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

struct StringCase {
    const char* name;
    // The JSON text with its quotes; raw literals in the table leave the backslashes for the
    // parser to decode.
    std::string literal;
    std::string bytes;
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class StringDecoding : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringDecoding, GivesTheBytes) {
    const StringCase& c = GetParam();
    JsonValue v;
    ASSERT_TRUE(parseJsonText(c.literal, v)) << c.literal;
    EXPECT_EQ(v.kind, JsonValue::kString);
    EXPECT_EQ(v.string, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    JsonStrings, StringDecoding,
    ::testing::Values(
        StringCase{"short escapes", R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        StringCase{"quote backslash slash", R"("\"\\\/")", "\"\\/"},
        StringCase{"unknown escape stands for itself", R"("\q")", "q"},
        StringCase{"two-byte escape", R"("\u00e9")", "\xc3\xa9"},
        StringCase{"three-byte escape upper hex", R"("\u20AC")", "\xe2\x82\xac"},
        StringCase{"NUL escape", R"("\u0000")", "\0"s},
        StringCase{"last one-byte code", R"("\u007f")", "\x7f"},
        StringCase{"first two-byte code", R"("\u0080")", "\xc2\x80"},
        StringCase{"first three-byte code", R"("\u0800")", "\xe0\xa0\x80"},
        StringCase{"surrogate pair combined", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        StringCase{"highest pair", R"("\udbff\udfff")", "\xf4\x8f\xbf\xbf"},
        StringCase{"lone high surrogate", R"("\ud83dx")", "\xef\xbf\xbdx"},
        StringCase{"high surrogate at end", R"("\ud83d")", "\xef\xbf\xbd"},
        StringCase{"lone low surrogate", R"("\ude00")", "\xef\xbf\xbd"},
        StringCase{"two high surrogates then low", R"("\ud83d\ud83d\ude00")",
                   "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        StringCase{"high surrogate then plain escape", R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},
        StringCase{"raw control bytes kept", "\"a\tb\x01\nc\"", "a\tb\x01\nc"},
        StringCase{"raw invalid UTF-8 kept", "\"\xff\xfe\"", "\xff\xfe"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

struct NumberCase {
    std::string text;
    double value;
};

TEST(JsonParserNumbers, ReadAsTheCLibraryReadsThem) {
    const NumberCase cases[] = {
        {"0", 0.0},           {"-0", -0.0},           {"007", 7.0},   {"0x1A", 26.0},
        {"-.5", -0.5},        {"1.", 1.0},            {"2.5e3", 2500.0},
        {"1.7976931348623157e308", 1.7976931348623157e308}, {"-12", -12.0},
    };
    for (const NumberCase& c : cases) {
        JsonValue v;
        ASSERT_TRUE(parseJsonText(c.text, v)) << c.text;
        EXPECT_EQ(v.kind, JsonValue::kNumber) << c.text;
        // Compared exactly, not within a tolerance: the largest finite double must come back
        // unchanged, and 0x1A is 16 + 10 = 26.
        EXPECT_EQ(v.number, c.value) << c.text;
        // 0.0 and -0.0 compare equal, so the sign of "-0" needs a check of its own.
        EXPECT_EQ(std::signbit(v.number), std::signbit(c.value)) << c.text;
    }
}

TEST(JsonParserValues, BuildsNestedStructure) {
    JsonValue v;
    ASSERT_TRUE(parseJsonText(R"({"b":[1,"x",true,false,null,{}],"a":{"k":-2}})", v));
    ASSERT_EQ(v.kind, JsonValue::kObject);
    ASSERT_EQ(v.object.size(), 2u);
    EXPECT_EQ(v.object.begin()->first, "a");  // names in byte order, not text order
    const JsonValue& arr = v.get("b");
    ASSERT_EQ(arr.kind, JsonValue::kArray);
    // Must stop the test on a mismatch, since the lines below index elements 0 to 5.
    ASSERT_EQ(arr.array.size(), 6u);
    EXPECT_EQ(arr.array[0].number, 1.0);
    EXPECT_EQ(arr.array[1].string, "x");
    EXPECT_EQ(arr.array[2].kind, JsonValue::kBool);
    // A boolean also sets number, 1 for true and 0 for false; kind tells it from a real number.
    EXPECT_EQ(arr.array[2].number, 1.0);
    EXPECT_EQ(arr.array[3].kind, JsonValue::kBool);
    EXPECT_EQ(arr.array[3].number, 0.0);
    EXPECT_EQ(arr.array[4].kind, JsonValue::kNull);
    EXPECT_EQ(arr.array[5].kind, JsonValue::kObject);
    EXPECT_EQ(v.get("a").get("k").number, -2.0);
}

TEST(JsonParserValues, LastDuplicateNameWins) {
    JsonValue v;
    ASSERT_TRUE(parseJsonText(R"({"a":1,"b":0,"a":2})", v));
    // The second "a" replaces the value of the first instead of adding a member, so three pairs
    // leave two names.
    ASSERT_EQ(v.object.size(), 2u);
    EXPECT_EQ(v.get("a").number, 2.0);
    EXPECT_EQ(v.object.begin()->first, "a");
}

TEST(JsonParserValues, NamesMayHoldEscapesAndNul) {
    JsonValue v;
    ASSERT_TRUE(parseJsonText(R"({"a\u0000b":1,"\u00e9":2})", v));
    // The name is three bytes long; without the s suffix the lookup would be for "a" alone.
    EXPECT_EQ(v.get("a\0b"s).number, 1.0);
    EXPECT_EQ(v.get("\xc3\xa9").number, 2.0);
}

TEST(JsonParserObjects, ReadersRequireAnObject) {
    const std::pair<std::string, bool> cases[] = {
        {"{}", true}, {" {\"a\":[]} ", true}, {"[]", false}, {"\"x\"", false},
        {"1", false}, {"null", false},        {"{} x", false},
    };
    // "[]" and "null" are valid whole texts but not objects, and "{} x" fails for what follows the
    // object.
    for (const auto& [text, accepted] : cases) {
        JsonValue v;
        EXPECT_EQ(parseJsonObject(text, v), accepted) << text;
    }
}

TEST(JsonParserPieces, ParseValueReadsFromPosAndStops) {
    const std::string text = R"(xx {"a":1} tail)";
    JsonParser p(text);
    p.pos = 3;
    JsonValue v;
    ASSERT_TRUE(p.parseValue(v, 0));
    // The object starts at 3 and is 7 bytes long, so pos stops at 10, just past its brace. The
    // tail is no error here, while parseJsonText refuses one.
    EXPECT_EQ(p.pos, 10u);
    EXPECT_EQ(v.get("a").number, 1.0);

    // No white space is skipped before the value itself.
    JsonParser q(text);
    q.pos = 2;
    JsonValue w;
    // parseJsonText accepts leading spaces, so a caller of parseValue has to move pos past them
    // first.
    EXPECT_FALSE(q.parseValue(w, 0));

    // A value at a depth beyond the limit fails even when it is a scalar.
    const std::string scalar = "1";
    JsonValue one;
    EXPECT_FALSE(JsonParser(scalar).parseValue(one, kJsonMaxDepth + 1));
    JsonValue two;
    // The limit itself is still allowed; one level more is what fails.
    EXPECT_TRUE(JsonParser(scalar).parseValue(two, kJsonMaxDepth));
}

TEST(JsonParserPieces, ParseStringAppendsAndNeedsQuoteAtPos) {
    const std::string text = R"("ab" "c")";
    JsonParser p(text);
    std::string out = "x";
    ASSERT_TRUE(p.parseString(out));
    // Decoded text is added to what out already holds, so a caller that wants the string alone
    // must pass an empty one.
    EXPECT_EQ(out, "xab");
    // The opening quote, two letters and closing quote take positions 0 to 3, which leaves pos on
    // the space.
    EXPECT_EQ(p.pos, 4u);
    std::string more;
    EXPECT_FALSE(p.parseString(more));  // a space, not a quote, at pos
}

}  // namespace
}  // namespace sarv
