// Hardware settings: the lenient reader, the exact JSON text, hardware.json
// and the look-up by receiver key and serial.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "server/receivers/HardwareSettings.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

using Settings = HardwareSettings;

// Pins how hardware settings pass between JSON text, the record and hardware.json, and how a
// receiver's entry is found or replaced. Most reader cases parse a short text with read() and
// compare the whole record with a default one changed only where expected, so a side effect on
// another member fails too. The writer's text is compared byte for byte and then read back. File
// cases work in a temporary directory; look-up cases work on maps keyed by model, a space and
// serial.
Settings read(const std::string& text) {
    JsonValue v;
    EXPECT_TRUE(parseJsonText(text, v)) << text;
    return parseHardwareSettings(v);
}

using vs_test::readText;
using vs_test::writeText;

// One default tuner as the writer puts it out. A record holds two tuners, so the default text ends
// with this twice and the full one has it before the changed tuner.
const char* const kDefaultTuner =
    "{\"fm\":false,\"dab\":false,\"am\":false,\"bias\":false,\"conv\":\"none\",\"conv_lo\":0,"
    "\"conv_kind\":0,\"cal\":{\"hf\":0,\"vhf\":0,\"uhf\":0}}";

// Fixes the member order and the defaults. rtl_ds starts at -1, which keeps "not set" apart from
// an explicit 0.
TEST(HardwareSettingsJson, DefaultText) {
    const std::string expected =
        std::string("{\"listen\":{\"hz\":0,\"hz_b\":0,\"rate\":0,\"input\":0},\"ppm\":0,"
                    "\"names\":[\"\",\"\",\"\"],\"rules\":{\"on\":false,\"rows\":[],"
                    "\"elsewhere\":-1},\"ant\":0,\"hdr\":false,\"rtl_ds\":-1,"
                    "\"airspy_gain_mode\":0,\"hf_preamp\":false,\"hf_agc_high\":false,"
                    "\"tuners\":[") +
        kDefaultTuner + "," + kDefaultTuner + "]}";
    EXPECT_EQ(hardwareSettingsJson(Settings{}), expected);
}

// Every value here lies within the reader's limits and rounding steps, such as -1.25 with its two
// decimals; otherwise the read-back at the end would give a different record.
TEST(HardwareSettingsJson, FullRecordText) {
    Settings s;
    s.listen = {100000000, 101000000, 2048000, 2};
    s.ppm = -1.25;
    // A quote and a backslash, to show that both are escaped in the text.
    s.names = {"Disc\"one\"", "", "Loop\\"};
    s.rules.on = true;
    s.rules.rows = {{0, 1000, 30000000}, {2, 30000000, 2000000000}};
    s.rules.elsewhere = 1;
    s.ant = 2;
    s.hdr = true;
    s.rtl_ds = 2;
    s.airspy_gain_mode = 1;
    s.hf_preamp = true;
    s.hf_agc_high = true;
    // The calibration value 0.1 goes out as 0.10000000000000001, enough digits to read back the
    // same double, while -2.5 and 30 stay short.
    s.tuners[1] = {true, true, true, true, "ham-it_up", 125000000, 1, {-2.5, 0.1, 30}};
    const std::string expected =
        std::string("{\"listen\":{\"hz\":100000000,\"hz_b\":101000000,\"rate\":2048000,"
                    "\"input\":2},\"ppm\":-1.25,\"names\":[\"Disc\\\"one\\\"\",\"\","
                    "\"Loop\\\\\"],\"rules\":{\"on\":true,\"rows\":[{\"input\":0,\"lo\":1000,"
                    "\"hi\":30000000},{\"input\":2,\"lo\":30000000,\"hi\":2000000000}],"
                    "\"elsewhere\":1},\"ant\":2,\"hdr\":true,\"rtl_ds\":2,"
                    "\"airspy_gain_mode\":1,\"hf_preamp\":true,\"hf_agc_high\":true,"
                    "\"tuners\":[") +
        kDefaultTuner +
        ",{\"fm\":true,\"dab\":true,\"am\":true,\"bias\":true,\"conv\":\"ham-it_up\","
        "\"conv_lo\":125000000,\"conv_kind\":1,\"cal\":{\"hf\":-2.5,\"vhf\":0.10000000000000001,"
        "\"uhf\":30}}]}";
    EXPECT_EQ(hardwareSettingsJson(s), expected);
    // The text reads back to the same record.
    EXPECT_EQ(read(hardwareSettingsJson(s)), s);
}

