// The server's core object: offered receivers and their scan, live sessions
// and their admission, receivers in use, tokens and their rotation, rate caps,
// hardware settings and bans, and the one-second hub thread.
//
// Lock order: main's Live lock, then tokenWriterLock_, then mainLock_, then at most one of
// tokenLock_, admission_.lock, settingsLock_, bansLock_, callbackLock_, a
// receiver's or a session's own lock. No code takes mainLock_ while holding
// any of those. Receiver listings (the receiver API's lock) run before
// mainLock_ is taken, never under it. Callbacks into main are copied under
// callbackLock_ and called after it is released, never under mainLock_.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/access/Admission.h"
#include "server/access/BanList.h"
#include "server/access/Origin.h"
#include "server/access/RateLimits.h"
#include "server/hub/HubSession.h"
#include "server/hub/Options.h"
#include "server/hub/ProcessStats.h"
#include "server/receivers/HardwareSettings.h"
#include "server/receivers/ReceiverInfo.h"
#include "server/text/LogThrottle.h"

namespace sarv {

class Hub;

struct BusyEntry {
    HubReceiver* rx = nullptr;  // not owned
    double sinceMs = 0.0;       // system clock, whole ms since the epoch
};

struct SessionToken {
    Origin origin = Origin::Lan;
    std::string token;
};

// What the Hub is built on besides its Options. Tests replace the clock, the
// log, the receivers' maker and the pass period.
struct HubHooks {
    using SteadyClock = std::function<int64_t()>;  // steady-clock ns
    using LogLine = std::function<void(const std::string&)>;  // text after "vantrel-sarv: "
    using MakeReceiver = std::function<std::shared_ptr<HubReceiver>(Hub&, const std::string& serial)>;
    using MakeToken = std::function<std::string(std::string* error)>;

    SteadyClock steadyNowNs;                   // default: std::chrono::steady_clock
    LogLine log;                               // default: standard error
    MakeReceiver makeReceiver;                 // the sessions' shared receiver
    MakeToken makeToken;                       // default: makeRandomToken; called with only the token writers' lock held
    std::chrono::milliseconds passPeriod{1000};
    // Tests only: called by a token rotation between writing the token file
    // and installing the token, with the token writers' lock held.
    std::function<void(Origin)> tokenWritten;
};

// The "blocked" member of the admin status: the bans in force at nowMs.
std::string bansJson(const BanList& bans, double nowMs);

// The "rates" list of a device entry: numbers through jsonNumber.
std::string jsonNumberArray(const std::vector<double>& values);
// One receiver of a devices list; hardware and shared are JSON texts, left
// out when empty.
std::string deviceEntryJson(const ReceiverInfo& info, bool busy, const std::string& hardware,
                            const std::string& shared, double busySince, double maxRate);

class Hub {
public:
    using LinkCallback = std::function<std::string()>;
    using TokenCallback = std::function<void(Origin, const std::string&)>;

    static constexpr int64_t kReplaceDelayNs = 30'000'000'000;
    static constexpr int64_t kStatsPeriodNs = 30'000'000'000;

    Hub(ReceiverLister& service, Options options, HubHooks hooks = {});
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // ---- receivers and their scan
    bool isOffered(const std::string& serial) const;
    std::string devicesJsonFor(HubSession* session, zovizid_api_ErrT* error);
    void broadcastDevices();
    void scanReceivers(bool first);
    // Whether the last scan offered any receiver (the tunnel tick asks).
    bool anyReceiverOffered();
    // The receiver's log text with its LAN cap; expects mainLock_.
    std::string describeReceiverLocked(const std::string& key, const std::string& text);
    // The same, taking mainLock_.
    std::string describeReceiver(const std::string& key, const std::string& text);

    // ---- sessions, admission, receivers in use
    void addSession(HubSession* session);
    void removeSession(HubSession* session);
    // The admitted sessions and the user limits, under the record's own lock.
    Admission& admission() { return admission_; }
    void markBusy(const std::string& serial, HubReceiver* rx);
    void clearBusy(const std::string& serial, HubReceiver* rx);
    int busyCount();
    void setBusyCallback(std::function<void()> callback);
    std::shared_ptr<HubReceiver> sharedRxFor(const std::string& serial);
    void dropRetiredRx(const std::string& serial, HubReceiver* rx);
    void setLinkCallback(Origin origin, LinkCallback callback);
    void setTokenCallback(TokenCallback callback);
    // The watchdog and, when due, the statistics of every session.
    void checkSessions(int64_t nowNs, bool due);

