// One run of cloudflared: the child started, its log read pass by pass, its
// address checked on schedule, and the child stopped.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "server/tunnel/AddressCheck.h"
#include "server/tunnel/CheckSchedule.h"
#include "server/tunnel/ChildProcess.h"
#include "server/tunnel/CloudflaredLog.h"
#include "server/tunnel/Tunnel.h"

namespace sarv {
namespace {

constexpr std::size_t kReadBytes = 4096;
// After the child has ended, what its output may still bring (a grandchild
// may hold the pipe and write on) before the run ends anyway.
constexpr std::size_t kAfterExitBytes = 1 << 20;

// The run's context, freed however the run ends.
struct CheckContext {
    ssl_ctx_st* ctx = makeCheckContext();
    ~CheckContext() { freeCheckContext(ctx); }
};

void drain(int fd) {
    uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

enum class Output { Data, Nothing, Ended };

Output readPiece(int fd, LineSplitter& lines, const std::function<void(const std::string&)>& onLine,
                 std::size_t* bytes) {
    char buf[kReadBytes];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        lines.feed(buf, static_cast<std::size_t>(n), onLine);
        *bytes = static_cast<std::size_t>(n);
        return Output::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Output::Nothing;
    return Output::Ended;
}

}  // namespace

int Tunnel::runOnce(bool& rateLimited, bool& wasUp) {
    ChildProcess child;
    if (!child.start(childArguments())) return kOutputEnded;
    setStatus("starting", "", "");
    const CheckContext check;
    CloudflaredLog log(settings_.domain, settings_.apiHost);
    LineSplitter lines;
    CheckSchedule schedule;
    std::string host;
    const auto onLine = [&](const std::string& line) {
        CloudflaredLine read = log.read(line);
        if (read.rateLimited) rateLimited = true;
        if (!read.logText.empty()) settings_.writeLog(read.logText);
        if (read.host.empty()) return;
        host = read.host;
        schedule.found(settings_.now());
        setStatus("waiting for https://" + host + " to answer", "", host);
        logBanner(host);
    };

    int result = kOutputEnded;
    bool childEnded = false;
    std::size_t afterExitBytes = 0;
    for (;;) {
        if (waitStop(0)) {
            result = kStopped;
            break;
        }
        struct pollfd p[4] = {{child.outputFd(), POLLIN, 0},
                              {wakeFd_, POLLIN, 0},
                              {stopFd_, POLLIN, 0},
                              {child.exitFd(), POLLIN, 0}};
        const nfds_t count = child.exitFd() >= 0 && !childEnded ? 4 : 3;
        const int ready = ::poll(p, count, Tunnel::kPassMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && p[1].revents != 0) drain(wakeFd_);
        std::size_t bytes = 0;
        if (ready > 0 && p[0].revents != 0) {
            if (readPiece(child.outputFd(), lines, onLine, &bytes) == Output::Ended) break;
        }
        if (count == 4 && p[3].revents != 0) childEnded = true;
        if (childEnded) {
            // Whatever the child wrote before it ended is read; output that
            // goes on without it (a grandchild holding the pipe) is not.
            afterExitBytes += bytes;
            if (bytes == 0 || afterExitBytes > kAfterExitBytes) break;
        }
        if (!schedule.due(settings_.now())) continue;
        const bool answered = checkAddress(check.ctx, host);
        if (waitStop(0)) {
            result = kStopped;
            break;
        }
        const CheckSchedule::Verdict verdict = schedule.record(answered, settings_.now());
        if (verdict == CheckSchedule::Verdict::EndRun) {
            result = kNoAnswer;
            break;
        }
        if (answered) {
            wasUp = true;
            setStatus("up", "https://" + host, host);
        }
        if (verdict == CheckSchedule::Verdict::FirstAnswer) {
            settings_.writeLog("vantrel-sarv: tunnel: https://" + host + " answers (checked through public DNS)\n");
        }
        if (settings_.checked) settings_.checked(answered);
    }
    child.stop(kStopGraceMs);
    setStatus("", "", "");
    return result;
}

}  // namespace sarv
