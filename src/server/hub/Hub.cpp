// The Hub's construction, destruction and its one-second thread.
#include "server/hub/Hub.h"

#include <cmath>
#include <cstdio>

#include "core/platform/Clock.h"
#include "server/access/RateLimits.h"
#include "server/state/TokenFile.h"

namespace sarv {
namespace {

// Builds the Hub from its options and runs its periodic thread until destruction. The constructor
// fills in missing hooks, copies the options into the guarded state, reads the state files and
// starts the thread last, since run relies on all of it. Each pass of run waits, scans receivers
// on every third pass, then checks sessions and rotates tokens. The lookups at the end may be
// called from other threads and take the lock of what they read.
void logToStderr(const std::string& line) { std::fprintf(stderr, "vantrel-sarv: %s\n", line.c_str()); }

}  // namespace

// Rounds before it clamps, so 0.4 becomes 10, not lossless; 34.5 becomes 35 and 72 becomes 60.
double Hub::clampMargin(double value) {
    if (!(value > 0)) return 0.0;  // also NaN: lossless
    const double r = std::round(value);
    if (r < 10) return 10.0;
    if (r > 60) return 60.0;
    return r;
}

Hub::Hub(ReceiverLister& service, Options options, HubHooks hooks)
    : service_(service), options_(std::move(options)), hooks_(std::move(hooks)) {
    if (!hooks_.steadyNowNs) hooks_.steadyNowNs = zovizid::platform::steadyNow;
    if (!hooks_.log) hooks_.log = logToStderr;
    if (!hooks_.makeToken) hooks_.makeToken = makeRandomToken;
    // A zero or negative period would leave run looping without a pause.
    if (hooks_.passPeriod <= std::chrono::milliseconds::zero()) hooks_.passPeriod = std::chrono::seconds(1);

    std::set<std::string> devices;
    for (const std::string& serial : options_.devices) devices.insert(upperCase(serial));
    options_.devices = std::move(devices);

    tunnelOn_.store(options_.tunnel);
    {
        std::lock_guard<std::mutex> lock(tokenLock_);
        stateOf(Origin::Lan).token = options_.lanToken;
        stateOf(Origin::Lan).rotate = options_.lanRotate;
        stateOf(Origin::Tunnel).token = options_.tunnelToken;
        stateOf(Origin::Tunnel).rotate = options_.tunnelRotate;
    }
    {
        std::lock_guard<std::mutex> lock(admission_.lock);
        admission_.maxUsers = options_.maxUsers;
        admission_.lanMaxUsers = options_.lanMaxUsers;
        admission_.tunnelMaxUsers = options_.tunnelMaxUsers;
    }
    for (int o = 0; o < kOriginCount; ++o) origin_[o].maxMargin.store(clampMargin(options_.maxMargin[o]));
    stateOf(Origin::Lan).rates = options_.rates;
    stateOf(Origin::Tunnel).rates = options_.tunnelRates;
    if (!options_.stateDir.empty()) loadStateFiles();

    // Both figures are dropped; the call is made for the sample it leaves in statsCpu_.
    double cpu = 0, rss = 0;
    (void)processCpuAndRss(statsCpu_, &cpu, &rss);
    thread_ = std::thread([this] { run(); });
}

Hub::~Hub() {
    {
        // Set under the lock, so the flag cannot change between run's test of it and its sleep,
        // which would lose the wake-up.
        std::lock_guard<std::mutex> lock(threadLock_);
        stopping_ = true;
    }
    threadWake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Hub::log(const std::string& line) { hooks_.log(line); }

int64_t Hub::steadyNow() const { return hooks_.steadyNowNs(); }

void Hub::run() {
    int64_t statsDue = steadyNow() + kStatsPeriodNs;
    for (uint64_t pass = 0;; ++pass) {
        {
            std::unique_lock<std::mutex> lock(threadLock_);
            // The wait starts after the previous pass's work, so a slow pass delays the next one
            // and passes never pile up.
            const auto until = std::chrono::steady_clock::now() + hooks_.passPeriod;
            if (threadWake_.wait_until(lock, until, [this] { return stopping_; })) return;
        }
        // Scans fall on passes 0, 3, 6 and so on.
        if (pass % 3 == 0) scanReceivers(pass == 0);
        const int64_t t = steadyNow();
        bool due = false;
        if (t >= statsDue) {
            due = true;
            // Counted from now rather than from the missed due time, so a long stall brings one
            // round of statistics, not several in a row.
            statsDue = t + kStatsPeriodNs;
        }
        checkSessions(t, due);
        rotateTokens(t);
    }
}

double Hub::maxRateFor(Origin origin, const std::string& model, const std::string& serial) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    return stateOf(origin).rates.capFor(model, serial);
}

HardwareSettings Hub::hardwareSettingsOf(const std::string& model, const std::string& serial) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    return findHardwareSettings(hardware_, model, serial);
}

bool Hub::isAddressBlocked(const std::string& address) {
    std::lock_guard<std::mutex> lock(bansLock_);
    // Bans end at a system-clock time, so they are checked against epoch milliseconds, not the
    // Hub's steady clock.
    return isBlocked(bans_, address, epochMillisNow());
}

}  // namespace sarv
