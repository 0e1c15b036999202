// Fuzz target for the learned stations' text form: whatever is read, writing
// it out and reading that back gives the same text, every stored name is
// clean (valid UTF-8, no control bytes, at most 96 bytes), every PI is a
// 16-bit code and no entry was heard more than a day after the time of
// reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdrdsp/fm/LearnedStations.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sdrdsp_fm::LearnedStations first;
    const int n = first.parse(text, 1700000000);
    check(n >= -1 && n <= 4096);
    check(first.stations().size() <= static_cast<std::size_t>(n < 0 ? 0 : n));
    for (const auto& [key, s] : first.stations()) {
        check(!s.name.empty() && s.name.size() <= 96);
        check(sdrdsp_fm::cleanStationName(s.name, 96) == s.name);
        check(s.level >= 0 && s.level <= 3);
        check(s.frequencyHz > 0);
        check(sdrdsp_fm::validPi(s.pi));
        check(s.lastSeen <= 1700000000 + 86400);
    }
    const std::string written = first.serialize();
    sdrdsp_fm::LearnedStations second;
    check(second.parse(written, 1700000000) == static_cast<int>(first.stations().size()));
    check(second.serialize() == written);
    return 0;
}
