// A least-recently-used cache with a lifetime per entry and two budgets, a
// number of entries and a sum of costs in bytes. Values are copied in and
// out; no reference to an entry leaves the cache. Expired entries are not
// purged in the background: they go when a get finds them or eviction
// reaches them, and count against both budgets until then.
//
// Locks: mutex_ is a leaf lock, held for the whole of each operation and
// never while its caller waits on the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "server/logos/Deadline.h"

namespace sarv {

template <typename Value>
class LruCache {
public:
    LruCache(uint64_t maxEntries, uint64_t maxBytes, SteadyNow now = {})
        : maxEntries_(maxEntries), maxBytes_(maxBytes), now_(std::move(now)) {
        if (!now_) now_ = realSteadyNow();
    }

    // Copies the value of key into *out when it is present and not expired
    // (an entry expires at its expiry time exactly).
    bool get(const std::string& key, Value* out) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = entries_.find(key);
        if (it == entries_.end()) return false;
        if (now_() >= it->second.expires) {
            eraseLocked(key);
            return false;
        }
        lru_.splice(lru_.begin(), lru_, it->second.position);
        *out = it->second.value;
        return true;
    }

    // Stores value under key for lifetimeS seconds at a cost of costBytes,
    // evicting least recently used entries until both budgets hold. A
    // lifetime of 0 or less, or a cost over the byte budget, stores nothing
    // and leaves an existing entry as it was.
    void put(const std::string& key, const Value& value, uint64_t costBytes, int lifetimeS) {
        if (lifetimeS <= 0 || costBytes > maxBytes_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        eraseLocked(key);
        while (!lru_.empty() && (entries_.size() >= maxEntries_ || bytes_ + costBytes > maxBytes_)) {
            eraseLocked(lru_.back());
        }
        lru_.push_front(key);
        bytes_ += costBytes;
        entries_.emplace(key, Entry{value, costBytes, now_() + std::chrono::seconds(lifetimeS), lru_.begin()});
    }

    void erase(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        eraseLocked(key);
    }

    uint64_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }
    uint64_t bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
        lru_.clear();
        bytes_ = 0;
    }

private:
    struct Entry {
        Value value;
        uint64_t bytes = 0;
        std::chrono::steady_clock::time_point expires;
        std::list<std::string>::iterator position;  // in lru_
    };

    void eraseLocked(const std::string& key) {
        const auto it = entries_.find(key);
        if (it == entries_.end()) return;
        bytes_ -= it->second.bytes;
        lru_.erase(it->second.position);
        entries_.erase(it);
    }

    const uint64_t maxEntries_;
    const uint64_t maxBytes_;
    SteadyNow now_;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
    std::list<std::string> lru_;                      // most recent first; guarded by mutex_
    uint64_t bytes_ = 0;                              // guarded by mutex_
};

}  // namespace sarv
