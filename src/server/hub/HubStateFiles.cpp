// The Hub's state files: reading them at construction, and storing the
// changes made while the server runs. A file that exists but cannot be read
// is not taken for a missing one: it is left as it is, and its changes are
// refused for the run, so that what it holds is never overwritten by an
// empty state.
#include "server/hub/Hub.h"

namespace sarv {
namespace {

constexpr const char* kMaxRatesFile[kOriginCount] = {"max-rates.json", "max-rates-tunnel.json"};
constexpr const char* kHardwareFile = "hardware.json";
constexpr const char* kBansFile = "bans.json";

void setError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

}  // namespace

std::string Hub::statePath(const std::string& name) const {
    return options_.stateDir.empty() ? std::string() : options_.stateDir + "/" + name;
}

// Runs before the thread starts and before anyone else can reach the Hub.
void Hub::loadStateFiles() {
    std::string err;
    RateLimits& lan = stateOf(Origin::Lan).rates;
    RateLimits& tunnel = stateOf(Origin::Tunnel).rates;
    const char* lanFile = kMaxRatesFile[originIndex(Origin::Lan)];
    const char* tunnelFile = kMaxRatesFile[originIndex(Origin::Tunnel)];
    noteLoad(lanFile, readMaxRatesFile(statePath(lanFile), lan.saved, &err), err);
    const StateFileLoad tunnelLoad = readMaxRatesFile(statePath(tunnelFile), tunnel.saved, &err);
    noteLoad(tunnelFile, tunnelLoad, err);
    // Without a tunnel file of its own (or with one that cannot be read) the
    // tunnel starts from this network's caps.
    if (tunnelLoad == StateFileLoad::Missing || tunnelLoad == StateFileLoad::Unreadable) tunnel.saved = lan.saved;
    noteLoad(kHardwareFile, readHardwareFile(statePath(kHardwareFile), hardware_, &err), err);
    noteLoad(kBansFile, readBansFile(bans_, statePath(kBansFile), &err), err);
}

void Hub::noteLoad(const std::string& name, StateFileLoad load, const std::string& err) {
    if (load == StateFileLoad::Loaded || load == StateFileLoad::Missing) return;
    if (load == StateFileLoad::Malformed) {
        log("warning: " + err);
        return;
    }
    unreadFiles_[name] = err;
    log("warning: " + err + "; it is left as it is, and changes to it are refused until the server restarts");
}

bool Hub::mayChange(const std::string& name, std::string* error) const {
    const auto it = unreadFiles_.find(name);
    if (it == unreadFiles_.end()) return true;
    setError(error, "changes to " + name + " are refused until the server restarts: " + it->second);
    return false;
}

std::vector<std::string> Hub::stateFileProblems() const {
    std::vector<std::string> problems;
    for (const auto& entry : unreadFiles_) {
        std::string text;
        mayChange(entry.first, &text);
        problems.push_back(std::move(text));
    }
    return problems;
}

bool Hub::blockAddress(const std::string& address, double untilMs, std::string* error) {
    if (!mayChange(kBansFile, error)) return false;
    std::lock_guard<std::mutex> lock(bansLock_);
    return sarv::blockAddress(bans_, address, untilMs, epochMillisNow(), statePath(kBansFile), error);
}

bool Hub::unblockAddress(const std::string& address, std::string* error) {
    if (!mayChange(kBansFile, error)) return false;
    std::lock_guard<std::mutex> lock(bansLock_);
    return sarv::unblockAddress(bans_, address, statePath(kBansFile), error);
}

bool Hub::saveMaxRate(Origin origin, const std::string& model, const std::string& serial, double hz,
                      std::string* error) {
    if (!(hz >= 0.0 && hz <= 1e8)) {
        setError(error, "not a rate");
        return false;
    }
    const char* name = kMaxRatesFile[originIndex(origin)];
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (options_.stateDir.empty()) {
        setError(error, "no state directory");
        return false;
    }
    if (!mayChange(name, error)) return false;
    RateLimits& rates = stateOf(origin).rates;
    std::map<std::string, double> next = withSavedCap(rates.saved, model, serial, hz);
    if (next.size() > kMaxStateFileReceivers) {
        setError(error, "too many receivers with a saved sample-rate cap");
        return false;
    }
    const std::string path = statePath(name);
    // The tunnel's caps may still be this network's copy: the first change
    // gives the tunnel a file of its own even when it changes nothing.
    const bool firstTunnelFile = origin == Origin::Tunnel && isMissing(path);
    if ((next != rates.saved || firstTunnelFile) && !writeMaxRatesFile(path, next, error)) return false;
    rates.saved = std::move(next);
    return true;
}

bool Hub::saveHardwareSettings(const std::string& model, const std::string& serial,
                               const HardwareSettings& record, std::string* error) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (options_.stateDir.empty()) {
        setError(error, "no state directory");
        return false;
    }
    if (!mayChange(kHardwareFile, error)) return false;
    std::map<std::string, HardwareSettings> next = withHardwareSettings(hardware_, model, serial, record);
    if (next.size() > kMaxStateFileReceivers) {
        setError(error, "too many receivers with hardware settings");
        return false;
    }
    if (!writeHardwareFile(statePath(kHardwareFile), next, error)) return false;
    hardware_ = std::move(next);
    return true;
}

}  // namespace sarv
