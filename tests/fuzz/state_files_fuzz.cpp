// Fuzz target for the readers of the Hub's state files (bans.json,
// max-rates.json, hardware.json) and of the values that name addresses and
// rate caps. Beyond not crashing, it checks that
// - a ban list, the saved caps and the hardware settings hold at most their
//   limits; a ban list holds only canonical non-loopback addresses
//   and untils of 0 or more,
// - saved caps are whole numbers of Hz above 0 and at most 100 MHz,
// - what a reader accepted, written back by its writer, reads back the same
//   (whenever the names in it are valid UTF-8, which the writers keep),
// - a canonical address text is its own canonical text, and an accepted rate
//   value gives a whole cap within the limit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "server/access/BanList.h"
#include "server/access/RateLimits.h"
#include "server/access/ValueTexts.h"
#include "server/net/AddressText.h"
#include "server/receivers/HardwareSettings.h"
#include "server/text/Utf8.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// One scratch file for the whole run (the readers take paths), removed when
// the run ends.
struct ScratchFile {
    std::string path;
    ScratchFile() {
        // tmpfs: rewriting a file on a disk file system flushes it every run.
        char name[] = "/dev/shm/vs-fuzz-state-XXXXXX";
        const int fd = ::mkstemp(name);
        check(fd >= 0);
        ::close(fd);
        path = name;
    }
    ~ScratchFile() { ::unlink(path.c_str()); }
};

const std::string& scratchPath() {
    static const ScratchFile file;
    return file.path;
}

void putFile(const std::string& text) {
    std::FILE* f = std::fopen(scratchPath().c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(text.data(), 1, text.size(), f) == text.size());
    check(std::fclose(f) == 0);
}

bool isWhole(double x) { return std::isfinite(x) && std::floor(x) == x; }

void checkBans(const std::string& text) {
    putFile(text);
    sarv::BanList bans;
    std::string err;
    if (sarv::readBansFile(bans, scratchPath(), &err) != sarv::StateFileLoad::Loaded) {
        check(bans.empty() && !err.empty());
        return;
    }
    check(bans.size() <= sarv::kMaxBans);
    for (const auto& [address, until] : bans) {
        check(!address.empty() && sarv::normaliseAddress(address) == address);
        check(!sarv::isLoopbackAddress(address));
        check(until >= 0.0);
    }
    putFile(sarv::bansText(bans));
    sarv::BanList back;
    check(sarv::readBansFile(back, scratchPath(), &err) == sarv::StateFileLoad::Loaded);
    check(back == bans);
}

void checkMaxRates(const std::string& text) {
    putFile(text);
    std::map<std::string, double> saved;
    std::string err;
    if (sarv::readMaxRatesFile(scratchPath(), saved, &err) != sarv::StateFileLoad::Loaded) {
        check(saved.empty() && !err.empty());
        return;
    }
    check(saved.size() <= sarv::kMaxStateFileReceivers);
    bool keysUtf8 = true;
    for (const auto& [key, cap] : saved) {
        check(isWhole(cap) && cap > 0.0 && cap <= 1e8);
        keysUtf8 = keysUtf8 && sarv::isValidUtf8(key);
    }
    putFile(sarv::maxRatesText(saved));
    std::map<std::string, double> back;
    check(sarv::readMaxRatesFile(scratchPath(), back, &err) == sarv::StateFileLoad::Loaded);
    if (keysUtf8) check(back == saved);
}

void checkHardware(const std::string& text) {
    putFile(text);
    std::map<std::string, sarv::HardwareSettings> settings;
    std::string err;
    if (sarv::readHardwareFile(scratchPath(), settings, &err) != sarv::StateFileLoad::Loaded) {
        check(settings.empty() && !err.empty());
        return;
    }
    check(settings.size() <= sarv::kMaxStateFileReceivers);
    bool textsUtf8 = true;
    for (const auto& [key, record] : settings) {
        textsUtf8 = textsUtf8 && sarv::isValidUtf8(key);
        for (const std::string& name : record.names) {
            check(name.size() <= sarv::HardwareSettings::kMaxNameBytes);
            textsUtf8 = textsUtf8 && sarv::isValidUtf8(name);
        }
        check(record.rules.rows.size() <= sarv::HardwareSettings::kMaxRules);
    }
    putFile(sarv::hardwareFileText(settings));
    std::map<std::string, sarv::HardwareSettings> back;
    check(sarv::readHardwareFile(scratchPath(), back, &err) == sarv::StateFileLoad::Loaded);
    if (textsUtf8) check(back == settings);
}

void checkValues(const std::string& text) {
    const std::string canonical = sarv::normaliseAddress(text);
    if (!canonical.empty()) check(sarv::normaliseAddress(canonical) == canonical);

    sarv::RateLimits limits;
    std::string error;
    if (sarv::parseMaxRate(&limits, text, &error)) {
        for (const auto* map : {&limits.bySerial, &limits.byModelSerial}) {
            for (const auto& [key, cap] : *map) check(isWhole(cap) && cap >= 0.0 && cap <= 1e8);
        }
        check(isWhole(limits.defaultCap) && limits.defaultCap >= 0.0 && limits.defaultCap <= 1e8);
    } else {
        check(!error.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkBans(text);
    checkMaxRates(text);
    checkHardware(text);
    checkValues(text);
    return 0;
}