    // ---- tokens and limits
    // A session's hello presenting a token: true (recorded as a holder, any
    // pending replacement of that token called off) when it is the origin's
    // current non-empty token and no replacement of it is under way.
    bool presentToken(HubSession* session, Origin origin, const std::string& presented);
    // The origin's current token (empty: none needed).
    std::string currentToken(Origin origin);
    // The admin settings' change of an origin's token and rotation.
    void setToken(Origin origin, const std::string& token, bool rotate);
    void rotateTokens(int64_t nowNs);
    // The page link with "#token=..." for the origin. Runs main's link
    // provider, so it must not be called with mainLock_ held.
    std::string tokenLink(Origin origin);
    void refreshControl();
    void setMaxMargin(Origin origin, double value);
    double maxMargin(Origin origin) const { return origin_[originIndex(origin)].maxMargin.load(); }
    // Whether the quick tunnel is on: set from the options, afterwards only by
    // the admin settings; read by the web server and by each new session.
    bool tunnelOn() const { return tunnelOn_.load(); }
    void setTunnelOn(bool on) { tunnelOn_.store(on); }
    const Options& options() const { return options_; }
    // The Hub's steady clock in ns (tests set it); the sessions time themselves by it.
    int64_t steadyNowNs() const { return steadyNow(); }

    // ---- caps and hardware settings
    double maxRateFor(Origin origin, const std::string& model, const std::string& serial);
    HardwareSettings hardwareSettingsOf(const std::string& model, const std::string& serial);
    bool isAddressBlocked(const std::string& address);

    // ---- changes to the state files (what the admin page's actions store)
    // Each changes the Hub only once its file is written (when there is a
    // state directory), and fails with *error otherwise. A state file that
    // could not be read when the Hub was built is left as it is for the run:
    // its changes are refused with a text that names it and why.
    // A ban until untilMs (0: until unblocked); expired bans are dropped.
    bool blockAddress(const std::string& address, double untilMs, std::string* error);
    bool unblockAddress(const std::string& address, std::string* error);
    // The origin's saved cap of the receiver (0 removes it), as receiverKey(model, serial).
    bool saveMaxRate(Origin origin, const std::string& model, const std::string& serial, double hz,
                     std::string* error);
    bool saveHardwareSettings(const std::string& model, const std::string& serial, const HardwareSettings& record,
                              std::string* error);
    // For the admin page: one text per state file left unread at start.
    std::vector<std::string> stateFileProblems() const;

    // ---- the admin page
    // Receivers, sessions, bans, users, CPU, memory and the page links as one
    // JSON object; a null sample means the Hub's own. Takes mainLock_.
    std::string adminStatusJson(CpuSample* sample);
    // "kick", "block" and "unblock" (*handled true): the error text, empty on
    // success. Other actions: *handled false and an empty text.
    std::string adminUserAction(const std::string& action, const JsonValue& args, bool* handled);
    // A receiver's hardware settings from the admin page, stored and applied.
    bool setHardwareSettings(const std::string& serial, const JsonValue& settings, std::string* error);
    // A receiver's sample-rate cap for the origin (0 removes it), stored and sent.
    bool setMaxRate(Origin origin, const std::string& serial, double hz, std::string* error);
    // The lock both token writers (a rotation and an admin change) hold across
    // writing an origin's token file and installing the token, so that file
    // and Hub end up holding the same token. Taken after main's Live lock and
    // before any other Hub lock.
    std::unique_lock<std::mutex> holdTokenWriter() { return std::unique_lock<std::mutex>(tokenWriterLock_); }

    // The devices array for one session (null: a LAN page of no receiver); expects mainLock_.
    std::string devicesArrayLocked(const std::vector<ReceiverInfo>& listing, HubSession* session);

    // The quality limit's value as it is stored: 0 lossless, else 10..60 whole dB.
    static double clampMargin(double value);

