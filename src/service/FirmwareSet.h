#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zovizid::service {

// One bridge firmware image the program knows by name.
struct FirmwareImage {
    const char* name;
    uint64_t size;       // bytes
    const char* sha256;  // 64 lowercase hexadecimal characters
};

// The largest image the bridge's RAM takes, bytes.
constexpr size_t kMaxFirmwareImageBytes = 6144;

bool isFirmwareSetName(const char* name);
// The requested set when it is a valid name, else defaultSet (with a warning
// when a name was given but is not valid).
std::string chooseFirmwareSet(const char* requested, std::string defaultSet, std::string* warning);
std::string firmwareSetDir(std::string baseDir, std::string setName, std::string ownDir);
const FirmwareImage& firmwareImageFor(uint8_t hwVersion);
const FirmwareImage* firmwareImages(int* count);
// Lines of sha256sum output, file name to lowercase digest.
bool parseFirmwareManifest(const std::string& text, std::map<std::string, std::string>* entries);
bool verifyFirmwareImage(const FirmwareImage& record, const void* bytes, size_t length);
// The image for a hardware version from a set, checked against the set's
// manifest; empty with the reason in *error on failure.
std::vector<uint8_t> loadFirmwareImage(const std::string& setName, const std::string& setDir, uint8_t hwVersion,
                                       std::string* error, std::string* digest);

}  // namespace zovizid::service
