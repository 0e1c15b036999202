// Queueing for the page, and the ways a session ends: a requested close, an
// immediate end, and the watchdog's verdicts.
#include <sys/socket.h>

#include "codec/Stats.h"
#include "server/session/Session.h"
#include "server/text/LogLine.h"

namespace sarv {

void Session::queueText(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (textQueue_.size() < kMaxQueuedTexts) {
            textQueue_.push_back(text);
            sendWake_.notify_one();
            return;
        }
    }
    kill("not reading", SocketEnd::Reset);
}

bool Session::textsOverLimit() {
    std::lock_guard<std::mutex> lock(queueLock_);
    return textQueue_.size() > kMaxQueuedTexts;
}

void Session::queueTuning(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (tuningAt_ >= 0 && static_cast<size_t>(tuningAt_) < textQueue_.size()) {
            textQueue_[static_cast<size_t>(tuningAt_)] = text;
            return;
        }
        if (textQueue_.size() < kMaxQueuedTexts) {
            textQueue_.push_back(text);
            tuningAt_ = static_cast<long>(textQueue_.size()) - 1;
            sendWake_.notify_one();
            return;
        }
    }
    kill("not reading", SocketEnd::Reset);
}

void Session::requestClose(int code, const char* reason) {
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (closeCode_.load() != 0) return;  // the first request's code stays
        closeReason_.store(reason);
        closeCode_.store(code);
    }
    sendWake_.notify_all();
}

void Session::closeNow(const char* reason) {
    (void)kill(reason, SocketEnd::Reset);
}

bool Session::kill(const char* reason, SocketEnd end) {
    const char* none = nullptr;
    if (!killReason_.compare_exchange_strong(none, reason)) return false;
    logLine("session %u: %s %s: closing", id_, peerText_.c_str(), reason);
    // The worker may be holding the page's next frames back, for a take or
    // for its budget.
    for (const std::unique_ptr<ChanTap>& tap : taps_) tap->releaseIntake();
    intake_.release();
    if (socketFd_ < 0) return true;
    if (end == SocketEnd::Reset) {
        // Without it the close that follows is orderly, and a page still
        // sending does not learn of it: once the read side is shut down
        // Linux announces no more receive window, so the page sits on a zero
        // window with its bytes unsent while the socket we let go lingers in
        // the kernel (FIN-WAIT-2) until it times out a minute later. With a
        // reset the page's next send fails at once.
        const linger reset{1, 0};
        (void)::setsockopt(socketFd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    // Wakes the worker's read (it sees the connection end and runs the close
    // handler) and every write in progress; the web server closes the socket.
    (void)::shutdown(socketFd_, SHUT_RDWR);
    return true;
}

const char* Session::watchdog(int64_t nowNs) {
    if (killReason_.load() != nullptr) return nullptr;
    if (nowNs - lastInput_.load() >= kSilenceTimeoutNs) return "timed out";
    if (!helloDone_.load() && nowNs - connectedAt_ >= kHelloTimeoutNs) return "timed out";

    bool grew = sendFailed_.load();
    std::lock_guard<std::mutex> lock(queueLock_);
    for (TunerStream& stream : streams_) {
        iqpush::Stats stats;
        (void)stream.engine->popPacket(nullptr, 0, &stats);
        const double lost = stats.missed + stats.dropped;
        if (lost > stream.watchLost) grew = true;
        stream.watchLost = lost;
    }
    // A page that reads nothing at all blocks the write in progress: one that
    // takes only frames the engines never lose would otherwise never count.
    // The same write must be seen at two looks, so one that ends as it is
    // looked at is never taken for a blocked one.
    const int64_t writing = writingSince_.load();
    if (writing != 0 && writing == watchWriteSince_ && nowNs - writing >= kNotReadingNs) grew = true;
    watchWriteSince_ = writing;
    if (grew && nowNs - lastOutput_.load() >= kNotReadingNs) return "not reading";
    return nullptr;
}

}  // namespace sarv