    // The session lines a page can drive at will, one in 10 s (the Hub's
    // clock) of each kind for all sessions together: whether one may be
    // written now.
    enum class SessionLine { ChannelsRefused, RepeatedHello };
    bool sessionLineDue(SessionLine line) { return sessionLines_[static_cast<int>(line)].due(steadyNow()); }

private:
    bool offeredModelName(const std::string& serial, std::string* model, std::string* error);
    void run();
    void syncReceiversLocked(const std::vector<ReceiverInfo>& listing);
    // The scan's log lines for the receivers now offered (serial to log text).
    std::vector<std::string> scanLinesLocked(bool first, const std::map<std::string, std::string>& names);
    void notifyBusyChanged();
    void loadStateFiles();
    // Records how reading one state file went, and warns when it did not.
    void noteLoad(const std::string& name, StateFileLoad load, const std::string& err);
    // False with the refusal in *error when the file was left unread at start.
    bool mayChange(const std::string& name, std::string* error) const;
    std::string statePath(const std::string& name) const;  // empty without a state directory
    void log(const std::string& line);
    int64_t steadyNow() const;
    // A block from the admin page: checked, stored, its sessions closed, logged.
    std::string blockFromAdmin(const std::string& address, double seconds);
    std::string receiverStatusLocked(const std::string& key, const std::string& text);
    void appendEntryLocked(std::string& out, const ReceiverInfo& info, HubSession* session,
                           Origin origin, bool first);

    // Everything the Hub keeps for one origin; each member names its guard.
    struct OriginState {
        // The token block: the current token (empty: none needed), its
        // rotation, and an armed replacement with its due time.
        std::string token;          // guarded by tokenLock_
        bool rotate = false;        // guarded by tokenLock_
        bool replacePending = false;  // guarded by tokenLock_
        int64_t replaceDueNs = 0;   // steady clock; guarded by tokenLock_
        // From the moment a due replacement is taken until the new token is
        // installed or given up; a hello's token is not recorded meanwhile.
        bool replacing = false;     // guarded by tokenLock_
        // The highest quality: 0 lossless, else 10..60 whole dB; read and
        // written without a lock.
        std::atomic<double> maxMargin{10.0};
        RateLimits rates;           // guarded by settingsLock_
        LinkCallback linkCallback;  // the page link's provider; guarded by callbackLock_
    };
    OriginState& stateOf(Origin origin) { return origin_[originIndex(origin)]; }

    ReceiverLister& service_;
    Options options_;
    HubHooks hooks_;
    // State files that could not be read when the Hub was built: file name to
    // the reader's text. Written by the constructor only, so read without a lock.
    std::map<std::string, std::string> unreadFiles_;

    std::mutex tokenWriterLock_;  // see holdTokenWriter; before tokenLock_
    std::mutex tokenLock_;
    std::map<HubSession*, SessionToken> sessionTokens_;  // guarded by tokenLock_

    std::array<OriginState, kOriginCount> origin_;  // indexed by Origin


    Admission admission_;  // guarded by its own lock
    std::atomic<bool> tunnelOn_{false};

    std::mutex settingsLock_;
    std::map<std::string, HardwareSettings> hardware_;  // guarded by settingsLock_

    std::mutex bansLock_;
    BanList bans_;  // guarded by bansLock_

    std::mutex callbackLock_;
    TokenCallback tokenCallback_;               // guarded by callbackLock_
    std::function<void()> busyCallback_;        // guarded by callbackLock_

    std::mutex mainLock_;
    std::set<HubSession*> sessions_;                                 // guarded by mainLock_
    std::map<std::string, BusyEntry> busy_;                          // guarded by mainLock_
    std::map<std::string, std::shared_ptr<HubReceiver>> receivers_;  // guarded by mainLock_
    std::map<std::string, ReceiverInfo> known_;                      // guarded by mainLock_
    std::map<std::string, std::string> offeredNames_;                // guarded by mainLock_

    std::mutex threadLock_;
    std::condition_variable threadWake_;
    bool stopping_ = false;  // guarded by threadLock_
    std::thread thread_;

    std::mutex statsCpuLock_;  // a leaf lock
    CpuSample statsCpu_;       // guarded by statsCpuLock_

    std::array<LogThrottle, 2> sessionLines_;  // by SessionLine; atomic, no lock
};

}  // namespace sarv