// A value of the wrong kind at the top is no error: it reads as a default record, just like an
// empty object.
TEST(ParseHardwareSettings, NonObjectsAndEmptyObjectGiveDefaults) {
    for (const char* text : {"{}", "[]", "42", "\"x\"", "null", "true"}) {
        EXPECT_EQ(read(text), Settings{}) << text;
    }
}

// One member at a time: the JSON members and what the record must then hold.
struct ReadCase {
    const char* name;
    const char* json;
    std::function<void(Settings&)> expect;  // applied to a default record
};

// googletest finds this overload through the namespace of ReadCase and shows the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ParseHardwareMember : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ParseHardwareMember, GivesTheRecord) {
    const ReadCase& c = GetParam();
    Settings expected;
    c.expect(expected);
    EXPECT_EQ(read(c.json), expected) << c.json << "\n got " << hardwareSettingsJson(read(c.json))
                                      << "\nwant " << hardwareSettingsJson(expected);
}

// Builds a rules object with n copies of the row, putting a comma before each one but the first.
std::string rows(int n, const char* row) {
    std::string s = "{\"rules\":{\"rows\":[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(row);
    return s + "]}}";
}

// Twenty rows, more than the twelve the reader keeps. The string lives at namespace scope because
// the "rows limit" case holds only its c_str() pointer, which must stay valid until the tests have
// run.
const std::string kRows20 = rows(20, R"({"input":1,"lo":1000,"hi":2000})");

