// The quick tunnel: one thread that runs cloudflared again and again, with
// back-off, reads the public address the service gives it, checks that the
// address reaches this server, and publishes it (state, page link, host
// name, a banner in the log) until the object is destroyed.
//
// Locks: stopMutex_ and statusMutex_ are leaves, never held together and
// never held while another lock is taken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/tunnel/TunnelSettings.h"

struct ssl_ctx_st;

namespace sarv {

class Tunnel {
public:
    // runOnce's results.
    static constexpr int kOutputEnded = 0;  // the child could not start, or its output ended
    static constexpr int kNoAnswer = 1;     // its address did not answer
    static constexpr int kStopped = 2;      // stop was requested

    static constexpr int kStopGraceMs = 5000;  // SIGTERM, then SIGKILL after this
    static constexpr int kPassMs = 500;        // the longest wait of one pass of a run

    Tunnel(std::string cloudflaredPath, std::string originUrl, bool noTlsVerify, std::string token,
           std::string configPath, TunnelSettings settings = {});
    ~Tunnel();
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // Writes cloudflared.yml and starts the thread; nothing when it runs.
    void start();
    // Ends the run (its child stopped) and joins the thread.
    void requestStop();

    // Copies taken under the status lock, for any thread.
    std::string url() const;       // "https://" + host while it answers, else empty
    std::string hostName() const;  // the run's host once found, else empty
    std::string state() const;
    void setToken(const std::string& token);
    std::string tokenFragment() const;  // "#token=" + escaped token; empty without one

    // The settings' clock has moved (tests): waits look at it again.
    void timeChanged();

    // The child's command line.
    std::vector<std::string> childArguments() const;

    // ---- the tunnel thread's own steps
    void setStatus(const std::string& state, const std::string& url, const std::string& host);
    // True as soon as stop is requested, false when ms pass on the clock first.
    bool waitStop(int64_t ms);
    void run();
    int runOnce(bool& rateLimited, bool& wasUp);
    bool checkAddress(ssl_ctx_st* ctx, const std::string& host);

private:
    bool stopRequested();
    // waitStop against a time on the settings' clock.
    bool waitStopUntil(int64_t deadlineMs);
    void writeConfig();
    void logBanner(const std::string& host);

    const std::string cloudflaredPath_;
    const std::string originUrl_;
    const std::string configPath_;
    const bool noTlsVerify_;
    const TunnelSettings settings_;

    // Readable once stop is requested (never drained), so every poll of the
    // thread sees it; wakeFd_ is written by timeChanged and drained by runs.
    int stopFd_ = -1;
    int wakeFd_ = -1;

    mutable std::mutex statusMutex_;
    std::string token_;  // guarded by statusMutex_
    std::string state_;  // guarded by statusMutex_
    std::string url_;    // guarded by statusMutex_
    std::string host_;   // guarded by statusMutex_

    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stop_ = false;  // guarded by stopMutex_

    std::mutex threadMutex_;  // serialises start and the join
    std::thread thread_;      // guarded by threadMutex_
};

}  // namespace sarv
