// The station-logo endpoint's header fields, methods and answers that need
// no network, and the media-type check of images.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "server/logos/Deadline.h"
#include "server/logos/LogoReply.h"
#include "server/logos/MediaType.h"
#include "server/logos/StationLogos.h"

namespace sarv {
namespace {

// Captures a reply in memory so that serveStationLogo can be checked without a socket: the status,
// the header fields in the order they were written, whether the headers were sent, and the joined
// body. The tests cover replies settled by the method or the query alone, then two helpers, the
// image media-type check and the Deadline. Header order counts, because whole lists are compared
// and one test reads the last field as the length.
struct RecordingWriter : ReplyWriter {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    bool sent = false;
    std::string body;
    void start(int s) override { status = s; }
    void header(const char* name, const std::string& value) override { headers.emplace_back(name, value); }
    void sendHeaders() override { sent = true; }
    void write(const std::string& b) override { body += b; }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Methods are compared with case, so "get" is refused like POST. The status is both returned and
// written to the reply.
TEST(LogoReply, MethodOtherThanGetOrHeadGets405) {
    StationLogos logos;
    for (const char* method : {"POST", "get", "PUT", "OPTIONS"}) {
        RecordingWriter w;
        EXPECT_EQ(serveStationLogo(logos, method, "pi=c201&khz=99500", w), 405);
        // The 19 of Content-Length is the 18 characters of "method not allowed" and its line
        // break.
        EXPECT_EQ(w.headers, (Headers{{"Allow", "GET, HEAD"},
                                      {"Content-Type", "text/plain; charset=utf-8"},
                                      {"Cache-Control", "no-store"},
                                      {"Cross-Origin-Resource-Policy", "same-origin"},
                                      {"Content-Length", "19"}}))
            << method;
        EXPECT_EQ(w.body, "method not allowed\n");
    }
}

TEST(LogoReply, BadQueryGets400AndHeadTheSameHeadersWithoutBody) {
    StationLogos logos;
    RecordingWriter get, head;
    EXPECT_EQ(serveStationLogo(logos, "GET", "pi=0201&khz=99500", get), 400);
    EXPECT_EQ(serveStationLogo(logos, "HEAD", "pi=0201&khz=99500", head), 400);
    EXPECT_EQ(get.headers, head.headers);
    // This relies on Content-Length being the last field written; with another field there, stoul
    // would read the wrong value or throw.
    EXPECT_EQ(get.body.size(), std::stoul(get.headers.back().second));
    EXPECT_EQ(get.body.substr(0, 16), "bad parameters: ");
    // HEAD still has to send its headers; only the body is left out, and Content-Length keeps the
    // size GET would have sent.
    EXPECT_TRUE(head.sent);
    EXPECT_EQ(head.body, "");
}

// Parameters after the semicolon and outer blanks are cut off and the rest is lowered. An empty
// result means the type is not accepted: a missing subtype, an underscore or a blank inside the
// name is enough for that.
TEST(LogoReply, ImageMediaTypes) {
    struct Case {
        const char* contentType;
        const char* type;
    } const cases[] = {
        {"Image/PNG ; charset=x", "image/png"},
        {" \timage/svg+xml\t", "image/svg+xml"},
        {"image/vnd.microsoft.icon", "image/vnd.microsoft.icon"},
        {"image/x-icon", "image/x-icon"},
        {"image/", ""},
        {"text/html", ""},
        {"image/svg_xml", ""},
        {"image/png x", ""},
        {"", ""},
        {"imagepng", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(imageMediaType(c.contentType), c.type) << c.contentType;
}

TEST(Deadline, WholeMillisecondsLeftOnTheInjectedClock) {
    std::chrono::steady_clock::time_point t{std::chrono::hours(5)};
    // The clock captures t by reference, so adding to t moves the Deadline without any sleeping.
    const Deadline d([&] { return t; }, std::chrono::milliseconds(6000));
    EXPECT_EQ(d.msLeft(), 6000);
    // 6,000,000 less 5,998,500 microseconds leaves 1,500, rounded down to 1 ms.
    t += std::chrono::microseconds(5'998'500);
    EXPECT_EQ(d.msLeft(), 1);
    EXPECT_FALSE(d.passed());
    t += std::chrono::microseconds(600);  // 0.9 ms left: less than one
    EXPECT_EQ(d.msLeft(), 0);
    // Passed goes by whole milliseconds, so it is already true with 0.9 ms left.
    EXPECT_TRUE(d.passed());
    t += std::chrono::hours(1);
    // Long after the end the rest stays at 0 and never turns negative.
    EXPECT_EQ(d.msLeft(), 0);
}

}  // namespace
}  // namespace sarv