// Bad numbers are treated in two ways: ppm and cal are clamped, so ppm 150 becomes 100, while a
// choice such as ant 5 or rtl_ds 3 is dropped and leaves the default. A JSON true counts as 1 for
// a number, but 1 does not count as true for a flag. A listen hz of 500 discards the whole listen
// object, whereas a bad rate, input or hz_b loses only itself. Row limits are rounded to whole
// numbers, 2999.6 to 3000, and a row with a missing, mistyped or out-of-range member, or with lo
// equal to hi, is left out.
INSTANTIATE_TEST_SUITE_P(
    HardwareMembers, ParseHardwareMember,
    ::testing::Values(
        ReadCase{"ppm above", R"({"ppm":150})", [](Settings& s) { s.ppm = 100; }},
        ReadCase{"ppm below", R"({"ppm":-250})", [](Settings& s) { s.ppm = -100; }},
        ReadCase{"ppm rounded", R"({"ppm":1.234})", [](Settings& s) { s.ppm = 1.23; }},
        ReadCase{"ppm half away", R"({"ppm":-0.125})", [](Settings& s) { s.ppm = -0.13; }},
        ReadCase{"ppm string", R"({"ppm":"5"})", [](Settings&) {}},
        ReadCase{"ppm true", R"({"ppm":true})", [](Settings& s) { s.ppm = 1; }},
        ReadCase{"names", R"({"names":["a",1,"c","d"]})",
                 [](Settings& s) { s.names = {"a", "", "c"}; }},
        ReadCase{"names controls", R"({"names":["a\tb\nc\u0001"]})",
                 [](Settings& s) { s.names[0] = "a b c "; }},
        ReadCase{"names not array", R"({"names":"a"})", [](Settings&) {}},
        ReadCase{"elsewhere out", R"({"rules":{"on":true,"elsewhere":7}})",
                 [](Settings& s) { s.rules.on = true; }},
        ReadCase{"elsewhere in", R"({"rules":{"elsewhere":2}})",
                 [](Settings& s) { s.rules.elsewhere = 2; }},
        ReadCase{"rules on not bool", R"({"rules":{"on":1}})", [](Settings&) {}},
        ReadCase{"rows limit", kRows20.c_str(),
                 [](Settings& s) { s.rules.rows.assign(12, {1, 1000, 2000}); }},
        ReadCase{"bad rows dropped",
                 R"({"rules":{"rows":[{"input":0,"lo":500,"hi":2000},{"input":0,"lo":3000,"hi":3000},
                    {"input":0,"lo":3000,"hi":2000000001},{"input":3,"lo":3000,"hi":4000},
                    {"input":0,"hi":4000},{"input":0,"lo":"3000","hi":4000},7,
                    {"lo":3000,"hi":4000},{"input":2,"lo":2999.6,"hi":4000.4}]}})",
                 [](Settings& s) { s.rules.rows = {{2, 3000, 4000}}; }},
        ReadCase{"ant out", R"({"ant":5})", [](Settings&) {}},
        ReadCase{"ant in", R"({"ant":2})", [](Settings& s) { s.ant = 2; }},
        ReadCase{"rtl_ds out", R"({"rtl_ds":3})", [](Settings&) {}},
        ReadCase{"rtl_ds off", R"({"rtl_ds":0})", [](Settings& s) { s.rtl_ds = 0; }},
        ReadCase{"gain mode 2", R"({"airspy_gain_mode":2})", [](Settings&) {}},
        ReadCase{"gain mode true", R"({"airspy_gain_mode":true})",
                 [](Settings& s) { s.airspy_gain_mode = 1; }},
        ReadCase{"bools", R"({"hdr":true,"hf_preamp":true,"hf_agc_high":1})",
                 [](Settings& s) { s.hdr = s.hf_preamp = true; }},
        ReadCase{"listen low hz", R"({"listen":{"hz":500,"rate":2000000,"input":1}})",
                 [](Settings&) {}},
        ReadCase{"listen high rate", R"({"listen":{"hz":1e8,"rate":2e8}})",
                 [](Settings& s) { s.listen.hz = 1e8; }},
        ReadCase{"listen full", R"({"listen":{"hz":1e8,"hz_b":9.5e7,"rate":2.0484e6,"input":2}})",
                 [](Settings& s) { s.listen = {1e8, 9.5e7, 2048400, 2}; }},
        ReadCase{"listen bad input", R"({"listen":{"hz":1e8,"input":3,"hz_b":1e11}})",
                 [](Settings& s) { s.listen.hz = 1e8; }},
        ReadCase{"converter ok", R"({"tuners":[{"conv":"up-1_x","conv_lo":1.255e8,"conv_kind":2}]})",
                 [](Settings& s) {
                     // Name, lo and kind stand or fall with the name and lo: an upper-case name,
                     // "none", or a lo that is 0, too high or rounds to 0 (such as 0.2) leaves all
                     // three at their defaults.
                     s.tuners[0].conv = "up-1_x";
                     s.tuners[0].conv_lo = 125500000;
                     s.tuners[0].conv_kind = 2;
                 }},
        ReadCase{"converter upper case", R"({"tuners":[{"conv":"Up","conv_lo":1e8,"conv_kind":1}]})",
                 [](Settings&) {}},
        ReadCase{"converter none", R"({"tuners":[{"conv":"none","conv_lo":1e8}]})",
                 [](Settings&) {}},
        ReadCase{"converter 25 bytes",
                 R"({"tuners":[{"conv":"abcdefghijklmnopqrstuvwxy","conv_lo":1e8}]})",
                 [](Settings&) {}},
        ReadCase{"converter 24 bytes",
                 R"({"tuners":[{"conv":"abcdefghijklmnopqrstuvwx","conv_lo":1e8}]})",
                 [](Settings& s) {
                     // 24 bytes is the longest name kept. With one byte more the name is not cut
                     // but refused, and its lo goes with it.
                     s.tuners[0].conv = "abcdefghijklmnopqrstuvwx";
                     s.tuners[0].conv_lo = 1e8;
                 }},
        ReadCase{"converter lo 0", R"({"tuners":[{"conv":"up","conv_lo":0,"conv_kind":1}]})",
                 [](Settings&) {}},
        ReadCase{"converter lo too high", R"({"tuners":[{"conv":"up","conv_lo":1e12}]})",
                 [](Settings&) {}},
        ReadCase{"converter lo rounds to 0", R"({"tuners":[{"conv":"up","conv_lo":0.2}]})",
                 [](Settings&) {}},
        ReadCase{"converter kind out", R"({"tuners":[{"conv":"up","conv_lo":5,"conv_kind":5}]})",
                 [](Settings& s) {
                     // A kind out of range costs only the kind, which stays at its default; the
                     // name and lo are kept.
                     s.tuners[0].conv = "up";
                     s.tuners[0].conv_lo = 5;
                 }},
        ReadCase{"three tuners", R"({"tuners":[{"fm":true},{"dab":true},{"am":true}]})",
                 [](Settings& s) {
                     // Only the first two entries are read, so the am flag of the third has no
                     // effect.
                     s.tuners[0].fm = true;
                     s.tuners[1].dab = true;
                 }},
        ReadCase{"one tuner", R"({"tuners":[{"bias":true}]})",
                 [](Settings& s) { s.tuners[0].bias = true; }},
        ReadCase{"tuner not object", R"({"tuners":[5,{"am":true}]})",
                 [](Settings& s) { s.tuners[1].am = true; }},
        ReadCase{"cal", R"({"tuners":[{"cal":{"hf":-31,"vhf":1.26,"uhf":"3"}},{"cal":{"uhf":45}}]})",
                 [](Settings& s) {
                     // hf -31 is clamped to -30, vhf 1.26 is rounded to one decimal as 1.3, and
                     // the string "3" leaves uhf at 0. The second tuner's 45 is clamped to 30.
                     s.tuners[0].cal = {-30, 1.3, 0};
                     s.tuners[1].cal.uhf = 30;
                 }},
        ReadCase{"members independent", R"({"ppm":"x","ant":1,"hdr":7,"rtl_ds":2})",
                 [](Settings& s) {
                     // The unusable ppm and hdr do not stop the members after them from being
                     // read.
                     s.ant = 1;
                     s.rtl_ds = 2;
                 }}),
    [](const auto& info) {
        // googletest takes only letters, digits and underscores in a parameter name, so "ppm
        // above" becomes ppm_above. Case names must stay distinct after this change, or
        // registration fails.
        std::string n = info.param.name;
        for (char& ch : n) {
            // The cast is needed because std::isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

// A name is kept up to 96 bytes, and a UTF-8 character that would cross that limit is dropped
// whole instead of being split.
TEST(ParseHardwareSettings, LongNamesAreCutAtCharacterBoundaries) {
    struct Case {
        std::string name;
        std::string kept;
    };
    const std::string ascii100(100, 'a');
    // The two-byte character fills bytes 96 and 97, so a cut at 96 would halve it; the name ends
    // after the 95 letters.
    const std::string twoByteAt95 = std::string(95, 'a') + "\xc3\xa9" + "bbb";
    // Continuation bytes alone offer no character start to cut at, so stepping back from the limit
    // ends at an empty name.
    const std::string allCont = std::string(120, '\x80');
    // 94 letters and a two-byte character make exactly 96 bytes, so nothing is cut.
    const std::string exact96 = std::string(94, 'a') + "\xc3\xa9";
    const Case cases[] = {
        {ascii100, std::string(96, 'a')},
        {twoByteAt95, std::string(95, 'a')},
        {exact96, exact96},
        {std::string(93, 'a') + "\xf0\x9f\x98\x80" + "z", std::string(93, 'a')},
        {allCont, ""},
    };
    for (const Case& c : cases) {
        // The value is built by hand so that the raw bytes, the lone continuation bytes among
        // them, reach the reader without passing through parseJsonText.
        JsonValue v;
        v.kind = JsonValue::kObject;
        JsonValue names;
        names.kind = JsonValue::kArray;
        JsonValue name;
        name.kind = JsonValue::kString;
        name.string = c.name;
        names.array.push_back(name);
        v.object["names"] = names;
        EXPECT_EQ(parseHardwareSettings(v).names[0], c.kept) << c.name.size();
    }
}

// An entry that is no object, here 42, does not fail the file; its key stays in the map with
// default settings.
TEST(HardwareFile, ReadsMembersLeniently) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/hardware.json";
    writeText(path, R"({
      "RSPdx 1a2b": {"ppm": 2, "ant": 1},
      "RSP1A 99": 42,
      "Airspy x": {"hdr": true}
    })");
    // The stale entry must be gone afterwards: loading replaces the map and does not merge into
    // it. The error text is left alone on success.
    std::map<std::string, Settings> map{{"stale", Settings{}}};
    std::string err = "untouched";
    ASSERT_EQ(readHardwareFile(path, map, &err), StateFileLoad::Loaded);
    EXPECT_EQ(err, "untouched");
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("RSPdx 1a2b").ppm, 2);
    EXPECT_EQ(map.at("RSPdx 1a2b").ant, 1);
    EXPECT_EQ(map.at("RSP1A 99"), Settings{});
    EXPECT_TRUE(map.at("Airspy x").hdr);
}

