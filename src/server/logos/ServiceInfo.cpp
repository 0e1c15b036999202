/*
 * Picks one logo URL for a station out of a service-information text. logoForBearers takes the
 * bearer identifiers in order; for each, findServiceBlock cuts out the surrounding service element
 * and chooseLogo compares the multimedia tags inside it, reading their attributes through
 * xmlAttribute. The functions share no state. The blocks are views into the caller's document,
 * which must outlive them. Each stage reports "nothing found" as an empty result, and there is no
 * separate error.
 */
#include "server/logos/ServiceInfo.h"

#include <cctype>

namespace sarv {
namespace {

constexpr int kSmallLogoMaxWidth = 600;

std::string upperCase(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// 1 to 9 decimal digits, else 0.
long widthOf(const std::string& text) {
    // At most nine digits keep the value within a 32-bit long; "320" builds up as 3, 32, 320.
    if (text.empty() || text.size() > 9) return 0;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The logo url of a <multimedia tag as it is fetched, or empty.
std::string logoUrlOf(std::string_view tag) {
    std::string url = xmlAttribute(tag, "url");
    if (url.rfind("https://", 0) != 0) {
        if (url.rfind("http://", 0) != 0) return {};
        url.replace(0, 7, "https://");
    }
    // The search resumes behind the inserted "&", so text escaped twice is unescaped once:
    // "&amp;amp;" becomes "&amp;".
    for (std::size_t at = url.find("&amp;"); at != std::string::npos; at = url.find("&amp;", at + 1)) {
        url.replace(at, 5, "&");
    }
    return url;
}

}  // namespace

std::string xmlAttribute(std::string_view tag, const std::string& name) {
    // The leading space keeps "width" from matching at the end of a longer attribute name.
    const std::string opening = " " + name + "=\"";
    const std::size_t at = tag.find(opening);
    if (at == std::string_view::npos) return {};
    const std::size_t start = at + opening.size();
    const std::size_t end = tag.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(tag.substr(start, end - start));
}

std::string_view findServiceBlock(std::string_view document, const std::string& bearer) {
    std::size_t found = document.find("\"" + bearer + "\"");
    if (found == std::string_view::npos) found = document.find("\"" + upperCase(bearer) + "\"");
    if (found == std::string_view::npos) return {};

    const std::string_view opening = "<service";
    // A "<service" that reaches the end cannot be followed by anything; the
    // backward search starts where a whole tag opening could still fit.
    std::size_t from = found;
    if (document.size() >= 8 && document.size() - 8 < from) from = document.size() - 8;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = document.rfind(opening, from); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : document.rfind(opening, at - 1)) {
        const std::size_t next = at + opening.size();
        // The character after the name must end it, or a longer tag name such as "<services" would
        // pass for the service element.
        if (next < document.size() && (document[next] == '>' || isBlank(document[next]))) {
            start = at;
            break;
        }
        if (at == 0) break;
    }
    if (start == std::string_view::npos) return {};
    // The end tag is sought from the bearer onwards, so one that closes an earlier service is not
    // taken. Without an end tag the block runs to the end of the document.
    const std::size_t close = document.find("</service>", found);
    return document.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start);
}

std::string chooseLogo(std::string_view block) {
    std::string small, large;
    // Starting at -1 lets a logo without a readable width (0) count as small, and it then wins
    // over those above 600. Widths 32, 320 and 1200 give 320; 1200 and 800 give 800. On equal
    // widths the first stays.
    long smallWidth = -1, largeWidth = 0;
    for (std::size_t at = block.find("<multimedia"); at != std::string_view::npos;
         at = block.find("<multimedia", at + 1)) {
        const std::size_t end = block.find('>', at);
        if (end == std::string_view::npos) break;
        const std::string_view tag = block.substr(at, end - at);
        const std::string url = logoUrlOf(tag);
        if (url.empty()) continue;
        const long width = widthOf(xmlAttribute(tag, "width"));
        if (width <= kSmallLogoMaxWidth) {
            if (width > smallWidth) {
                small = url;
                smallWidth = width;
            }
        } else if (large.empty() || width < largeWidth) {
            large = url;
            largeWidth = width;
        }
    }
    return small.empty() ? large : small;
}

std::string logoForBearers(std::string_view document, const std::vector<std::string>& bearers) {
    for (const std::string& bearer : bearers) {
        const std::string_view block = findServiceBlock(document, bearer);
        if (block.empty()) continue;
        std::string url = chooseLogo(block);
        if (!url.empty()) return url;
    }
    return {};
}

}  // namespace sarv
