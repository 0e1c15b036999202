// Fuzz target for what the quick tunnel reads from outside: cloudflared's
// output (cut into lines and read for the address) and the resolver's answer
// to the address question. The first byte picks the reader. Beyond not
// crashing it checks that
// - a pending line never grows past its cap,
// - an address found is a lower-case host under the service's domain, with
//   at least one label before it, and never the API host,
// - an address record reads as dotted IPv4 text.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/tunnel/CloudflaredLog.h"
#include "server/tunnel/DnsAnswer.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void fuzzLog(const uint8_t* data, size_t size) {
    sarv::LineSplitter lines;
    sarv::CloudflaredLog log("trycloudflare.com", "api.trycloudflare.com");
    const auto onLine = [&](const std::string& line) {
        check(line.size() <= sarv::LineSplitter::kMaxLineBytes);
        const sarv::CloudflaredLine out = log.read(line);
        if (out.host.empty()) return;
        const std::string suffix = ".trycloudflare.com";
        check(out.host.size() > suffix.size());
        check(out.host.compare(out.host.size() - suffix.size(), suffix.size(), suffix) == 0);
        check(out.host != "api.trycloudflare.com");
        for (char c : out.host) check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
    };
    // In two pieces, as reads may cut the output anywhere.
    const size_t half = size / 2;
    lines.feed(reinterpret_cast<const char*>(data), half, onLine);
    lines.feed(reinterpret_cast<const char*>(data) + half, size - half, onLine);
    check(lines.pendingBytes() <= sarv::LineSplitter::kMaxLineBytes);
}

void fuzzAnswer(const uint8_t* data, size_t size) {
    // A copy of exactly the answer's size, so a read past it is caught.
    const std::vector<unsigned char> answer(data, data + size);
    const int length = static_cast<int>(size);
    for (const int claimed : {length, length + 1, 70000}) {
        const std::string address = sarv::firstAddressRecord(answer.data(), claimed, length);
        if (claimed > length) check(address.empty());
        if (!address.empty()) {
            unsigned char bytes[4];
            check(::inet_pton(AF_INET, address.c_str(), bytes) == 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        fuzzLog(data + 1, size - 1);
    } else {
        fuzzAnswer(data + 1, size - 1);
    }
    return 0;
}
