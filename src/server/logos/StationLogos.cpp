/*
 * Answers a station query from memory or by a chain of network steps: CNAME lookup, SRV lookup,
 * service-information fetch, image fetch. images_ keeps whole answers under the query's key, 204
 * and 502 included; lookups_ keeps documents by origin, so stations served from one origin share a
 * fetch. FetchCode carries the outcome up the chain, where Done with an empty URL means the search
 * ended without a logo. lookUp and imageAnswer turn these outcomes into the HTTP status and the
 * time it is kept.
 */
#include "server/logos/StationLogos.h"

#include "server/logos/DnsQuery.h"
#include "server/logos/HttpsClient.h"
#include "server/logos/HttpsUrl.h"
#include "server/logos/LogoText.h"
#include "server/logos/MediaType.h"
#include "server/logos/RadioDnsNames.h"
#include "server/logos/ServiceInfo.h"
#include "server/logos/StationQuery.h"

namespace sarv {
namespace {

constexpr const char* kServiceInfoPath = "/radiodns/spi/3.1/SI.xml";
constexpr const char* kSrvPrefixes[] = {"_radiospi._tcp.", "_radioepg._tcp."};

LogoResult noLogo() {
    LogoResult r;
    r.status = 204;
    r.maxAge = StationLogos::kNoLogoS;
    return r;
}

LogoResult upstreamFailed() {
    return textResult(502, "upstream failed", StationLogos::kFailedS);
}

// Holds one place among the running look-ups, given back on every way out.
class RunningSlot {
public:
    explicit RunningSlot(std::atomic<int>& running) : running_(running) {
        // fetch_add returns the count before this one. With 8 running, the ninth sees 8 and gets
        // no place, yet has raised the count to 9; that is why the destructor subtracts whether or
        // not a place was taken.
        taken_ = running_.fetch_add(1) < StationLogos::kMaxRunning;
    }
    ~RunningSlot() { running_.fetch_sub(1); }
    RunningSlot(const RunningSlot&) = delete;
    RunningSlot& operator=(const RunningSlot&) = delete;
    bool taken() const { return taken_; }

private:
    std::atomic<int>& running_;
    bool taken_ = false;
};

}  // namespace

StationLogos::StationLogos(SteadyNow now)
    : images_(now), lookups_(now), tlsContext_(makeLogoClientContext()) {}

StationLogos::~StationLogos() {
    // Nothing here waits for running look-ups, and they use this context, so every call to answer
    // must have returned before destruction.
    freeLogoClientContext(tlsContext_);
    images_.clear();
    lookups_.clear();
}

LogoResult StationLogos::answer(const std::string& query) {
    StationQuery q;
    if (!parseStationQuery(query, &q)) return textResult(400, kBadStationQueryText, 0);
    LogoResult stored;
    // A stored answer returns before a slot is asked for, so it is served even while all 8 places
    // are in use.
    if (images_.get(q.key, &stored)) return stored;

    const RunningSlot slot(running_);
    // Not stored, unlike the results of lookUp, so the next request for this station can try again
    // at once.
    if (!slot.taken()) return textResult(503, "busy", 0);
    LogoResult result = lookUp(q);
    // 204 answers cost no bytes: only the entry budget bounds them.
    images_.put(q.key, result, result.body.size(), result.maxAge);
    return result;
}

LogoResult StationLogos::lookUp(const StationQuery& q) {
    std::string url;
    const FetchCode code = q.dab ? dabLookup(q, &url) : fmLookup(q, &url);
    // Tested before the empty URL: a failure also leaves the URL empty, and would otherwise be
    // kept for an hour as "no logo" instead of 60 s.
    if (code == FetchCode::Failed || code == FetchCode::TooLarge) return upstreamFailed();
    if (code == FetchCode::Refused || url.empty()) return noLogo();
    return imageAnswer(url);
}

LogoResult StationLogos::imageAnswer(const std::string& url) {
    HttpsResponse response;
    const FetchCode code = httpsGet(tlsContext_, url, "image/*", kMaxImageBytes, &response);
    // An image over kMaxImageBytes counts as no logo, while in lookUp the same code counts as a
    // failure.
    if (code == FetchCode::Refused || code == FetchCode::TooLarge) return noLogo();
    if (code != FetchCode::Done) return upstreamFailed();
    const std::string type = imageMediaType(response.contentType);
    if (type.empty() || response.body.empty()) return noLogo();
    LogoResult r;
    r.status = 200;
    r.type = type;
    r.body = std::move(response.body);
    r.maxAge = kImageS;
    return r;
}

FetchCode StationLogos::fmLookup(const StationQuery& q, std::string* url) {
    // pi[0] exists because parseStationQuery accepts an FM query only with a 4-digit pi.
    const std::vector<std::string> codes = q.ecc.empty() ? fmCountryCodes(q.pi[0]) : std::vector{q.ecc};
    FetchCode code = FetchCode::Done;
    url->clear();
    for (const std::string& ecc : codes) {
        const StationNames names = fmStationNames(q.pi, q.khz, ecc);
        code = findLogoUrl(names.radioDnsName, names.bearers, url);
        // A code other than Done ends the loop too. If it went on, a later country's Done with an
        // empty URL would hide the failure.
        if (!url->empty() || code != FetchCode::Done) break;
    }
    return code;
}

FetchCode StationLogos::dabLookup(const StationQuery& q, std::string* url) {
    const StationNames names = dabStationNames(q.sid, q.eid, q.ecc, q.scids);
    return findLogoUrl(names.radioDnsName, names.bearers, url);
}

FetchCode StationLogos::findLogoUrl(const std::string& radioDnsName, const std::vector<std::string>& bearers,
                                    std::string* url) {
    url->clear();
    std::string broadcaster;
    const FetchCode cname = cnameLookup(radioDnsName, &broadcaster);
    if (cname != FetchCode::Done || broadcaster.empty()) return cname;

    std::string server;
    // -1 stands for "no SRV answer", because port 0 is accepted below.
    int port = -1;
    for (const char* prefix : kSrvPrefixes) {
        if (srvLookup(prefix + broadcaster, &server, &port) == FetchCode::Done && port >= 0) break;
    }
    // Every failure of the SRV step, a bad target included, means no logo.
    if (port < 0 || !isHostNameText(server)) return FetchCode::Done;

    std::string origin = "https://" + server;
    if (port != 0 && port != 80 && port != 443) origin += ":" + std::to_string(port);
    std::string document;
    const FetchCode fetched = serviceInfo(origin, &document);
    // TooLarge is folded into Failed here; only a refusal keeps its own code, which lookUp answers
    // with 204.
    if (fetched != FetchCode::Done) return fetched == FetchCode::Refused ? FetchCode::Refused : FetchCode::Failed;
    *url = logoForBearers(document, bearers);
    return FetchCode::Done;
}

FetchCode StationLogos::serviceInfo(const std::string& origin, std::string* document) {
    if (lookups_.get(origin, document)) return FetchCode::Done;
    HttpsResponse response;
    const FetchCode code = httpsGet(tlsContext_, origin + kServiceInfoPath, "", kMaxDocumentBytes, &response);
    if (code != FetchCode::Done) return code;
    *document = std::move(response.body);
    // Reached only after a complete fetch, so a failed one is never stored as a document. The size
    // is what the entry counts against the cache's byte budget.
    lookups_.put(origin, *document, document->size(), LookupCache::kLifetimeS);
    return FetchCode::Done;
}

}  // namespace sarv
