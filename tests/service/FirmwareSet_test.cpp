/*
 * Follows a firmware set from the name check through directory choice, image table and manifest
 * parsing to a full load from disk. The FirmwareLoad tests share a fixture that puts a good image
 * into a temporary directory but no manifest, so a test writes the manifest it needs before it
 * calls load(). The digests expected of the loader come from sha256Hex, which is itself held
 * against fixed vectors and Python's hashlib.
 */
#include "service/FirmwareSet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/FirmwareSetFixture.h"
#include "service/Sha256.h"
#include "support/ReferencePython.h"
#include "support/TempDir.h"

namespace zovizid::service {
namespace {

TEST(FirmwareSetName, AcceptsOnlySafeSingleComponents) {
    // Both strings must outlive the table, which keeps only their c_str() pointers. They sit on
    // either side of the length limit: 64 characters pass, 65 do not.
    const std::string longest(64, 'a'), tooLong(65, 'a');
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"own", true},        {"a.b_c-1", true},  {"...", true},      {longest.c_str(), true},
        {"", false},          {tooLong.c_str(), false}, {".", false},  {"..", false},
        {"a/b", false},       {"../x", false},    {"x y", false},     {"caf\xc3\xa9", false},
        {"a\\b", false},      {nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isFirmwareSetName(c.name), c.ok) << (c.name ? c.name : "(null)");
}

TEST(FirmwareSetName, ChoiceFallsBackWithWarning) {
    // The old text shows that a refused name replaces the warning instead of adding to it.
    std::string warning = "stale";
    EXPECT_EQ(chooseFirmwareSet("x y", "own", &warning), "own");
    EXPECT_EQ(warning,
              "ZOVIZID_FIRMWARE=x y: not a firmware set name (letters, digits, '.', '_', '-'); using own");
    // An accepted name must clear the warning that the refused one left behind.
    EXPECT_EQ(chooseFirmwareSet("beta", "own", &warning), "beta");
    EXPECT_TRUE(warning.empty());
    // A null choice counts as no choice at all: the fallback is taken without a warning. The empty
    // string below does the same, and there the warning pointer may be null.
    EXPECT_EQ(chooseFirmwareSet(nullptr, "own", &warning), "own");
    EXPECT_TRUE(warning.empty());
    EXPECT_EQ(chooseFirmwareSet("", "own", nullptr), "own");
}

TEST(FirmwareSetDir, PicksOwnDirectoryOnlyForOwn) {
    EXPECT_EQ(firmwareSetDir("/base", "own", ""), "/base/own");
    // The separate directory is used as it stands, with no set name added, and only for exactly
    // "own". An empty set name gives the base itself, and "Own" is just another subdirectory
    // because case counts.
    EXPECT_EQ(firmwareSetDir("/base", "own", "/mine"), "/mine");
    EXPECT_EQ(firmwareSetDir("/base", "", "/mine"), "/base");
    EXPECT_EQ(firmwareSetDir("/base", "Own", "/mine"), "/base/Own");
}

TEST(FirmwareImageTable, MapsHardwareVersions) {
    const struct {
        int hw;
        const char* name;
    } cases[] = {{1, "fw_rsp1.bin"},   {2, "fw_common.bin"}, {4, "fw_common.bin"}, {6, "fw_common.bin"},
                 {7, "fw_common.bin"}, {255, "fw_common.bin"}, {3, "fw_rspduo.bin"}, {0, "fw_rspduo.bin"},
                 {5, "fw_rspduo.bin"}, {128, "fw_rspduo.bin"}};
    // The version is held as an int so that a failure prints a number; a uint8_t would be streamed
    // as a character.
    for (const auto& c : cases) EXPECT_STREQ(firmwareImageFor(static_cast<uint8_t>(c.hw)).name, c.name) << c.hw;
    int count = 0;
    // This call also fills in count, which the next check reads.
    EXPECT_STREQ(firmwareImages(&count)[1].name, "fw_common.bin");
    EXPECT_EQ(count, 3);
}

TEST(FirmwareManifest, ParsesSha256sumOutput) {
    // D is d in upper case, so one digest can be given in both spellings.
    const std::string d(64, 'a'), D(64, 'A'), e(64, 'e');
    const struct {
        std::string text;
        bool ok;
        size_t entries;
    } cases[] = {
        {"", true, 0},
        {d + "  a.bin\n" + e + " *b b.bin\n", true, 2},
        {D + "  a.bin\r\n" + e + "  b.bin", true, 2},  // CR LF, last line without an end
        {"  \t\n" + d + "  a.bin\n\n", true, 1},
        {d + " a.bin\n", false, 0},                   // one space only
        {d + "  \n", false, 0},                       // empty name
        {d + "  a.bin\n" + e + "  a.bin\n", false, 0},  // the same file twice
        {std::string(63, 'a') + "g  a.bin\n", false, 0},
        {d + "x a.bin\n", false, 0},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> entries;
        EXPECT_EQ(parseFirmwareManifest(c.text, &entries), c.ok) << c.text;
        // The number of entries is compared only after a successful parse; what a failed one
        // leaves in the map is not fixed here.
        if (c.ok) {
            EXPECT_EQ(entries.size(), c.entries) << c.text;
        }
    }
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(parseFirmwareManifest(D + " *name with spaces \n", &entries));
    // The name runs to the end of the line, trailing space included, and the upper-case digest is
    // stored in lower case.
    EXPECT_EQ(entries.at("name with spaces "), d);
    // A well-formed line still fails when there is no map to receive it.
    EXPECT_FALSE(parseFirmwareManifest(d + "  a\n", nullptr));
}

TEST(Sha256, MatchesKnownVectorsAndPython) {
    EXPECT_EQ(sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Lengths around the padding boundaries, hashed in uneven pieces.
    std::string input;
    std::string expected;
    // SHA-256 padding adds at least 9 bytes and fills up to a multiple of 64. So 55 bytes still
    // fit one block (55 + 9 = 64) while 56 need a second, and 119 exactly fill two (119 + 9 =
    // 128).
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 6083u}) {
        const auto bytes = vs_test::randomImage(len, static_cast<uint32_t>(len));
        // Each record starts with its length, taken from the first four bytes of len. The script
        // reads it as '<I', so this relies on a little-endian host.
        input += std::string(reinterpret_cast<const char*>(&len), sizeof(uint32_t));
        input.append(bytes.begin(), bytes.end());
        Sha256 h;
        // Pieces of 7 do not divide a 64-byte block, so the hash has to carry partial blocks
        // between updates: the piece at 63 covers bytes 63 to 69. The min trims the last piece,
        // for 55 bytes to 6.
        for (size_t at = 0; at < len; at += 7) h.update(bytes.data() + at, std::min<size_t>(7, len - at));
        uint8_t digest[32];
        h.finish(digest);
        expected += toHex(digest, 32) + "\n";
    }
    const auto run = vs_test::runReferencePython(R"(
import hashlib, struct, sys
data = open(sys.argv[1], 'rb').read()
out = ''
while data:
    n = struct.unpack('<I', data[:4])[0]
    out += hashlib.sha256(data[4:4 + n]).hexdigest() + '\n'
    data = data[4 + n:]
open(sys.argv[2], 'w').write(out)
)",
                                                 input);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.output, expected);
}

