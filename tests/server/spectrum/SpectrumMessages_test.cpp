// The page's "spectrum" and "zoom" messages: which are taken, and what.
#include "server/spectrum/SpectrumMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sarv::JsonValue;

// Runs JSON texts through the readers for spectrum settings, zoom settings and the tuner number,
// and checks which are accepted and what values come out. Each table row is parsed here first,
// then handed to one reader, whose return value says whether the message was taken; outputs are
// compared with the expected settings after a success. A text that does not parse is reported as a
// failure of its own, but the test goes on with whatever value is left.
JsonValue parse(const std::string& text) {
    JsonValue v;
    EXPECT_TRUE(sarv::parseJsonObject(text, v)) << text;
    return v;
}

// A valid message without its braces, so that a row can append members. A row that repeats a name,
// such as "fft":1000 after "fft":2048, works because the later value has to win.
const std::string kBase = R"("type":"spectrum","tuner":0,"bins":1024,"fft":2048,"fps":25)";

struct SpectrumCase {
    std::string members;  // appended to kBase
    bool valid;
};

TEST(SpectrumMessages, SpectrumSettingsTable) {
    // Many rows sit on either side of a limit: alpha 1 passes and 1.01 does not, fps 50 passes and
    // 50.5 does not, a window of 2 bins passes and 1 does not. The bounds may be numbers or
    // numeric strings, but the whole string has to be a number. In the last row the JSON escape
    // puts a zero byte after the 1, which a parser that stops at the terminator would take for
    // plain "1".
    const SpectrumCase cases[] = {
        {"", true},
        {R"(,"fft":1000)", false},
        {R"(,"fft":256.5)", false},
        {R"(,"fft":65536)", false},
        {R"(,"step":0.3)", false},
        {R"(,"step":0.25)", true},
        {R"(,"bins":0)", false},
        {R"(,"bins":9000)", false},
        {R"(,"bins":8192)", true},
        {R"(,"alpha":0)", false},
        {R"(,"alpha":1)", true},
        {R"(,"alpha":1.01)", false},
        {R"(,"fps":0)", true},
        {R"(,"fps":50)", true},
        {R"(,"fps":50.5)", false},
        {R"(,"fps":"25")", false},  // a string is not a number here: -1
        {R"(,"fps":true)", true},   // true reads as 1
        {R"(,"win_bins":1,"lo_hz":1,"hi_hz":2)", false},
        {R"(,"win_bins":1.5,"lo_hz":1,"hi_hz":2)", false},
        {R"(,"win_bins":40000,"lo_hz":1,"hi_hz":2)", false},
        {R"(,"win_bins":0,"lo_hz":"x")", true},  // no window: the bounds are not read
        {R"(,"win_bins":"a")", true},            // not a number: no window
        {R"(,"win_bins":2,"lo_hz":100,"hi_hz":200)", true},
        {R"(,"win_bins":4096,"lo_hz":"100000000","hi_hz":"1.002e8")", true},
        {R"(,"win_bins":4096,"lo_hz":"100 MHz","hi_hz":1e9)", false},
        {R"(,"win_bins":4096,"lo_hz":"","hi_hz":1e9)", false},
        {R"(,"win_bins":4096,"lo_hz":"123456789012345678901234567890123","hi_hz":1e40)", false},
        {R"(,"win_bins":4096,"lo_hz":200,"hi_hz":100)", false},
        {R"(,"win_bins":4096,"lo_hz":-1,"hi_hz":100)", false},
        {R"(,"win_bins":4096,"lo_hz":0,"hi_hz":1.1e11)", false},
        {R"(,"win_bins":4096,"lo_hz":"nan","hi_hz":100)", false},
        {R"(,"win_bins":4096,"lo_hz":1,"hi_hz":"inf")", false},
        {R"(,"win_bins":4096,"lo_hz":"1\u0000","hi_hz":100)", false},
    };
    for (const SpectrumCase& c : cases) {
        sarv::SpectrumSettings s;
        s.bins = 77;  // untouched when refused
        EXPECT_EQ(sarv::readSpectrumMessage(parse("{" + kBase + c.members + "}"), &s), c.valid) << c.members;
        if (!c.valid) {
            EXPECT_EQ(s.bins, 77u) << c.members;
        }
    }
}

