// Reading cloudflared's log: its output cut into lines (a line longer than
// 64 KiB keeps its start, the rest is dropped up to its line feed), and each
// line read for the service's rate limit, errors worth passing on and the
// quick tunnel's address in its announcement box.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace sarv {

class LineSplitter {
public:
    static constexpr std::size_t kMaxLineBytes = 65536;

    // Appends the bytes and hands every line they complete (without its line
    // feed) to onLine.
    void feed(const char* data, std::size_t size, const std::function<void(const std::string&)>& onLine);
    std::size_t pendingBytes() const { return pending_.size(); }

private:
    std::string pending_;   // the incomplete last line, at most kMaxLineBytes
    bool dropping_ = false;  // past kMaxLineBytes: bytes up to the next line feed go
};

// What one line of the log means to the tunnel.
struct CloudflaredLine {
    bool rateLimited = false;  // the service refused a new quick tunnel for now
    std::string logText;       // a whole line for the server's log; empty: none
    std::string host;          // the run's address, found on this line; empty: none
};

// One run's reading of the log.
class CloudflaredLog {
public:
    CloudflaredLog(std::string domain, std::string apiHost);

    CloudflaredLine read(const std::string& line);
    const std::string& host() const { return host_; }

    // The host under the service's domain that follows "https://" after the
    // line's first '|'; empty when there is none.
    std::string hostOnBoxLine(const std::string& line) const;

private:
    std::string domain_;
    std::string apiHost_;
    int boxLinesLeft_ = 0;  // INF lines after the announcement still looked at
    std::string host_;      // the address found in this run
};

}  // namespace sarv
