// Reading cloudflared's log: lines, the rate limit, errors passed on and the
// address in the announcement box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/tunnel/CloudflaredLog.h"

namespace {

using sarv::CloudflaredLog;
using sarv::LineSplitter;

// Feeds log lines to CloudflaredLog and raw bytes to LineSplitter, and checks what comes out. An
// announcement line opens a short window in which a boxed URL can give the host, so the order of
// lines matters and each case reads them through a new log object. The splitter likewise keeps an
// unfinished line between calls.
const std::string kAnnounce =
    "2026-12-18T03:00:00Z INF |  Your quick Tunnel has been created! Visit it at (it may take some time to be "
    "reachable):  |";

std::string inf(const std::string& text) { return "2026-12-18T03:00:00Z INF " + text; }

// The host the lines yield, and what they logged.
struct Reading {
    std::string host;
    std::string logged;
    bool rateLimited = false;
};

Reading readAll(const std::vector<std::string>& lines) {
    CloudflaredLog log("trycloudflare.com", "api.trycloudflare.com");
    Reading r;
    for (const std::string& line : lines) {
        const sarv::CloudflaredLine out = log.read(line);
        if (!out.host.empty()) {
            // A host may be reported for one line only; a later report is a failure even if it
            // repeats the same name.
            EXPECT_TRUE(r.host.empty()) << "a second host: " << out.host;
            r.host = out.host;
        }
        r.logged += out.logText;
        // Once one line shows the rate limit, the flag stays set for the whole reading.
        r.rateLimited = r.rateLimited || out.rateLimited;
    }
    // The host the log remembers must match the one it reported, and both must be empty when none
    // was found.
    EXPECT_EQ(log.host(), r.host);
    return r;
}

TEST(CloudflaredLog, AddressInTheBox) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* host;
    };
    // The window is two lines after the announcement: an address on the second counts, on the
    // third it does not. The host comes back in lower case and must be followed by a space, '/',
    // '|' or the line's end, so a port makes it no match. The URL must come first after the '|',
    // and the API host and the bare domain are refused.
    const std::vector<Case> cases = {
        {"the box line", {kAnnounce, inf("|  https://Abc-DEF.trycloudflare.com   |")}, "abc-def.trycloudflare.com"},
        {"the second line after", {kAnnounce, inf("+-----+"), inf("| https://a.trycloudflare.com |")},
         "a.trycloudflare.com"},
        {"a third line is too late", {kAnnounce, inf("+--+"), inf("+--+"), inf("| https://a.trycloudflare.com |")}, ""},
        {"ended by '/'", {kAnnounce, inf("| https://a-b.trycloudflare.com/ |")}, "a-b.trycloudflare.com"},
        {"ended by '|'", {kAnnounce, inf("|https://a-b.trycloudflare.com|")}, "a-b.trycloudflare.com"},
        {"at the line's end", {kAnnounce, inf("| https://a-b.trycloudflare.com")}, "a-b.trycloudflare.com"},
        {"without '|'", {kAnnounce, inf("https://a.trycloudflare.com")}, ""},
        {"without the announcement", {inf("| https://a.trycloudflare.com |")}, ""},
        {"followed by another character", {kAnnounce, inf("| https://a.trycloudflare.com:443 |")}, ""},
        {"another domain", {kAnnounce, inf("| https://a.example.com |")}, ""},
        {"the API host", {kAnnounce, inf("| https://api.trycloudflare.com |")}, ""},
        {"the bare domain", {kAnnounce, inf("| https://trycloudflare.com |")}, ""},
        {"not at the start of the box", {kAnnounce, inf("| see https://x.example.com and https://a.trycloudflare.com |")},
         ""},
        {"not INF", {kAnnounce, "2026-12-18T03:00:00Z WRN | https://a.trycloudflare.com |"}, ""},
        {"the URL before the '|'", {kAnnounce, inf("https://a.trycloudflare.com |")}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(readAll(c.lines).host, c.host) << c.name;
}

TEST(CloudflaredLog, OnlyTheFirstHostOfARunCounts) {
    // The second announcement would open a new window, but a host is already known, so the later
    // address is ignored.
    const Reading r = readAll({kAnnounce, inf("| https://first.trycloudflare.com |"), kAnnounce,
                               inf("| https://second.trycloudflare.com |")});
    EXPECT_EQ(r.host, "first.trycloudflare.com");
}

TEST(CloudflaredLog, ErrorsPassedOnAndTheRateLimit) {
    // Before the address is found both ERR and FTL lines are passed on; afterwards only FTL is,
    // which is why "four" is absent from the log. The last three lines are too short to hold a
    // level and must be read without yielding anything.
    const Reading r = readAll({"t ERR one", "t FTL two", "t INF three", kAnnounce,
                               inf("| https://a.trycloudflare.com |"), "t ERR four", "t FTL five",
                               "t WRN status_code=\"429 Too Many Requests\"", "", "noSpace", "t E"});
    EXPECT_EQ(r.logged,
              "vantrel-sarv: cloudflared: t ERR one\n"
              "vantrel-sarv: cloudflared: t FTL two\n"
              "vantrel-sarv: cloudflared: t FTL five\n");
    EXPECT_TRUE(r.rateLimited);
    // The rate limit is recognised by the text and not by the level: it is found in a WRN line
    // above and an INF line here, while an ERR line with another status does not count.
    EXPECT_TRUE(readAll({"t INF error code: 1015"}).rateLimited);
    EXPECT_FALSE(readAll({"t ERR 503 Service Unavailable"}).rateLimited);
}

// ---- cases that came from faults found

// "evil" + the domain is a different registrable name, not one of the
// service's hosts.
TEST(CloudflaredLog, NameThatOnlyEndsInTheDomainIsRefused) {
    EXPECT_EQ(readAll({kAnnounce, inf("| https://eviltrycloudflare.com |")}).host, "");
    // Here the dot is present but the label before it is empty, which is no host either.
    EXPECT_EQ(readAll({kAnnounce, inf("| https://.trycloudflare.com |")}).host, "");
}

// Returns only the lines completed by these bytes; an unfinished rest stays in the splitter passed
// in, so successive calls act as one stream.
std::vector<std::string> split(LineSplitter& s, const std::string& bytes) {
    std::vector<std::string> lines;
    s.feed(bytes.data(), bytes.size(), [&](const std::string& line) { lines.push_back(line); });
    return lines;
}

TEST(LineSplitter, LinesAcrossPieces) {
    LineSplitter s;
    EXPECT_EQ(split(s, "ab"), std::vector<std::string>{});
    // The "c" completes the "ab" kept from the call before, the double line feed gives an empty
    // line, and "f" stays pending as one byte.
    EXPECT_EQ(split(s, "c\nde\n\nf"), (std::vector<std::string>{"abc", "de", ""}));
    EXPECT_EQ(s.pendingBytes(), 1u);
    EXPECT_EQ(split(s, "\n"), std::vector<std::string>{"f"});
}

// A child that writes without line feeds must not grow the server's memory.
TEST(LineSplitter, LongLineKeepsItsStartAndDropsTheRest) {
    LineSplitter s;
    const std::string piece(4096, 'x');
    for (int i = 0; i < 1000; ++i) {
        // Reaching the limit must not release a line early; only a line feed does that. The 1000
        // pieces come to 4,096,000 bytes, while the pending part stays within the limit.
        EXPECT_TRUE(split(s, piece).empty());
        ASSERT_LE(s.pendingBytes(), LineSplitter::kMaxLineBytes);
    }
    // "tail" still belongs to the overlong line and is dropped with its rest. The line feed ends
    // the dropping, so "next" arrives whole.
    const std::vector<std::string> lines = split(s, "tail\nnext\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(LineSplitter::kMaxLineBytes, 'x'));
    EXPECT_EQ(lines[1], "next");
    EXPECT_EQ(s.pendingBytes(), 0u);
}

}  // namespace
