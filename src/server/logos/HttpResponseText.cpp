/*
 * Turns the received bytes of an HTTP response into a ResponseHeader and, for a chunked body, into
 * the plain body. The header is read line by line after the status line, and fields the client has
 * no use for are passed over. Neither function keeps state, and both work on text that has already
 * arrived.
 */
#include "server/logos/HttpResponseText.h"

#include "server/logos/LogoText.h"

namespace sarv {
namespace {

// "HTTP/1.1 404 Not Found" gives 404: the digits after the first blank, up to the next other
// character. No digits give 0, as does a missing status line.
int statusOf(std::string_view text) {
    if (text.substr(0, 5) != "HTTP/") return 0;
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return 0;
    long value = 0;
    std::size_t i = blank + 1;
    // A status has three digits; more are read only until the value would
    // be absurd, which no range check below accepts.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000) {
        value = value * 10 + (text[i] - '0');
        ++i;
    }
    return static_cast<int>(value);
}

void takeField(std::string_view line, ResponseHeader* header) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string name = lowerCase(std::string(line.substr(0, colon)));
    std::size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    const std::string value(line.substr(v));
    if (name == "content-type") {
        header->contentType = value;
    } else if (name == "location") {
        header->location = value;
    } else if (name == "content-length") {
        // At most 15 digits, so std::stoull can neither overflow nor throw. A value that does not
        // qualify leaves the length as it was.
        if (value.size() >= 1 && value.size() <= 15 && allDigits(value)) {
            header->hasLength = true;
            header->contentLength = std::stoull(value);
        }
    } else if (name == "transfer-encoding") {
        header->chunked = lowerCase(value).find("chunked") != std::string::npos;
    }
}

}  // namespace

ResponseHeader parseResponseHeader(std::string_view headerText) {
    ResponseHeader header;
    header.status = statusOf(headerText);
    std::size_t start = headerText.find("\r\n");
    // Starting at the first line end skips the status line. A last line without a line end is
    // still read, and an empty one has no colon and is ignored.
    while (start != std::string_view::npos) {
        start += 2;
        std::size_t end = headerText.find("\r\n", start);
        const std::string_view line =
            headerText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        takeField(line, &header);
        start = end;
    }
    return header;
}

// For "5\r\nhello\r\n0\r\n" the first size line ends at 1, the data starts at 3 and pos moves to 3
// + 5 + 2 = 10, where size 0 ends the body.
bool decodeChunked(std::string_view raw, std::string* body) {
    body->clear();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t lineEnd = raw.find("\r\n", pos);
        if (lineEnd == std::string_view::npos) return false;  // cut before the last chunk
        std::string_view sizeText = raw.substr(pos, lineEnd - pos);
        const std::size_t semicolon = sizeText.find(';');
        if (semicolon != std::string_view::npos) sizeText = sizeText.substr(0, semicolon);
        // Eight hex digits are at most 4294967295, so the conversion cannot overflow.
        if (sizeText.empty() || sizeText.size() > 8 || !allHex(sizeText.data(), sizeText.size())) return false;
        const uint64_t size = std::stoull(std::string(sizeText), nullptr, 16);
        if (size == 0) return true;
        const std::size_t dataStart = lineEnd + 2;
        // Compared by subtraction, which cannot wrap: the line end was found inside raw, so
        // dataStart is at most raw.size().
        if (size > raw.size() - dataStart) return false;  // announced more than arrived
        body->append(raw.substr(dataStart, static_cast<std::size_t>(size)));
        pos = dataStart + static_cast<std::size_t>(size) + 2;
        if (pos > raw.size()) return false;
    }
}

}  // namespace sarv
