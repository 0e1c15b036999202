// The logo client's reading of response headers and chunked bodies.
#include <gtest/gtest.h>

#include "server/logos/HttpResponseText.h"

namespace sarv {
namespace {

// Feeds literal response text to parseResponseHeader and decodeChunked, with no connection
// involved. The header parser always hands back a result, in which unusable parts show as status 0
// or hasLength false, while the chunk decoder reports success or failure and fills a body.
TEST(HttpResponseText, HeaderFieldsAndStatus) {
    // Field names match in any case, blanks before a value are skipped, and Location needs none
    // after its colon. Chunked is found as the second item of its list, and the line without a
    // colon does no harm.
    const ResponseHeader h = parseResponseHeader(
        "HTTP/1.1 200 OK\r\nContent-Type: \t Image/PNG; q=1 \r\nCONTENT-LENGTH: 12\r\n"
        "Transfer-Encoding: gzip, Chunked\r\nLocation:/a\r\nLocation: /b\r\nno colon line\r\n");
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.contentType, "Image/PNG; q=1 ");  // trailing blanks stay
    EXPECT_TRUE(h.hasLength);
    EXPECT_EQ(h.contentLength, 12u);
    EXPECT_TRUE(h.chunked);
    EXPECT_EQ(h.location, "/b");  // the last one wins
}

// A length of fifteen digits is taken and one of sixteen is not, which keeps the value far below
// the uint64_t limit. A sign or an empty value is no length either, and an unreadable second
// Content-Length leaves the 5 of the first in place.
TEST(HttpResponseText, StatusLineAndContentLengthForms) {
    struct Case {
        const char* text;
        int status;
        bool hasLength;
        uint64_t length;
    } const cases[] = {
        {"HTTP/1.0 302 Found", 302, false, 0},
        {"HTTP/1.1 404", 404, false, 0},
        {"ICY 200 OK", 0, false, 0},
        {"HTTP/1.1 99999999999999999999 x", 999999, false, 0},  // read no further than that
        {"HTTP/1.1 200 OK\r\nContent-Length: 999999999999999", 200, true, 999999999999999ull},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000", 200, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: +5", 200, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: ", 200, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: x", 200, true, 5},
    };
    for (const Case& c : cases) {
        const ResponseHeader h = parseResponseHeader(c.text);
        EXPECT_EQ(h.status, c.status) << c.text;
        EXPECT_EQ(h.hasLength, c.hasLength) << c.text;
        EXPECT_EQ(h.contentLength, c.length) << c.text;
    }
}

// Sizes are hexadecimal, so "A" announces ten bytes, and an extension after the semicolon is
// ignored. Eight digits are still read as a size, and ffffffff then fails for want of data. A
// size-0 chunk has to arrive for success, but the trailer after it need not end in an empty line.
TEST(HttpResponseText, ChunkedBodies) {
    struct Case {
        std::string raw;
        bool ok;
        const char* body;
    } const cases[] = {
        {"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n", true, "hello world"},
        {"A\r\n0123456789\r\n0\r\ntrailer: x\r\n", true, "0123456789"},
        {"5\r\nhelloXY0\r\n\r\n", true, "hello"},  // the line break after data is not tested
        {"5\r\nhello\r\n", false, ""},            // no last chunk
        {"ffffffff\r\nshort", false, ""},         // announced more than arrived
        {"100000000\r\n", false, ""},              // nine digits
        {"\r\n", false, ""},
        {"g\r\nx\r\n0\r\n", false, ""},
        {"5", false, ""},
        {"5\r\nhel", false, ""},
    };
    for (const Case& c : cases) {
        std::string body;
        EXPECT_EQ(decodeChunked(c.raw, &body), c.ok) << c.raw;
        // The body is compared only after success; what a failed decode leaves in it is not laid
        // down here.
        if (c.ok) {
            EXPECT_EQ(body, c.body) << c.raw;
        }
    }
}

}  // namespace
}  // namespace sarv
