/*
 * Keeps one thread cycling through a run of the child, a status update and a back-off wait until
 * stop is requested. Other threads see the outcome through copies made under statusMutex_. That
 * thread can be sleeping in two places, so a stop or a clock change is signalled twice: through
 * stopCv_ for the back-off wait and through an eventfd for the poll inside a run.
 */
#include "server/tunnel/Tunnel.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "server/state/TokenFile.h"
#include "server/tunnel/AddressCheck.h"
#include "server/tunnel/Backoff.h"

namespace sarv {
namespace {

constexpr const char* kConfigText =
    "# vantrel-sarv's quick tunnel: no ingress rules, the origin from --url\n"
    "no-autoupdate: true\n";
constexpr const char* kRateLimitReason = "Cloudflare refused a new quick tunnel for now (rate limit)";
constexpr const char* kNoAnswerReason = "ended (its address did not answer)";
constexpr const char* kExitedReason = "cloudflared exited";
constexpr const char* kRateLimitState = "Cloudflare refused a new quick tunnel for now; ";
constexpr const char* kRule = "vantrel-sarv: ------------------------------------------------------------------------\n";

// Adds 1 to the eventfd's counter, which makes it readable. A failed write is ignored: when the
// counter is full, the descriptor is readable already.
void signalFd(int fd) {
    const uint64_t one = 1;
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

}  // namespace

Tunnel::Tunnel(std::string cloudflaredPath, std::string originUrl, bool noTlsVerify, std::string token,
               std::string configPath, TunnelSettings settings)
    : cloudflaredPath_(std::move(cloudflaredPath)),
      originUrl_(std::move(originUrl)),
      configPath_(std::move(configPath)),
      noTlsVerify_(noTlsVerify),
      settings_(std::move(settings)),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      token_(std::move(token)) {}

Tunnel::~Tunnel() {
    requestStop();
    // Closed after requestStop has joined the thread, because a run polls both descriptors.
    if (stopFd_ >= 0) ::close(stopFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Tunnel::start() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    // Once stop_ is set it stays set, so a stopped Tunnel cannot be started again.
    if (thread_.joinable() || stopRequested()) return;
    writeConfig();
    thread_ = std::thread([this] {
        (void)::pthread_setname_np(::pthread_self(), "sarv-tunnel");
        run();
    });
}

void Tunnel::requestStop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        // Set under the mutex, so a waiter cannot test the old value and then fall asleep after
        // the notify below.
        stop_ = true;
    }
    stopCv_.notify_all();
    signalFd(stopFd_);
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Tunnel::stopRequested() {
    std::lock_guard<std::mutex> lock(stopMutex_);
    return stop_;
}

// Taking and releasing stopMutex_ lets a waiter that has just read the old time reach its wait
// first; otherwise the notify could come too early and be lost.
void Tunnel::timeChanged() {
    { std::lock_guard<std::mutex> lock(stopMutex_); }
    stopCv_.notify_all();
    signalFd(wakeFd_);
}

void Tunnel::writeConfig() {
    // Rewritten at every start, so an edited file does not change what runs.
    FILE* f = std::fopen(configPath_.c_str(), "w");
    // A file that cannot be opened does not hold back the start.
    if (f == nullptr) return;
    std::fputs(kConfigText, f);
    std::fclose(f);
}

std::vector<std::string> Tunnel::childArguments() const {
    std::vector<std::string> args = {cloudflaredPath_, "tunnel", "--config", configPath_, "--no-autoupdate",
                                     "--url", originUrl_};
    if (noTlsVerify_) args.push_back("--no-tls-verify");
    return args;
}

std::string Tunnel::url() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return url_;
}

std::string Tunnel::hostName() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return host_;
}

std::string Tunnel::state() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return state_;
}

void Tunnel::setToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    token_ = token;
}

std::string Tunnel::tokenFragment() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    // Browsers do not send the part after '#' in a request, so the token stays out of the request
    // line.
    return token_.empty() ? std::string() : "#token=" + urlEscape(token_);
}

// The three values change under one lock, but each getter locks for itself: two calls in a row may
// fall on either side of a change.
void Tunnel::setStatus(const std::string& state, const std::string& url, const std::string& host) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    state_ = state;
    url_ = url;
    host_ = host;
}

// With ms 0 no time is left to wait, so the call amounts to a look at the stop flag.
bool Tunnel::waitStop(int64_t ms) { return waitStopUntil(settings_.now() + ms); }

// A wake-up proves nothing by itself, so each pass reads the flag and the clock again; a stop wins
// over a deadline that has also passed. The clock is read with stopMutex_ held, so a nowMs
// function must not call timeChanged.
bool Tunnel::waitStopUntil(int64_t deadline) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    for (;;) {
        if (stop_) return true;
        const int64_t left = deadline - settings_.now();
        if (left <= 0) return false;
        // A test's clock wakes this through timeChanged; the real one by time.
        stopCv_.wait_for(lock, std::chrono::milliseconds(left));
    }
}

bool Tunnel::checkAddress(ssl_ctx_st* ctx, const std::string& host) {
    if (settings_.check) return settings_.check(host);
    return checkTunnelAddress(ctx, host, settings_, stopFd_);
}

// tokenFragment locks statusMutex_, so the caller must not hold it.
void Tunnel::logBanner(const std::string& host) {
    settings_.writeLog(std::string(kRule) +
                       "vantrel-sarv: Internet link (Cloudflare quick tunnel; a new address on every start):\n" +
                       "vantrel-sarv:   https://" + host + "/" + tokenFragment() + "\n" + kRule);
}

void Tunnel::run() {
    Backoff backoff;
    while (!waitStop(0)) {
        const int64_t startedMs = settings_.now();
        bool rateLimited = false;
        bool wasUp = false;
        const int result = runOnce(rateLimited, wasUp);
        if (result == kStopped) break;
        // A rate limit outranks the result: the refusal is the reason given, whether the output
        // ended or the address stayed silent.
        const char* reason = rateLimited ? kRateLimitReason : result == kNoAnswer ? kNoAnswerReason : kExitedReason;
        const int64_t endedMs = settings_.now();
        const int64_t waitMs = backoff.next(endedMs - startedMs, rateLimited, wasUp);
        // Whole seconds, rounded down: a wait of 2500 ms is shown as 2 s.
        const std::string seconds = std::to_string(waitMs / 1000);
        setStatus(std::string(rateLimited ? kRateLimitState : "") + "a new one in " + seconds + " s", "", "");
        settings_.writeLog(std::string("vantrel-sarv: tunnel: ") + reason + "; a new one in " + seconds + " s\n");
        // Counted from the run's end, so time spent on the status and the log is not added: with
        // endedMs 100000 and waitMs 5000 the wait ends at 105000.
        if (waitStopUntil(endedMs + waitMs)) break;
    }
    setStatus("", "", "");
}

}  // namespace sarv
