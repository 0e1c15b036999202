/*
 * Finds, reads and checks the firmware images meant for a receiver's bridge. chooseFirmwareSet
 * validates a requested set name and firmwareSetDir turns it into a directory. loadFirmwareImage
 * then picks the file by hardware version and returns its bytes only if their SHA-256 equals the
 * digest in that directory's manifest. Apart from the constant image table, nothing is kept
 * between calls.
 */
#include "service/FirmwareSet.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "service/Sha256.h"

namespace zovizid::service {
namespace {

// The images themselves are not in this tree; their digests are filled in
// together with them. The upload path checks against the set's manifest.
constexpr const char* kUnknownDigest = "0000000000000000000000000000000000000000000000000000000000000000";

// firmwareImageFor picks entries by index and firmwareImages reports a count of 3, so a change of
// order or length here must be carried into both.
constexpr FirmwareImage kImages[] = {
    {"fw_rsp1.bin", 6008, kUnknownDigest},
    {"fw_common.bin", 6083, kUnknownDigest},
    {"fw_rspduo.bin", 6115, kUnknownDigest},
};

// A manifest lists three images; anything far larger is not one.
constexpr size_t kMaxManifestBytes = 64 * 1024;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isBlank(const std::string& line) {
    for (char c : line)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// Reads at most `limit` bytes; *truncated tells whether the file had more.
bool readBounded(const std::string& path, size_t limit, std::vector<uint8_t>* out, bool* truncated) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // One byte beyond the limit is requested, because only that byte shows that the file is
    // larger. With a limit of 6144, a file of 6144 bytes gives got = 6144 and is complete, while a
    // longer one gives 6145 and counts as truncated.
    out->assign(limit + 1, 0);
    in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(limit + 1));
    const size_t got = static_cast<size_t>(in.gcount());
    *truncated = got > limit;
    out->resize(got > limit ? limit + 1 : got);
    return true;
}

}  // namespace

// Since '/' is not an accepted character and "." and ".." are refused, appending the name to a
// base directory gives an entry directly below it. A name such as "..a" passes, being an ordinary
// file name.
bool isFirmwareSetName(const char* name) {
    if (!name) return false;
    const size_t n = std::strlen(name);
    if (n < 1 || n > 64) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A null or empty request counts as no preference and gives defaultSet without a warning.
// defaultSet itself is not checked. *warning is cleared first, so text found in it afterwards
// comes from this call.
std::string chooseFirmwareSet(const char* requested, std::string defaultSet, std::string* warning) {
    if (warning) warning->clear();
    if (!requested || !*requested) return defaultSet;
    if (isFirmwareSetName(requested)) return requested;
    if (warning)
        *warning = std::string("ZOVIZID_FIRMWARE=") + requested +
                   ": not a firmware set name (letters, digits, '.', '_', '-'); using " + defaultSet;
    return defaultSet;
}

// With no set name the images lie in baseDir itself. The name "own" leads to ownDir only when that
// is given: with baseDir "/fw" and an empty ownDir it becomes "/fw/own" like any other set.
std::string firmwareSetDir(std::string baseDir, std::string setName, std::string ownDir) {
    if (setName.empty()) return baseDir;
    if (setName == "own" && !ownDir.empty()) return ownDir;
    return baseDir + "/" + setName;
}

const FirmwareImage& firmwareImageFor(uint8_t hwVersion) {
    switch (hwVersion) {
    case 1:
        return kImages[0];
    case 2:
    case 4:
    case 6:
    case 7:
    case 255:
        return kImages[1];
    default:
        return kImages[2];
    }
}

const FirmwareImage* firmwareImages(int* count) {
    if (count) *count = 3;
    return kImages;
}

// Returns false at the first bad line, but entries read before it stay in the map. The map is not
// cleared at the start either, so a name already in it counts as a duplicate. Blank lines are
// skipped, and an empty text is valid with no entries.
bool parseFirmwareManifest(const std::string& text, std::map<std::string, std::string>* entries) {
    if (!entries) return false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // On a last line without a newline, end is text.size(), so start moves past the end and
        // the loop stops.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (isBlank(line)) continue;
        // From 66 characters on, indexes 64 and 65 exist and substr(66) is in range. A line of
        // exactly 66 passes here and is refused below for its empty name.
        if (line.size() <= 65) return false;
        std::string digest = line.substr(0, 64);
        for (char& c : digest) {
            if (!isHex(c)) return false;
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        }
        if (line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) return false;
        std::string name = line.substr(66);
        if (name.empty() || entries->count(name)) return false;
        entries->emplace(std::move(name), std::move(digest));
    }
    return true;
}

bool verifyFirmwareImage(const FirmwareImage& record, const void* bytes, size_t length) {
    return bytes && length == record.size && sha256Hex(bytes, length) == record.sha256;
}

// *error is written only on failure and *digest only on success; either pointer may be null. The
// files are read from setDir alone: setName is just validated and put into the message, so the
// caller must pass a matching pair.
std::vector<uint8_t> loadFirmwareImage(const std::string& setName, const std::string& setDir, uint8_t hwVersion,
                                       std::string* error, std::string* digest) {
    const FirmwareImage& image = firmwareImageFor(hwVersion);
    const std::string manifestPath = setDir + "/manifest.sha256";
    const std::string imagePath = setDir + "/" + image.name;
    auto fail = [&](const std::string& reason) {
        if (error) *error = (setName.empty() ? "" : setName + " ") + "firmware " + image.name + ": " + reason;
        return std::vector<uint8_t>{};
    };
    // A set name is a single directory below the firmware directory.
    if (!setName.empty() && !isFirmwareSetName(setName.c_str())) return fail("not a firmware set name");

    std::vector<uint8_t> raw;
    bool truncated = false;
    if (!readBounded(manifestPath, kMaxManifestBytes, &raw, &truncated)) return fail("cannot open " + manifestPath);
    std::map<std::string, std::string> entries;
    // A manifest cut off at the limit is refused before parsing, since the cut could shorten a
    // file name and still leave a well-formed line.
    if (truncated || !parseFirmwareManifest(std::string(raw.begin(), raw.end()), &entries))
        return fail("malformed " + manifestPath);
    const auto listed = entries.find(image.name);
    if (listed == entries.end()) return fail("not listed in " + manifestPath);

    // Never more than one byte past the largest image is read.
    std::vector<uint8_t> bytes;
    if (!readBounded(imagePath, kMaxFirmwareImageBytes, &bytes, &truncated)) return fail("cannot open " + imagePath);
    if (bytes.empty() || truncated) {
        // For an oversized file the buffer holds only 6145 bytes, so the message takes the real
        // length from the file system and falls back to 6145 if that query fails.
        uintmax_t size = bytes.size();
        std::error_code ec;
        if (truncated) {
            const uintmax_t onDisk = std::filesystem::file_size(imagePath, ec);
            if (!ec) size = onDisk;
        }
        return fail("size " + std::to_string(size) + " outside 1..6144");
    }
    // Hashes the very buffer that is returned, not a second read of the file.
    const std::string d = sha256Hex(bytes.data(), bytes.size());
    if (d != listed->second) return fail("sha256 " + d + " does not match " + manifestPath);
    if (digest) *digest = d;
    return bytes;
}

}  // namespace zovizid::service
