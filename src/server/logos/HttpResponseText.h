// Reading an HTTP/1.1 response's header and a chunked body, for the
// station-logo client. Pure text work on the bytes received.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sarv {

struct ResponseHeader {
    int status = 0;  // 0 when there is no status line
    std::string contentType;
    std::string location;
    bool hasLength = false;
    uint64_t contentLength = 0;
    bool chunked = false;
};

// The header from the text before the blank line (the first "\r\n\r\n",
// excluded). The last field of a name wins.
ResponseHeader parseResponseHeader(std::string_view headerText);

// Removes the chunked framing of raw; false for a bad or cut-short body.
// Trailer lines after the last chunk are not read.
bool decodeChunked(std::string_view raw, std::string* body);

}  // namespace sarv