// A missing file and a malformed one are told apart by the result, but both leave the map empty,
// so no earlier settings remain in it.
TEST(HardwareFile, MissingAndCorruptFiles) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/hardware.json";
    std::map<std::string, Settings> map{{"stale", Settings{}}};
    std::string err;
    EXPECT_EQ(readHardwareFile(path, map, &err), StateFileLoad::Missing);
    EXPECT_TRUE(map.empty());
    // In turn: an array, text after the object, a cut-off object, an empty file, and arrays nested
    // too deep for the reader although the brackets match.
    for (const char* text : {"[]", "{} x", "{\"a\":", "", "{\"a\":[[[[[[[[[[]]]]]]]]]]}"}) {
        writeText(path, text);
        // Put back in each round, since the read before it has emptied the map.
        map["stale"] = Settings{};
        EXPECT_EQ(readHardwareFile(path, map, &err), StateFileLoad::Malformed) << text;
        EXPECT_EQ(err, path + ": not a JSON object of receivers' hardware settings");
        EXPECT_TRUE(map.empty());
    }
}

// Writes an empty map and then two receivers, checks the exact file text, and reads the second
// file back to an equal map.
TEST(HardwareFile, WriterTextsAndRoundTrip) {
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/hardware.json";
    std::string err;
    ASSERT_TRUE(writeHardwareFile(path, {}, &err)) << err;
    EXPECT_EQ(readText(path), "{}\n");

    Settings a;
    a.ppm = 0.5;
    // The name ends in a three-byte UTF-8 character, which has to survive the round trip.
    a.names[1] = "Discone \xe2\x82\xac";
    Settings b;
    b.rules.rows = {{1, 5000, 6000}};
    const std::map<std::string, Settings> map{{"RSPdx b", b}, {"RSP1A a", a}};
    ASSERT_TRUE(writeHardwareFile(path, map, &err)) << err;
    // Entries come out in the map's key order, not the order given above: "RSP1A a" precedes
    // "RSPdx b" because '1' sorts before 'd'.
    EXPECT_EQ(readText(path), "{\n  \"RSP1A a\": " + hardwareSettingsJson(a) + ",\n  \"RSPdx b\": " +
                                  hardwareSettingsJson(b) + "\n}\n");
    std::map<std::string, Settings> back;
    ASSERT_EQ(readHardwareFile(path, back, &err), StateFileLoad::Loaded);
    EXPECT_EQ(back, map);
}

