/*
 * Keeps the blocked addresses in memory and in a JSON file. blockAddress and unblockAddress edit a
 * copy, write it out and swap it in only once the write has succeeded. Lookups compare text
 * exactly, so callers must pass addresses in the canonical form that readBansFile gives its keys.
 * There is no lock here: callers sharing a list between threads must serialise access themselves.
 */
#include "server/access/BanList.h"

#include <chrono>

#include "server/net/AddressText.h"
#include "server/state/StateFile.h"
#include "server/text/Json.h"

namespace sarv {

namespace {

void setError(std::string* err, const std::string& text) {
    if (err != nullptr) *err = text;
}

bool isNew(const BanList& bans, const std::string& address) {
    return bans.find(address) == bans.end();
}

// One element of the file's "bans" array; false when it is to be skipped.
bool readBanElement(const JsonValue& element, std::string* address, double* until) {
    *address = normaliseAddress(element.getString("ip"));
    // A missing or non-numeric until becomes -1 and fails the test below; taken as 0 it would
    // block the address for good.
    const JsonValue& u = element.get("until");
    *until = u.isNumeric() ? u.number : -1.0;
    return !address->empty() && *until >= 0.0 && !isLoopbackAddress(*address);
}

}  // namespace

bool isLoopbackAddress(const std::string& address) {
    return address == "::1" || (address.size() >= 4 && address.compare(0, 4, "127.") == 0);
}

double epochMillisNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool isBlocked(const BanList& bans, const std::string& address, double nowMs) {
    if (address.empty()) return false;
    const auto it = bans.find(address);
    if (it == bans.end()) return false;
    // The end is exclusive: a ban until 1000 holds at 999 and is over at 1000.
    return it->second == 0.0 || it->second > nowMs;
}

bool addBan(BanList& bans, const std::string& address, double until) {
    if (address.empty() || isLoopbackAddress(address)) return false;
    // A full list still accepts a new until for an address it already holds, since that does not
    // make it grow.
    if (bans.size() >= kMaxBans && isNew(bans, address)) return false;
    bans[address] = until;
    return true;
}

void dropExpiredBans(BanList& bans, double nowMs) {
    std::erase_if(bans, [nowMs](const auto& ban) {
        // The exact opposite of the test in isBlocked, so a ban still in force is not dropped.
        return ban.second != 0.0 && !(ban.second > nowMs);
    });
}

StateFileLoad readBansFile(BanList& bans, const std::string& path, std::string* err) {
    bans.clear();
    JsonValue root;
    const std::string what = "blocked addresses";
    const StateFileLoad load = readJsonObjectFile(path, root, what, err);
    if (load != StateFileLoad::Loaded) return load;
    if (!root.get("bans").isArray()) {
        setError(err, path + ": not a JSON object of " + what);
        return StateFileLoad::Malformed;
    }
    for (const JsonValue& element : root.get("bans").array) {
        std::string address;
        double until = 0.0;
        // A skipped element leaves an earlier valid one for the same address in place.
        if (!readBanElement(element, &address, &until)) continue;
        // Expired bans are loaded as well and count towards the limit until dropExpiredBans
        // removes them.
        if (bans.size() >= kMaxBans && isNew(bans, address)) continue;
        bans[address] = until;  // a later element for the address wins
    }
    return StateFileLoad::Loaded;
}

std::string bansText(const BanList& bans) {
    std::string text = "{\"bans\":[";
    bool first = true;
    for (const auto& [address, until] : bans) {
        // The separator goes before each entry, so no comma follows the last one. An empty list
        // gives {"bans":[]} on one line.
        text += first ? "\n  " : ",\n  ";
        first = false;
        text += "{\"ip\":";
        text += jsonQuote(address);
        text += ",\"until\":";
        text += jsonNumber(until);
        text += "}";
    }
    text += bans.empty() ? "]}\n" : "\n]}\n";
    return text;
}

bool writeBansFile(const BanList& bans, const std::string& path, std::string* err) {
    return writeStateFile(path, bansText(bans), err);
}

bool blockAddress(BanList& bans, const std::string& address, double until, double nowMs,
                  const std::string& path, std::string* err) {
    if (address.empty()) {
        setError(err, "no address to block");
        return false;
    }
    if (isLoopbackAddress(address)) {
        setError(err, "a loopback address (this device) cannot be blocked");
        return false;
    }
    BanList next = bans;
    // Done before the ban is added, so that expired entries do not use up places: a list of 4096
    // with one expired still takes a new address.
    dropExpiredBans(next, nowMs);
    if (!addBan(next, address, until)) {
        setError(err, "too many blocked addresses");
        return false;
    }
    // An empty path keeps the change in memory only. If the write fails, bans has not been
    // touched.
    if (!path.empty() && !writeBansFile(next, path, err)) return false;
    bans.swap(next);
    return true;
}

bool unblockAddress(BanList& bans, const std::string& address, const std::string& path,
                    std::string* err) {
    // Only presence counts, so an expired ban that is still listed can be unblocked too.
    if (bans.find(address) == bans.end()) {
        setError(err, address + " is not blocked");
        return false;
    }
    BanList next = bans;
    next.erase(address);
    if (!path.empty() && !writeBansFile(next, path, err)) return false;
    bans.swap(next);
    return true;
}

}  // namespace sarv
