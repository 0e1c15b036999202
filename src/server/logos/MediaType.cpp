/*
 * Reduces a Content-Type value to a bare image type, or to nothing: " Image/SVG+XML ;
 * charset=utf-8" becomes "image/svg+xml".
 */
#include "server/logos/MediaType.h"

#include <cctype>

#include "server/logos/LogoText.h"

namespace sarv {

std::string imageMediaType(const std::string& contentType) {
    std::string type = lowerCase(contentType.substr(0, contentType.find(';')));
    const std::size_t first = type.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // A non-blank character exists at this point, so find_last_not_of cannot return npos.
    type = type.substr(first, type.find_last_not_of(" \t") - first + 1);
    const std::string prefix = "image/";
    // The extra 1 refuses "image/" without a subtype.
    if (type.size() < prefix.size() + 1 || type.compare(0, prefix.size(), prefix) != 0) return {};
    for (std::size_t i = prefix.size(); i < type.size(); ++i) {
        const char c = type[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '+') return {};
    }
    return type;
}

}  // namespace sarv
