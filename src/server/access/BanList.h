// Blocked client addresses and bans.json.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "server/state/StateFile.h"

namespace sarv {

// Canonical address text (normaliseAddress) to until: milliseconds since the
// Unix epoch, 0 meaning until unblocked. A ban is in force while until is 0
// or later than the present millisecond; expired bans may stay listed.
using BanList = std::map<std::string, double>;

inline constexpr std::size_t kMaxBans = 4096;

// "::1" or any text of four or more bytes beginning with "127.".
bool isLoopbackAddress(const std::string& address);

// The system clock in whole milliseconds since the epoch (remainder dropped).
double epochMillisNow();

// Whether a ban is in force for the canonical address at nowMs. An empty
// address is never blocked.
bool isBlocked(const BanList& bans, const std::string& address, double nowMs);

// Inserts or replaces one ban. Refuses (false, nothing changed) an empty or
// loopback address, and a new address when the list holds kMaxBans.
bool addBan(BanList& bans, const std::string& address, double until);

// Removes the bans that are no longer in force at nowMs.
void dropExpiredBans(BanList& bans, double nowMs);

// Replaces the list with the file's bans. A missing file is Missing, an empty list;
// a text that is not an object with a "bans" array is Malformed with *err =
// path + ": not a JSON object of blocked addresses", a file that cannot be
// read is Unreadable (readJsonObjectFile), both with an empty list. Elements
// with no usable address or until are skipped, and so are new addresses
// beyond kMaxBans.
StateFileLoad readBansFile(BanList& bans, const std::string& path, std::string* err);

// Writes every ban, expired ones included, one a line, through a temporary
// file and a rename.
bool writeBansFile(const BanList& bans, const std::string& path, std::string* err);

// The file's text, as writeBansFile stores it.
std::string bansText(const BanList& bans);

// A block as one change: expired bans are dropped, the ban is added and the
// list is written to path (when path is not empty, i.e. there is a state
// directory). The list changes only when all of that succeeded, so a ban that
// could not be saved is not left half in force; *err says why otherwise
// ("a loopback address (this device) cannot be blocked", "too many blocked
// addresses", or the file writer's text).
bool blockAddress(BanList& bans, const std::string& address, double until, double nowMs,
                  const std::string& path, std::string* err);

// An unblock as one change, in the same manner: "<address> is not blocked",
// or the writer's text with the ban still in force.
bool unblockAddress(BanList& bans, const std::string& address, const std::string& path,
                    std::string* err);

}  // namespace sarv