class FirmwareLoad : public ::testing::Test {
protected:
    // Leaves the manifest out on purpose: the first failure tested is its absence.
    void SetUp() override {
        setDir = dir.path() + "/own";
        std::filesystem::create_directory(setDir);
        common = vs_test::randomImage(6083, 7);
        vs_test::writeBytes(setDir + "/fw_common.bin", common);
    }
    // Folds the outcome into one string: the loader reports failure by an empty vector, and then
    // the error text is returned.
    std::string load(const std::string& setName = "own", std::string* digest = nullptr) {
        std::string error;
        // Version 255 maps to fw_common.bin, the name that the messages below contain.
        const auto bytes = loadFirmwareImage(setName, setDir, 255, &error, digest);
        return bytes.empty() ? error : "ok";
    }

    vs_test::TempDir dir;
    std::string setDir;
    std::vector<uint8_t> common;
};

TEST_F(FirmwareLoad, LoadsListedImage) {
    vs_test::writeText(setDir + "/manifest.sha256", vs_test::manifestLine(common, "fw_common.bin"));
    std::string digest;
    EXPECT_EQ(load("own", &digest), "ok");
    EXPECT_EQ(digest, sha256Hex(common.data(), common.size()));
}

TEST_F(FirmwareLoad, UpperCaseManifestDigestMatches) {
    std::string line = vs_test::manifestLine(common, "fw_common.bin");
    // Raises only the 64 digest characters, since the file name must still match. The cast to
    // unsigned char keeps std::toupper within its defined range.
    for (size_t i = 0; i < 64; ++i) line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    vs_test::writeText(setDir + "/manifest.sha256", line);
    EXPECT_EQ(load(), "ok");
}

