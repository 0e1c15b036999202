// Sign-in, its limits and the sign-in sessions of the admin page.
#include <civetweb.h>
#include <strings.h>

#include <chrono>
#include <cstring>

#include "core/platform/Clock.h"
#include "server/access/SecretCompare.h"
#include "server/admin/AdminPage.h"
#include "server/admin/AdminPassword.h"
#include "server/admin/SessionCookie.h"
#include "server/net/SameSiteOrigin.h"
#include "server/text/LogLine.h"

namespace sarv {
namespace {

constexpr int kFreeFailures = 2;      // wrong passwords that lock nothing
constexpr int kLongestDoubling = 8;   // 2^8 = 256 s, the last doubled lock
constexpr int64_t kLongestLockS = 300;

std::string sessionCookieOf(mg_connection* conn) {
    return cookieValue(mg_get_header(conn, "Cookie"), kAdminCookie);
}

}  // namespace

AdminPage::AdminPage(std::string password, AdminHooks hooks, AdminClock clock)
    : password_(std::move(password)), hooks_(std::move(hooks)), clock_(std::move(clock)) {}

// A clock given to the constructor takes precedence. Readings are in nanoseconds, as they are
// compared with multiples of kSecondNs.
int64_t AdminPage::now() const { return clock_ ? clock_() : zovizid::platform::steadyNow(); }

// Takes the limits mutex itself, so the caller must not hold it; login() leaves its own locked
// block before calling.
void AdminPage::LoginLimits::recordFailure(const std::string& label, int64_t nowNs) {
    std::lock_guard<std::mutex> lock(mutex);
    // A full table gives up the label whose last failure is oldest, which bounds its size. A label
    // already present needs no room and evicts nobody.
    if (failures.size() >= kMaxFailureLabels && failures.find(label) == failures.end()) {
        auto oldest = failures.begin();
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            if (it->second.lastFailure < oldest->second.lastFailure) oldest = it;
        }
        failures.erase(oldest);
    }
    LoginFailure& entry = failures[label];
    const int before = entry.count;
    entry.lastFailure = nowNs;
    entry.count = before + 1;
    if (entry.count > kFreeFailures) {
        // The third failure has before = 2, so n = 0 and the lock lasts 1 s; the fourth gives 2 s,
        // the eleventh 256 s, and from the twelfth on it stays at 300 s.
        const int n = before - kFreeFailures;
        const int64_t seconds = n <= kLongestDoubling ? (int64_t{1} << n) : kLongestLockS;
        entry.lockedUntil = nowNs + seconds * kSecondNs;
    }
}

// The caller must hold the table's mutex. The stored time is that of the last use, so a session
// ends after a full lifetime without requests.
void AdminPage::SignInTable::sweepLocked(int64_t nowNs) {
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (nowNs - it->second >= kSessionLifetimeNs) {
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
}

void AdminPage::SignInTable::add(const std::string& id, int64_t nowNs) {
    std::lock_guard<std::mutex> lock(mutex);
    // Expired sessions go first, so that a live one is evicted only when the table is full of live
    // ones.
    sweepLocked(nowNs);
    if (sessions.size() >= kMaxSessions) {
        auto oldest = sessions.begin();
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (it->second < oldest->second) oldest = it;
        }
        sessions.erase(oldest);
    }
    sessions[id] = nowNs;
}

