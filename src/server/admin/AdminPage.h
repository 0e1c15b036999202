// The admin page ("/admin" and everything below it): the admin password, the
// hooks start-up hands over, the sign-in limits and the sign-in sessions.
//
// Three mutexes, never two held at once: mutex_ (the password), limits.mutex
// (failures and the attempt window) and signIns.mutex (the sessions). Nothing
// but the table work runs under them: passwords are compared on copies, log
// lines are written after the locks are released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/admin/AdminLinks.h"
#include "server/text/Json.h"

struct mg_connection;

namespace sarv {

// What start-up gives the admin page. An empty function stands for a hook that
// is not there.
struct AdminHooks {
    std::function<std::string()> settingsJson;  // a JSON object text
    // An error text, empty when the change was accepted.
    std::function<std::string(const std::string& key, const JsonValue& value)> applySetting;
    std::function<std::string()> statusJson;  // a JSON object text
    std::function<std::string()> systemJson;  // a JSON object text
};

// The steady clock in signed nanoseconds; tests give their own.
using AdminClock = std::function<int64_t()>;

class AdminPage {
public:
    static constexpr int64_t kSecondNs = 1'000'000'000;
    static constexpr int64_t kSessionLifetimeNs = 43'200 * kSecondNs;  // unused for 12 h
    static constexpr size_t kMaxSessions = 32;
    static constexpr size_t kMaxFailureLabels = 4096;
    static constexpr int kAttemptsPerWindow = 10;

    struct LoginFailure {
        int count = 0;            // wrong passwords from the label so far
        int64_t lockedUntil = 0;  // steady ns before which the label may not try
        int64_t lastFailure = 0;  // steady ns of the latest wrong password
    };

    // The attempts of the one-second window are counted apart for clients
    // on this network and through the tunnel ("tunnel " labels): a flood
    // from the internet must not keep an administrator here from signing in.
    struct AttemptWindow {
        int64_t start = 0;  // steady ns of the one-second window
        int count = 0;      // attempts judged in it
    };

    struct LoginLimits {
        std::mutex mutex;                                // guards the two below
        std::map<std::string, LoginFailure> failures;  // client label to record
        AttemptWindow windows[2];                        // this network, the tunnel

        // Counts one wrong password of the label and sets its lock; takes mutex.
        void recordFailure(const std::string& label, int64_t nowNs);
    };

    struct SignInTable {
        std::mutex mutex;                         // guards sessions
        std::map<std::string, int64_t> sessions;  // session id to its last use (steady ns)

        // Keeps a new session, pushing out the least recently used of 32; takes mutex.
        void add(const std::string& id, int64_t nowNs);
        // Drops every session unused for 12 hours; expects mutex.
        void sweepLocked(int64_t nowNs);
    };

    struct LoginOutcome {
        enum Kind { SignedIn, Locked, Busy, WrongPassword, NoRandomBytes };
        Kind kind = WrongPassword;
        std::string sessionId;  // SignedIn
        int64_t secondsLeft = 0;  // Locked
    };

    AdminPage(std::string password, AdminHooks hooks, AdminClock clock = {});
    AdminPage(const AdminPage&) = delete;
    AdminPage& operator=(const AdminPage&) = delete;

    // Answers one request; returns the HTTP status it sent, or 0 to leave the
    // request to the web server's own handling. tls tells whether the web
    // server serves HTTPS; clientLabel names the client in logs and sign-in
    // limits (its address, or "tunnel " and the address through the tunnel).
    int dispatch(mg_connection* conn, bool tls, const std::string& clientLabel);

    // The same-origin check of a state-changing request.
    static bool fromAdminPage(mg_connection* conn);
    // Whether the request carries a live sign-in (which is then refreshed).
    bool signedIn(mg_connection* conn);
    // Whether the sign-in cookie's value names a live session (then refreshed).
    bool signedInWith(const std::string& sessionId);
    LoginOutcome login(const std::string& label, const std::string& presented);
    void logout(mg_connection* conn);
    void logoutWith(const std::string& sessionId);

    // For tests: how many sessions and failure labels are kept.
    size_t sessionCount();
    size_t failureLabelCount();

private:
    int64_t now() const;
    int answerPost(mg_connection* conn, bool tls, const std::string& label, const std::string& uri);
    int answerGet(mg_connection* conn, const std::string& uri);
    int answerLogin(mg_connection* conn, bool tls, const std::string& label, const JsonValue& body);
    int answerSet(mg_connection* conn, const std::string& label, const JsonValue& body);
    int answerQr(mg_connection* conn);
    int answerStatus(mg_connection* conn);

    std::mutex mutex_;
    std::string password_;  // guarded by mutex_; empty: every sign-in fails
    const AdminHooks hooks_;
    LoginLimits limits_;
    SignInTable signIns_;
    const AdminClock clock_;
};

// Answer writers every admin answer goes through: the status, the five fixed
// headers, the extra lines (CR LF separated, may be null), Content-Length and,
// unless the request is HEAD, the body.
void sendResponse(mg_connection* conn, int status, const std::string& body, const char* contentType,
                  const char* extraHeaders);
// {"error":MESSAGE} as application/json.
void sendJsonError(mg_connection* conn, int status, const std::string& message, const char* extraHeaders);

}  // namespace sarv