TEST_F(FirmwareLoad, ReportsEachFailure) {
    const std::string manifest = setDir + "/manifest.sha256";
    // Each step repairs the previous failure, so the load gets further before it stops: no
    // manifest, a malformed one, no entry, a wrong digest and at last no image.
    EXPECT_EQ(load(), "own firmware fw_common.bin: cannot open " + manifest);
    vs_test::writeText(manifest, "garbage\n");
    EXPECT_EQ(load(), "own firmware fw_common.bin: malformed " + manifest);
    // An empty manifest parses without error, so the missing entry is what gets reported.
    vs_test::writeText(manifest, "");
    EXPECT_EQ(load(), "own firmware fw_common.bin: not listed in " + manifest);
    // Without a set name the message drops the leading word and its space.
    EXPECT_EQ(load(""), "firmware fw_common.bin: not listed in " + manifest);

    // A tampered image: one bit flipped after the manifest was made.
    vs_test::writeText(manifest, vs_test::manifestLine(common, "fw_common.bin"));
    auto tampered = common;
    tampered[100] ^= 1;
    vs_test::writeBytes(setDir + "/fw_common.bin", tampered);
    EXPECT_EQ(load(), "own firmware fw_common.bin: sha256 " + sha256Hex(tampered.data(), tampered.size()) +
                          " does not match " + manifest);

    // The manifest still lists the image, so the failure comes from opening the image file itself.
    std::filesystem::remove(setDir + "/fw_common.bin");
    EXPECT_EQ(load(), "own firmware fw_common.bin: cannot open " + setDir + "/fw_common.bin");
}

TEST_F(FirmwareLoad, SizeBounds) {
    const struct {
        size_t size;
        const char* result;
    } cases[] = {{6144, "ok"},
                 {6145, "own firmware fw_common.bin: size 6145 outside 1..6144"},
                 {1 << 20, "own firmware fw_common.bin: size 1048576 outside 1..6144"},
                 {0, "own firmware fw_common.bin: size 0 outside 1..6144"}};
    for (const auto& c : cases) {
        const auto image = vs_test::randomImage(c.size, 3);
        vs_test::writeBytes(setDir + "/fw_common.bin", image);
        // The manifest is made anew for each image, so its digest always matches and only the size
        // can be refused. The limit is inclusive: 6144 loads, 6145 does not.
        vs_test::writeText(setDir + "/manifest.sha256", vs_test::manifestLine(image, "fw_common.bin"));
        EXPECT_EQ(load(), c.result) << c.size;
    }
}

TEST_F(FirmwareLoad, SetNameCannotLeaveTheFirmwareDirectory) {
    vs_test::writeText(setDir + "/manifest.sha256", vs_test::manifestLine(common, "fw_common.bin"));
    // The directory passed along is complete and valid, so the name alone causes the refusal.
    EXPECT_EQ(load("../own"), "../own firmware fw_common.bin: not a firmware set name");
}

TEST(FirmwareVerify, ChecksSizeAndDigest) {
    // The digest is that of "abc". "abd" has the right size and can fail only on the digest; a
    // null pointer is refused although the size given is right.
    const FirmwareImage record{"x.bin", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};
    EXPECT_TRUE(verifyFirmwareImage(record, "abc", 3));
    EXPECT_FALSE(verifyFirmwareImage(record, "abd", 3));
    EXPECT_FALSE(verifyFirmwareImage(record, "abcd", 4));
    EXPECT_FALSE(verifyFirmwareImage(record, nullptr, 3));
}

}  // namespace
}  // namespace zovizid::service
