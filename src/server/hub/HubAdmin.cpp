// What the admin page asks of the Hub: its status object, and the actions on
// users, bans, hardware settings and sample-rate caps.
#include <cmath>

#include "server/access/ValueTexts.h"
#include "server/hub/Hub.h"
#include "server/net/AddressText.h"
#include "server/receivers/ReceiverProbes.h"

namespace sarv {
namespace {

// Builds the admin page's JSON status and carries out its kick, block, unblock, hardware and
// sample-rate requests. The user actions answer with an empty string on success and otherwise with
// the text to show, while the settings calls return a bool and fill an optional error string. A
// block or a settings change is validated and stored before it touches running sessions or
// receivers, so a failed save leaves those as they were. Helpers ending in Locked expect the
// caller to hold mainLock_; the other locks are taken inside it.
constexpr double kMaxBlockSeconds = 315'360'000.0;  // ten years of 365 days
constexpr int kKickedCode = 4004;
constexpr int kBlockedCode = 4003;

void setError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

const char* boolText(bool b) { return b ? "true" : "false"; }

// Scales by ten, rounds and scales back: 12.34 becomes 123.4, then 123, then 12.3.
std::string oneDecimal(double x) { return jsonNumber(std::round(x * 10.0) / 10.0); }

std::string sessionJson(HubSession* session, int64_t nowNs) {
    // One snapshot supplies most fields. The address comes from clientAddress() instead, because
    // that is the normalised form a block compares with, while peer is log text.
    const SessionSnapshot s = session->snapshot();
    const double seconds = std::floor(static_cast<double>(nowNs - s.connectedNs) / 1e9);
    return "{\"id\":" + std::to_string(s.id) + ",\"peer\":" + jsonQuote(s.peer) +
           ",\"ip\":" + jsonQuote(session->clientAddress()) + ",\"receiver\":" + jsonQuote(s.receiver) +
           ",\"control\":" + boolText(s.control) + ",\"tuning\":" + jsonQuote(s.tuning) +
           ",\"seconds\":" + jsonNumber(seconds) + ",\"bytes\":" + jsonNumber(static_cast<double>(s.bytes)) + "}";
}

}  // namespace

// Takes the ban list by reference without locking, so the caller must hold bansLock_ when passing
// the Hub's own list.
std::string bansJson(const BanList& bans, double nowMs) {
    std::string out = "[";
    bool first = true;
    for (const auto& [address, until] : bans) {
        // Zero marks a ban without an end. With nowMs at 5000, entries of 0 and 5001 are listed
        // and one of 5000 is left out as expired; the list itself is not changed.
        if (until != 0 && !(until > nowMs)) continue;
        if (!first) out += ',';
        first = false;
        out += "{\"ip\":" + jsonQuote(address) + ",\"until\":" + jsonNumber(until) + "}";
    }
    return out + "]";
}

std::string Hub::describeReceiver(const std::string& key, const std::string& text) {
    std::lock_guard<std::mutex> lock(mainLock_);
    return describeReceiverLocked(key, text);
}

// Needs mainLock_ held, as it reads known_ and busy_. A receiver without a record still gets a
// full object, with text as its model, key as its serial and an empty rate list.
std::string Hub::receiverStatusLocked(const std::string& key, const std::string& text) {
    const auto known = known_.find(key);
    const bool isKnown = known != known_.end();
    const std::string model = isKnown ? known->second.name : text;
    const std::string serial = isKnown ? serialOf(known->second.device) : key;
    double lanCap = 0, tunnelCap = 0;
    bool lanFixed = false, tunnelFixed = false;
    {
        // settingsLock_ nests inside mainLock_ here, so code holding it must not then take
        // mainLock_. Reading all four values under one hold keeps each cap consistent with its
        // fixed flag.
        std::lock_guard<std::mutex> lock(settingsLock_);
        const RateLimits& lan = stateOf(Origin::Lan).rates;
        const RateLimits& tunnel = stateOf(Origin::Tunnel).rates;
        lanCap = lan.capFor(model, serial);
        lanFixed = lan.isFixed(model, serial);
        tunnelCap = tunnel.capFor(model, serial);
        tunnelFixed = tunnel.isFixed(model, serial);
    }
    const std::string hardware = hardwareSettingsJson(hardwareSettingsOf(model, serial));
    const std::string rates = isKnown ? jsonNumberArray(ratesOfReceiver(known->second.device)) : "[]";
    const auto busy = busy_.find(key);
    // A busy entry may carry a null receiver; it is then reported as busy with 0 users.
    const int users = busy != busy_.end() && busy->second.rx != nullptr ? busy->second.rx->memberCount() : 0;
    const int hw = isKnown ? known->second.device.hwVer : 0;
    return "{\"name\":" + jsonQuote(model) + ",\"serial\":" + jsonQuote(serial) +
           ",\"busy\":" + boolText(busy != busy_.end()) + ",\"users\":" + std::to_string(users) +
           ",\"key\":" + jsonQuote(receiverKey(model, serial)) + ",\"rates\":" + rates +
           ",\"max_rate\":" + jsonNumber(lanCap) + ",\"fixed\":" + boolText(lanFixed) +
           ",\"tunnel_max_rate\":" + jsonNumber(tunnelCap) + ",\"tunnel_fixed\":" + boolText(tunnelFixed) +
           ",\"hw\":" + std::to_string(hw) + ",\"hardware\":" + hardware + "}";
}

std::string Hub::adminStatusJson(CpuSample* sample) {
    // The links run main's provider, which must not run under mainLock_.
    const std::string lanLink = tokenLink(Origin::Lan);
    const std::string tunnelLink = tokenLink(Origin::Tunnel);
    const int64_t nowNs = steadyNow();
    // Held to the end, so the receivers and sessions describe the same moment. statsCpuLock_ and
    // bansLock_ are taken within it, which fixes their order after mainLock_.
    std::lock_guard<std::mutex> lock(mainLock_);
    std::string out = "{\"receivers\":[";
    bool first = true;
    for (const auto& [key, text] : offeredNames_) {
        if (!first) out += ',';
        first = false;
        out += receiverStatusLocked(key, text);
    }
    out += "],\"sessions\":[";
    first = true;
    for (HubSession* session : sessions_) {
        if (!first) out += ',';
        first = false;
        out += sessionJson(session, nowNs);
    }
    double cpu = 0, rss = 0;
    if (sample != nullptr) {
        (void)processCpuAndRss(*sample, &cpu, &rss);
    } else {
        // Without a sample from the caller the shared statsCpu_ is used, which the hub's periodic
        // statistics also update, hence its own lock.
        std::lock_guard<std::mutex> cpuLock(statsCpuLock_);
        (void)processCpuAndRss(statsCpu_, &cpu, &rss);
    }
    {
        std::lock_guard<std::mutex> bansLock(bansLock_);
        out += "],\"blocked\":" + bansJson(bans_, epochMillisNow());
    }
    out += ",\"users\":" + admission_.usersJson();
    out += ",\"cpu\":" + oneDecimal(cpu) + ",\"rssMb\":" + oneDecimal(rss);
    out += ",\"lan_link\":" + jsonQuote(lanLink) + ",\"tunnel_link\":" + jsonQuote(tunnelLink) + "}";
    return out;
}

std::string Hub::blockFromAdmin(const std::string& address, double seconds) {
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    if (!(seconds >= 0 && seconds <= kMaxBlockSeconds)) return "seconds is 0 (until unblocked) or a number of seconds";
    if (isLoopbackAddress(address)) return "a loopback address (this device) cannot be blocked";
    // A ban of 60 seconds ends 60,000 ms after the current epoch time; 0 seconds stays 0, the mark
    // of a ban without an end.
    const double untilMs = seconds > 0 ? epochMillisNow() + 1000.0 * seconds : 0.0;
    std::string error;
    // In force only once bans.json holds it: a ban that could not be kept is
    // not left half in force (refusing new requests, its sessions left open).
    if (!blockAddress(address, untilMs, &error)) return error;
    int ended = 0;
    {
        std::lock_guard<std::mutex> lock(mainLock_);
        // The ban is already in force, so a page that reconnects after being closed meets it.
        // Every session from the address is closed, also when the admin picked just one of them by
        // id.
        for (HubSession* session : sessions_) {
            if (session->clientAddress() != address) continue;
            session->requestClose(kBlockedCode, "blocked");
            ++ended;
        }
    }
    std::string line = address + " blocked " +
                       (seconds > 0 ? "for " + std::to_string(static_cast<long long>(seconds)) + " s"
                                    : std::string("until unblocked"));
    if (ended == 1) line += ", 1 session ended";
    if (ended > 1) line += ", " + std::to_string(ended) + " sessions ended";
    log(line);
    return {};
}

// An empty result means success or an action not known here; only handled tells the two apart.
std::string Hub::adminUserAction(const std::string& action, const JsonValue& args, bool* handled) {
    const bool kick = action == "kick", block = action == "block", unblock = action == "unblock";
    if (handled != nullptr) *handled = kick || block || unblock;
    if (!kick && !block && !unblock) return {};
    const std::string ipText = args.getString("ip");
    const std::string address = normaliseAddress(ipText);
    // An absent ip is allowed, since id may name the user instead, but text that does not parse is
    // refused. The echo is cut to 64 characters to keep the answer short.
    if (address.empty() && !ipText.empty()) return ipText.substr(0, 64) + " is not an IP address";
    if (unblock) {
        if (address.empty()) return "unblock takes {\"ip\"}";
        std::string error;
        // Out of force only once bans.json no longer holds it.
        if (!unblockAddress(address, &error)) return error;
        log(address + " unblocked");
        return {};
    }
    const int id = args.getInt("id", 0);
    const JsonValue& secondsValue = args.get("seconds");
    // Missing or non-numeric seconds become 0, which makes the block last until it is lifted.
    const double seconds = secondsValue.isNumeric() ? secondsValue.number : 0.0;
    // For a block, a given address wins over an id.
    if (block && !address.empty()) return blockFromAdmin(address, seconds);
    // Must precede the cast to uint32_t below, where -1 would turn into 4294967295.
    if (id <= 0) return kick ? "kick takes {\"id\"}" : "block takes {\"ip\" or \"id\", \"seconds\"}";
    std::string sessionAddress;
    {
        std::lock_guard<std::mutex> lock(mainLock_);
        HubSession* found = nullptr;
        for (HubSession* session : sessions_) {
            if (session->id() == static_cast<uint32_t>(id)) found = session;
        }
        if (found == nullptr) return "no such user (it may have left)";
        if (kick) {
            found->requestClose(kKickedCode, "disconnected by the server");
            log("session " + std::to_string(id) + ": disconnected by the admin");
            return {};
        }
        // Only the address is carried out of this scope: the session may leave once mainLock_ is
        // released, and blockFromAdmin takes that lock itself.
        sessionAddress = found->clientAddress();
    }
    if (sessionAddress.empty()) return "that user's address is not known";
    return blockFromAdmin(sessionAddress, seconds);
}

// The model name of an offered receiver, or the error that it is not offered.
bool Hub::offeredModelName(const std::string& serial, std::string* model, std::string* error) {
    std::lock_guard<std::mutex> lock(mainLock_);
    const std::string key = upperCase(serial);
    const auto known = known_.find(key);
    // Both lookups are needed, because known_ keeps the record of a receiver that is no longer
    // offered.
    if (known == known_.end() || offeredNames_.count(key) == 0) {
        setError(error, "receiver " + serial + " not offered");
        return false;
    }
    *model = known->second.name;
    return true;
}

// False can also mean that the settings were stored but the running device did not take them; the
// error text then says they apply from its next start.
bool Hub::setHardwareSettings(const std::string& serial, const JsonValue& settings, std::string* error) {
    std::string model;
    if (!offeredModelName(serial, &model, error)) return false;
    if (!saveHardwareSettings(model, serial, parseHardwareSettings(settings), error)) return false;
    log(receiverKey(model, serial) + ": hardware settings changed");
    broadcastDevices();
    // Only that receiver's object: any other running receiver would be
    // re-programmed for nothing, a glitch in each of its streams.
    std::shared_ptr<HubReceiver> rx;
    {
        std::lock_guard<std::mutex> lock(mainLock_);
        const auto it = receivers_.find(upperCase(serial));
        // The shared_ptr copy keeps the object alive after the lock is released, even if
        // dropRetiredRx erases the entry meanwhile. applyHardwareSettings must run with no Hub
        // lock held.
        if (it != receivers_.end()) rx = it->second;
    }
    // A receiver without a shared object has nothing to re-program, so storing the settings counts
    // as success.
    const std::string failure = rx ? rx->applyHardwareSettings() : std::string();
    if (failure.empty()) return true;
    setError(error, receiverKey(model, serial) + " did not take the new settings (" + failure +
                        "); they apply from its next start");
    return false;
}

bool Hub::setMaxRate(Origin origin, const std::string& serial, double hz, std::string* error) {
    if (!(hz >= 0.0 && hz <= 1e8)) {
        setError(error, "not a rate");
        return false;
    }
    std::string model;
    if (!offeredModelName(serial, &model, error)) return false;
    if (!saveMaxRate(origin, model, serial, hz, error)) return false;
    // The log reports the cap read back after saving, not the hz passed in; a cap of 0 means no
    // limit.
    const double cap = maxRateFor(origin, model, serial);
    log(receiverKey(model, serial) + ": " +
        (cap > 0 ? "sample rate up to " + rateText(cap) : std::string("no sample rate limit")) + " " +
        (origin == Origin::Lan ? "on this network" : "through the tunnel"));
    // Takes mainLock_ itself, so it must be called with that lock free.
    broadcastDevices();
    return true;
}

}  // namespace sarv