AdminPage::LoginOutcome AdminPage::login(const std::string& label, const std::string& presented) {
    const int64_t t = now();
    LoginOutcome outcome;
    {
        std::lock_guard<std::mutex> lock(limits_.mutex);
        // All labels starting with "tunnel " share one window and all others the second, so the
        // cap holds for a group however many labels it has.
        AttemptWindow& window = limits_.windows[label.rfind("tunnel ", 0) == 0 ? 1 : 0];
        if (t - window.start > kSecondNs - 1) {
            window.start = t;
            window.count = 0;
        }
        const auto it = limits_.failures.find(label);
        // The lock is checked before the window, so attempts from a locked label use up none of
        // the slots others need.
        if (it != limits_.failures.end() && it->second.lockedUntil > t) {
            outcome.kind = LoginOutcome::Locked;
            // Rounded up, so a lock with 1.2 s left reports 2 and one that still holds never
            // reports 0.
            outcome.secondsLeft = (it->second.lockedUntil - t + kSecondNs - 1) / kSecondNs;
            return outcome;
        }
        if (window.count >= kAttemptsPerWindow) {
            outcome.kind = LoginOutcome::Busy;
            return outcome;
        }
        ++window.count;
    }
    const std::string typed = normalisePassword(presented);
    std::string kept;
    {
        // The password is copied under its own mutex, and the comparison then runs without holding
        // a lock.
        std::lock_guard<std::mutex> lock(mutex_);
        kept = password_;
    }
    // With no password kept, every attempt is refused, even an empty one that would otherwise
    // match.
    const bool right = !kept.empty() && secretMatches(typed, normalisePassword(kept));
    if (!right) {
        limits_.recordFailure(label, t);
        logLine("admin: wrong password from %.100s", label.c_str());
        outcome.kind = LoginOutcome::WrongPassword;
        return outcome;
    }
    {
        std::lock_guard<std::mutex> lock(limits_.mutex);
        // A right password wipes the label's failures, so its next mistake counts as the first
        // again.
        limits_.failures.erase(label);
    }
    outcome.sessionId = makeSessionId();
    if (outcome.sessionId.empty()) {
        outcome.kind = LoginOutcome::NoRandomBytes;
        return outcome;
    }
    signIns_.add(outcome.sessionId, t);
    logLine("admin: signed in from %.100s", label.c_str());
    outcome.kind = LoginOutcome::SignedIn;
    return outcome;
}

bool AdminPage::signedInWith(const std::string& sessionId) {
    if (sessionId.empty()) return false;
    const int64_t t = now();
    std::lock_guard<std::mutex> lock(signIns_.mutex);
    signIns_.sweepLocked(t);
    // Each id is compared through secretMatches instead of being looked up by key. A match also
    // renews the session's time, which keeps it alive while in use.
    for (auto& entry : signIns_.sessions) {
        if (secretMatches(sessionId, entry.first)) {
            entry.second = t;
            return true;
        }
    }
    return false;
}

bool AdminPage::signedIn(mg_connection* conn) { return signedInWith(sessionCookieOf(conn)); }

void AdminPage::logoutWith(const std::string& sessionId) {
    if (sessionId.empty()) return;
    std::lock_guard<std::mutex> lock(signIns_.mutex);
    for (auto it = signIns_.sessions.begin(); it != signIns_.sessions.end(); ++it) {
        if (secretMatches(sessionId, it->first)) {
            signIns_.sessions.erase(it);
            return;
        }
    }
}

void AdminPage::logout(mg_connection* conn) { logoutWith(sessionCookieOf(conn)); }

bool AdminPage::fromAdminPage(mg_connection* conn) {
    const char* type = mg_get_header(conn, "Content-Type");
    // Only the first 16 characters are compared, without regard to case, so "application/json;
    // charset=utf-8" passes too. A plain HTML form cannot send this type.
    if (type == nullptr || strncasecmp(type, "application/json", 16) != 0) return false;
    return originNamesHost(mg_get_header(conn, "Origin"), mg_get_header(conn, "Host"),
                           mg_get_header(conn, "X-Forwarded-Host"));
}

size_t AdminPage::sessionCount() {
    std::lock_guard<std::mutex> lock(signIns_.mutex);
    return signIns_.sessions.size();
}

size_t AdminPage::failureLabelCount() {
    std::lock_guard<std::mutex> lock(limits_.mutex);
    return limits_.failures.size();
}

}  // namespace sarv
