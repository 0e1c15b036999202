/*
 * Cuts the program's output into lines and draws three things from them: the tunnel's host name,
 * signs of a rate limit and text worth logging. LineSplitter joins pieces that arrive in arbitrary
 * sizes and passes on whole lines. CloudflaredLog remembers where it is between lines, because the
 * host stands in a box after the announcement, so lines must reach read() in their original order.
 */
#include "server/tunnel/CloudflaredLog.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace sarv {
namespace {

constexpr const char* kAnnouncement = "Your quick Tunnel has been created";
// How many INF lines after the announcement are searched for the host; lines of other levels do
// not use them up.
constexpr int kBoxLines = 2;
constexpr const char* kRateLimitMarks[] = {"429 Too Many Requests", "error code: 1015"};

// The three characters after the first space ("INF", "ERR", ...), or empty.
std::string levelOf(const std::string& line) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.size() - space - 1 < 3) return {};
    return line.substr(space + 1, 3);
}

bool isHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// An unfinished line waits in pending_ for the next call: "ab" and then "c\n" give one line,
// "abc". Text with no newline after it is not passed on.
void LineSplitter::feed(const char* data, std::size_t size,
                        const std::function<void(const std::string&)>& onLine) {
    std::size_t at = 0;
    while (at < size) {
        const char* end = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        const std::size_t stop = end == nullptr ? size : static_cast<std::size_t>(end - data);
        if (!dropping_) {
            // pending_ never grows past the cap, so this cannot wrap below zero.
            const std::size_t room = kMaxLineBytes - pending_.size();
            const std::size_t take = std::min(room, stop - at);
            pending_.append(data + at, take);
            // A line that has filled the cap keeps its start; the rest of it
            // is dropped as it comes.
            if (take < stop - at || (end == nullptr && pending_.size() == kMaxLineBytes)) dropping_ = true;
        }
        if (end == nullptr) return;
        // The callback gets pending_ itself, which is cleared right after, so it must copy what it
        // wants to keep.
        onLine(pending_);
        pending_.clear();
        dropping_ = false;
        at = stop + 1;
    }
}

CloudflaredLog::CloudflaredLog(std::string domain, std::string apiHost)
    : domain_(std::move(domain)), apiHost_(std::move(apiHost)) {}

std::string CloudflaredLog::hostOnBoxLine(const std::string& line) const {
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) return {};
    const std::size_t scheme = line.find("https://", bar);
    if (scheme == std::string::npos) return {};
    const std::size_t begin = scheme + 8;
    std::size_t end = begin;
    while (end < line.size() && isHostChar(line[end])) ++end;
    if (end < line.size() && line[end] != ' ' && line[end] != '|' && line[end] != '/') return {};
    std::string host = line.substr(begin, end - begin);
    // Lowered before the comparisons, so domain_ and apiHost_ match only if they are in lower case
    // themselves.
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A name under the domain: at least one label before "." + domain, so
    // "evil" + domain is not one of the service's hosts.
    if (host.size() <= domain_.size() + 1 || !endsWith(host, "." + domain_)) return {};
    // This host may lie under the domain too, so it is ruled out by name.
    if (host == apiHost_) return {};
    return host;
}

CloudflaredLine CloudflaredLog::read(const std::string& line) {
    CloudflaredLine out;
    if (line.empty()) return out;
    for (const char* mark : kRateLimitMarks) {
        if (line.find(mark) != std::string::npos) out.rateLimited = true;
    }
    const std::string level = levelOf(line);
    // Errors are passed on only until a host is known, fatal lines at any time.
    if ((level == "ERR" && host_.empty()) || level == "FTL") {
        out.logText = "vantrel-sarv: cloudflared: " + line + "\n";
    }
    if (level != "INF") return out;
    if (line.find(kAnnouncement) != std::string::npos) {
        boxLinesLeft_ = kBoxLines;
        return out;
    }
    if (boxLinesLeft_ <= 0) return out;
    --boxLinesLeft_;
    std::string host = hostOnBoxLine(line);
    // The first host found stands; a later box still uses up its lines but changes nothing.
    if (host.empty() || !host_.empty()) return out;
    host_ = host;
    out.host = std::move(host);
    return out;
}

}  // namespace sarv
