// The station-logo service's two caches: the endpoint's answers by request
// key, and service-information documents by server origin.
#pragma once

#include "server/logos/LogoResult.h"
#include "server/logos/LruCache.h"

namespace sarv {

class ImageCache : public LruCache<LogoResult> {
public:
    static constexpr uint64_t kMaxEntries = 200;
    static constexpr uint64_t kMaxBytes = 8 * 1024 * 1024;
    explicit ImageCache(SteadyNow now = {}) : LruCache(kMaxEntries, kMaxBytes, std::move(now)) {}
};

class LookupCache : public LruCache<std::string> {
public:
    static constexpr uint64_t kMaxEntries = 16;
    static constexpr uint64_t kMaxBytes = 16 * 1024 * 1024;
    static constexpr int kLifetimeS = 86400;
    explicit LookupCache(SteadyNow now = {}) : LruCache(kMaxEntries, kMaxBytes, std::move(now)) {}
};

}  // namespace sarv
