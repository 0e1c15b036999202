// "/api/stationlogo": the logo of an FM or DAB station, found with RadioDNS
// and the broadcaster's service information, fetched over HTTPS from public
// addresses only, checked to be an image and kept in memory for a while. All
// work runs on the caller's thread (a web server worker); at most 8 look-ups
// run at once.
//
// Locks: each cache's own mutex, a leaf lock; none is held while a look-up
// or a fetch waits on the network.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "server/logos/FetchCode.h"
#include "server/logos/LogoCaches.h"
#include "server/logos/LogoResult.h"

struct ssl_ctx_st;

namespace sarv {

struct StationQuery;

class StationLogos {
public:
    static constexpr int kMaxRunning = 8;
    static constexpr std::size_t kMaxImageBytes = 1048576;
    static constexpr std::size_t kMaxDocumentBytes = 4194304;
    static constexpr int kImageS = 86400;
    static constexpr int kNoLogoS = 3600;
    static constexpr int kFailedS = 60;

    // now: the caches' clock; empty: the steady clock.
    explicit StationLogos(SteadyNow now = {});
    ~StationLogos();
    StationLogos(const StationLogos&) = delete;
    StationLogos& operator=(const StationLogos&) = delete;

    // The answer to a raw (still encoded) query string.
    LogoResult answer(const std::string& query);

    // Looks up one RadioDNS name and finds the logo of the first of the
    // bearer identifiers that has one; *url is empty unless one was found.
    FetchCode findLogoUrl(const std::string& radioDnsName, const std::vector<std::string>& bearers,
                          std::string* url);

    int running() const { return running_.load(); }

private:
    FetchCode fmLookup(const StationQuery& q, std::string* url);
    FetchCode dabLookup(const StationQuery& q, std::string* url);
    // The service-information document of origin, from lookups_ or fetched.
    FetchCode serviceInfo(const std::string& origin, std::string* document);
    LogoResult lookUp(const StationQuery& q);
    LogoResult imageAnswer(const std::string& url);

    ImageCache images_;
    LookupCache lookups_;
    ssl_ctx_st* const tlsContext_;  // owned; may be null: every fetch fails
    std::atomic<int> running_{0};
};

}  // namespace sarv