// The exact key wins; failing that, the first key whose serial matches in any letter case is
// taken, whatever its model. With no match the result is a default record.
TEST(FindHardwareSettings, ExactKeyThenFirstKeyNamingTheSerial) {
    Settings one;
    one.ant = 1;
    Settings two;
    two.ant = 2;
    Settings bare;
    bare.hdr = true;
    Settings spaceKey;
    spaceKey.rtl_ds = 1;
    // "RSP2 CC" and "RSPdx cc" name the same serial in different case, and '2' sorts before 'd'.
    // So RSPdx with cc gets its own entry, while RSP1A with cc falls back to the RSP2 one.
    const std::map<std::string, Settings> map{
        {"RSPdx 1a2b", one}, {"RSP2 CC", one}, {"RSPdx cc", two}, {"DD", bare}, {" EE", spaceKey}};
    EXPECT_EQ(findHardwareSettings(map, "RSPdx", "1A2B"), one);  // by serial
    EXPECT_EQ(findHardwareSettings(map, "RSPdx", "cc"), two);    // exact key
    EXPECT_EQ(findHardwareSettings(map, "RSP1A", "cc"), one);    // first in key order
    EXPECT_EQ(findHardwareSettings(map, "RSP1A", "DD"), Settings{});  // bare serial never
    EXPECT_EQ(findHardwareSettings(map, "", "EE"), spaceKey);    // empty model: " EE" exactly
    // A key with nothing before the space is not found by serial, so the lower-case text matches
    // nothing here.
    EXPECT_EQ(findHardwareSettings(map, "", "ee"), Settings{});
}

// Keys that name the serial after a model are all removed, even with another model or letter case,
// and one entry under the exact key takes their place. This keeps the look-up by serial from
// finding old settings. The bare "1234" and the other serial stay.
TEST(WithHardwareSettings, ReplacesEveryKeyOfTheReceiverOnly) {
    Settings old;
    old.ant = 1;
    Settings fresh;
    fresh.ant = 2;
    const std::map<std::string, Settings> map{
        {"rsp1a 1234", old}, {"RSP2 1234", old}, {"1234", old}, {"RSP1A 5678", old}};
    const auto next = withHardwareSettings(map, "RSP1A", "1234", fresh);
    const std::map<std::string, Settings> expected{
        {"RSP1A 1234", fresh}, {"1234", old}, {"RSP1A 5678", old}};
    EXPECT_EQ(next, expected);
    // The given map still has its four entries: the change is made in the returned map.
    EXPECT_EQ(map.size(), 4u);
}

}  // namespace
}  // namespace sarv
