// The sign-in cookie read from any Cookie header (a cookie name taken from the
// input's first line), and the links of any link text for two addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/admin/AdminLinks.h"
#include "server/admin/SessionCookie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    const std::string name = split == std::string::npos ? sarv::kAdminCookie : input.substr(0, split);
    const std::string header = split == std::string::npos ? input : input.substr(split + 1);
    // As CivetWeb hands it over: a C string.
    const std::string value = sarv::cookieValue(header.c_str(), name.c_str());
    if (value.size() > header.size()) std::abort();
    const std::string links = sarv::linksJson(input, {"192.0.2.1", "[2001:db8::1]"});
    if (links.size() < 2 || links.front() != '[' || links.back() != ']') std::abort();
    return 0;
}
