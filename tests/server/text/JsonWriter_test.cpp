// jsonQuote and jsonNumber: exact texts, UTF-8 repair, and agreement with an
// independent JSON reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "server/text/Json.h"
#include "server/text/Utf8.h"
#include "support/ReferencePython.h"

namespace sarv {
namespace {

using namespace std::string_literals;

// Checks the texts that jsonQuote and jsonNumber write, first against fixed tables and then by
// reading generated texts back. Random bytes go through jsonQuote and parseJsonText, and a second
// set is judged by a Python script, so that an error shared by writer and parser would still show.
// Random bit patterns do the same for numbers. The generators have fixed seeds, so a failure comes
// back on the next run.
struct QuoteCase {
    const char* name;
    std::string input;
    std::string quoted;
};

TEST(JsonQuote, ExactTexts) {
    // The number of U+FFFD follows the invalid subparts, not the bytes: E2 82 could still begin a
    // character and gives one, while ED cannot be followed by A0, so ED A0 BD gives three. The NUL
    // case needs the s suffix, as a plain literal would end at its zero byte and become the empty
    // case.
    const QuoteCase cases[] = {
        {"empty", "", R"("")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"byte 1", "\x01", R"("\u0001")"},
        {"tab and newline long form", "\t\n", R"("\u0009\u000a")"},
        {"NUL", "\0"s, R"("\u0000")"},
        {"unit separator", "\x1f", R"("\u001f")"},
        {"slash and DEL unchanged", "/\x7f", "\"/\x7f\""},
        {"two-byte UTF-8 passes", "\xc3\xa9", "\"\xc3\xa9\""},
        {"four-byte UTF-8 passes", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"lone continuation", "a\x80z", "\"a\xef\xbf\xbdz\""},
        {"byte FF", "\xff", "\"\xef\xbf\xbd\""},
        {"overlong slash", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"encoded surrogate", "\xed\xa0\xbd", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"cut three-byte at end", "\xe2\x82", "\"\xef\xbf\xbd\""},
        {"cut three-byte before ASCII", "\xe2\x82q", "\"\xef\xbf\xbdq\""},
        {"above U+10FFFF", "\xf4\x90\x80\x80",
         "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"lead byte then quote", "\xc3\"", "\"\xef\xbf\xbd\\\"\""},
    };
    for (const QuoteCase& c : cases) EXPECT_EQ(jsonQuote(c.input), c.quoted) << c.name;
}

TEST(JsonQuote, OutputIsValidUtf8AndReadsBack) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 500; ++round) {
        // Lengths run from 0 to 39, so the empty string is covered too.
        std::string s(static_cast<std::size_t>(round % 40), '\0');
        for (char& c : s) c = static_cast<char>(byte(rng));
        const std::string q = jsonQuote(s);
        ASSERT_TRUE(isValidUtf8(q));
        JsonValue v;
        ASSERT_TRUE(parseJsonText(q, v));
        EXPECT_TRUE(isValidUtf8(v.string));
        // Only valid input can be expected back unchanged; in other input the repair has replaced
        // bytes.
        if (isValidUtf8(s)) {
            EXPECT_EQ(v.string, s);
        }
    }
}

// Python's json reader and its "replace" decoding (one U+FFFD per maximal
// invalid subpart) are the independent reference for the repaired texts.
TEST(JsonQuote, AgreesWithPythonsReader) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string input;
    std::string quotedLines;
    for (int i = 0; i < 300; ++i) {
        std::string s(static_cast<std::size_t>(1 + i % 12), '\0');
        // Bias towards the bytes where UTF-8 is tricky.
        for (char& c : s) {
            const int b = byte(rng);
            // Bytes below 128 are folded into 0x80 to 0x9f, for example 127 to 0x80 + 31 = 0x9f,
            // and the rest stay as drawn. The input therefore holds no ASCII, and lead and
            // continuation bytes meet often.
            c = static_cast<char>(b < 128 ? 0x80 + b / 4 : b);
        }
        // The bytes are taken as unsigned because a negative char would be widened with its sign
        // and print as ffffffff, of which the buffer would keep only two digits.
        for (unsigned char c : s) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", c);
            input += hex;
        }
        input += '\n';
        // A quoted text never holds a raw line feed, since control bytes are escaped, so one line
        // per text is enough to keep the two blocks in step.
        quotedLines += jsonQuote(s) + "\n";
    }
    // The 600 lines end in a line feed, so the split gives 601 parts and n is 601 // 2 = 300; the
    // empty last part is left out. Splitting on "\n" alone matters, because splitlines would also
    // break at characters such as U+0085, which the quoted texts can contain.
    const std::string script = R"(
import sys, json
lines = open(sys.argv[1], "rb").read().decode("utf-8").split("\n")
n = len(lines) // 2
out = []
for hexed, quoted in zip(lines[:n], lines[n:2*n]):
    expect = bytes.fromhex(hexed).decode("utf-8", errors="replace")
    got = json.loads(quoted)
    out.append("ok" if got == expect else "bad " + hexed)
open(sys.argv[2], "w").write("\n".join(out))
)";
    // Both blocks in one file: first the hex inputs, then the quoted texts.
    const auto run = vs_test::runReferencePython(script, input + quotedLines);
    ASSERT_TRUE(run.ok) << run.error;
    std::size_t bad = 0;
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < run.output.size()) {
        auto end = run.output.find('\n', start);
        // The script joins its results without a final line feed, so the last line ends at the end
        // of the output.
        if (end == std::string::npos) end = run.output.size();
        const std::string line = run.output.substr(start, end - start);
        ++lines;
        if (line != "ok") {
            ++bad;
            ADD_FAILURE() << line;
        }
        start = end + 1;
    }
    // Without this count, an empty or shortened output would pass with no bad lines.
    EXPECT_EQ(lines, 300u);
    EXPECT_EQ(bad, 0u);
}

struct NumberCase {
    double x;
    const char* text;
};

TEST(JsonNumber, ExactTexts) {
    // Whole numbers such as 1e15 are written out in digits, while 1e17 takes an exponent.
    // Fractions may need 17 significant digits to read back exactly, hence the long form of 0.1.
    // Infinities and NaN become null because JSON has no number for them.
    const NumberCase cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {2048000.0, "2048000"},
        {2.5, "2.5"},
        {0.1, "0.10000000000000001"},
        {1e15, "1000000000000000"},
        {999999999999999.0, "999999999999999"},
        {-999999999999999.0, "-999999999999999"},
        {1e17, "1e+17"},
        {1e300, "1.0000000000000001e+300"},
        {-1.5, "-1.5"},
        {1734000000123.0, "1734000000123"},
        {5e-324, "4.9406564584124654e-324"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(jsonNumber(c.x), c.text) << c.text;
}

TEST(JsonNumber, FiniteTextsReadBackExactly) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 2000; ++i) {
        // Random bits rather than a random value spread the test over the whole range of exponents
        // and both signs.
        const std::uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        // Infinities and NaN are written as null, which leaves no number to compare.
        if (!std::isfinite(x)) continue;
        JsonValue v;
        ASSERT_TRUE(parseJsonText(jsonNumber(x), v)) << jsonNumber(x);
        EXPECT_EQ(v.number, x) << jsonNumber(x);
    }
}

}  // namespace
}  // namespace sarv