TEST(SpectrumMessages, SpectrumSettingsReadBack) {
    sarv::SpectrumSettings s;
    ASSERT_TRUE(sarv::readSpectrumMessage(
        parse(R"({"bins":300,"fft":4096,"fps":12.5,"alpha":0.5,"step":0.25,"win_bins":8192,"lo_hz":"99.9e6","hi_hz":100100000})"),
        &s));
    EXPECT_EQ(s.bins, 300u);
    EXPECT_EQ(s.fft, 4096u);
    EXPECT_EQ(s.fps, 12.5);
    EXPECT_EQ(s.alpha, 0.5);
    EXPECT_EQ(s.step, 0.25);
    EXPECT_EQ(s.windowBins, 8192u);
    EXPECT_EQ(s.loHz, 99.9e6);
    EXPECT_EQ(s.hiHz, 100100000.0);
    // Missing members: fps -1 refuses; alpha and step take 0.35 and 0.5.
    EXPECT_FALSE(sarv::readSpectrumMessage(parse(R"({"bins":300,"fft":4096})"), &s));
    // The same object is used again on purpose: it still holds alpha 0.5, step 0.25 and a window
    // of 8192 bins, so these checks show that missing members are overwritten with defaults and
    // not left as they were.
    ASSERT_TRUE(sarv::readSpectrumMessage(parse(R"({"bins":300,"fft":4096,"fps":1})"), &s));
    EXPECT_EQ(s.alpha, 0.35);
    EXPECT_EQ(s.step, 0.5);
    EXPECT_EQ(s.windowBins, 0u);
}

TEST(SpectrumMessages, ZoomTable) {
    // A span of 0 is a special case: 32 bins are refused with a span of 1000 but accepted with 0,
    // and bins then reads back as 0. A missing span is refused, not taken as 0. Otherwise 100 is
    // accepted as a span and 50 is not, and 64 bins pass while 8193 do not. The zeros in refused
    // rows are placeholders and are not compared.
    struct Case {
        std::string text;
        bool valid;
        double centre;
        double span;
        int bins;
    } cases[] = {
        {R"({"centre_hz":100250000,"span_hz":20000,"bins":1024})", true, 100250000, 20000, 1024},
        {R"({"centre_hz":"100250000","span_hz":20000,"bins":1024})", true, 100250000, 20000, 1024},
        {R"({"centre_hz":"100250000Hz","span_hz":20000,"bins":1024})", false, 0, 0, 0},
        {R"({"centre_hz":"100.25 MHz","span_hz":20000,"bins":1024})", false, 0, 0, 0},
        {R"({"span_hz":20000,"bins":1024})", false, 0, 0, 0},
        {R"({"centre_hz":null,"span_hz":20000,"bins":1024})", false, 0, 0, 0},
        {R"({"centre_hz":"inf","span_hz":20000,"bins":1024})", false, 0, 0, 0},
        {R"({"centre_hz":1e6,"span_hz":50,"bins":1024})", false, 0, 0, 0},
        {R"({"centre_hz":1e6,"span_hz":100,"bins":64})", true, 1e6, 100, 64},
        {R"({"centre_hz":1e6,"span_hz":1000,"bins":32})", false, 0, 0, 0},
        {R"({"centre_hz":1e6,"span_hz":1000,"bins":8193})", false, 0, 0, 0},
        {R"({"centre_hz":1e6,"span_hz":1000,"bins":100.5})", false, 0, 0, 0},
        {R"({"centre_hz":1e6,"span_hz":0,"bins":32})", true, 1e6, 0, 0},
        {R"({"centre_hz":1e6,"bins":1024})", false, 0, 0, 0},
        {R"({"centre_hz":true,"span_hz":1000,"bins":64})", true, 1, 1000, 64},
    };
    for (const Case& c : cases) {
        sarv::ZoomSettings z;
        const bool ok = sarv::readZoomMessage(parse(c.text), &z);
        EXPECT_EQ(ok, c.valid) << c.text;
        if (ok) {
            EXPECT_EQ(z.centreHz, c.centre) << c.text;
            EXPECT_EQ(z.spanHz, c.span) << c.text;
            EXPECT_EQ(z.bins, c.bins) << c.text;
        }
    }
}

TEST(SpectrumMessages, TunerIsZeroOrOne) {
    // Here -1 stands for a refusal. 4294967296 is 2 to the power 32, which becomes 0 when cut to
    // 32 bits, and 0.5 becomes 0 when truncated, so the value has to be checked before it is
    // narrowed to int.
    const std::pair<const char*, int> cases[] = {
        {R"({"tuner":0})", 0},     {R"({"tuner":1})", 1},      {R"({"tuner":true})", 1},
        {R"({"tuner":2})", -1},    {R"({"tuner":-1})", -1},    {R"({"tuner":0.5})", -1},
        {R"({"tuner":"0"})", -1},  {R"({})", -1},              {R"({"tuner":4294967296})", -1},
    };
    for (const auto& [text, want] : cases) {
        // Starts at -1 so that a reader which reports success without storing a number fails the
        // rows that expect 0 or 1.
        int tuner = -1;
        const bool ok = sarv::readSpectrumTuner(parse(text), &tuner);
        EXPECT_EQ(ok ? tuner : -1, want) << text;
    }
}

}  // namespace
