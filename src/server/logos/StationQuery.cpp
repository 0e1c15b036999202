/*
 * Checks a raw query string and turns it into a StationQuery with a uniform key. parseStationQuery
 * splits and decodes the parameters, checks the ecc that both kinds share, then leaves the rest to
 * readDab when a sid is present, else to readFm. Both build the key from the checked, lower-case
 * values, so letter case, order and unknown parameters in the request do not lead to separate
 * cache entries.
 */
#include "server/logos/StationQuery.h"

#include <map>

#include "server/logos/LogoText.h"

namespace sarv {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this file.
const char* const kBadStationQueryText =
    "bad parameters: pi=<4 hex digits, not 0xxx>&khz=<87500..108000>[&ecc=<2 hex digits>], or "
    "sid=<4 or 8 hex digits>&eid=<4 hex digits>&ecc=<2 hex digits>[&scids=<0..15>]";

namespace {

constexpr long kMinKhz = 87500;
constexpr long kMaxKhz = 108000;

using Params = std::map<std::string, std::string>;

Params splitQuery(const std::string& raw) {
    Params params;
    std::size_t start = 0;
    while (start <= raw.size()) {
        std::size_t end = raw.find('&', start);
        if (end == std::string::npos) end = raw.size();
        // Split before decoding, so an encoded "&" or "=" stays part of its value. A piece without
        // "=" becomes a name with an empty value.
        const std::string piece = raw.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            const std::string name = urlDecode(piece.substr(0, eq));
            const std::string value = eq == std::string::npos ? "" : urlDecode(piece.substr(eq + 1));
            params.emplace(name, value);  // the first occurrence wins
        }
        start = end + 1;
    }
    return params;
}

// Null means absent, which differs from present but empty: "ecc=" is found and then rejected for
// its length. The pointer is valid only while params lives.
const std::string* find(const Params& params, const char* name) {
    const auto it = params.find(name);
    return it == params.end() ? nullptr : &it->second;
}

bool hexOf(const std::string& text, std::size_t length) {
    return text.size() == length && allHex(text.data(), length);
}

bool piText(const std::string& text) {
    return hexOf(text, 4) && text[0] != '0';
}

bool sidText(const std::string& text) {
    return piText(text) || hexOf(text, 8);
}

bool khzValue(const std::string& text, long* khz) {
    // The length limit also keeps std::stol from overflowing. "098500" passes and yields 98500,
    // and so the same key as "98500".
    if ((text.size() != 5 && text.size() != 6) || !allDigits(text)) return false;
    *khz = std::stol(text);
    return *khz >= kMinKhz && *khz <= kMaxKhz;
}

// One digit 0 to 9, or two digits 10 to 15: no sign, no leading zero.
bool scidsValue(const std::string& text, int* scids) {
    if (text.empty() || text.size() > 2 || !allDigits(text)) return false;
    if (text.size() == 2 && text[0] == '0') return false;
    *scids = std::stoi(text);
    return *scids <= 15;
}

bool readDab(const Params& params, StationQuery* q) {
    const std::string* sid = find(params, "sid");
    const std::string* eid = find(params, "eid");
    const std::string* scids = find(params, "scids");
    // sid is used without a null check because parseStationQuery comes here only when it is
    // present.
    if (!sidText(*sid) || eid == nullptr || !hexOf(*eid, 4) || q->ecc.empty()) return false;
    if (scids != nullptr && !scidsValue(*scids, &q->scids)) return false;
    q->dab = true;
    q->sid = lowerCase(*sid);
    q->eid = lowerCase(*eid);
    // Without a scids parameter the default 0 is written, so leaving it out and giving "scids=0"
    // share one entry.
    q->key = "sid=" + q->sid + "&eid=" + q->eid + "&ecc=" + q->ecc + "&scids=" + std::to_string(q->scids);
    return true;
}

bool readFm(const Params& params, StationQuery* q) {
    const std::string* pi = find(params, "pi");
    const std::string* khz = find(params, "khz");
    if (pi == nullptr || khz == nullptr || !piText(*pi) || !khzValue(*khz, &q->khz)) return false;
    q->pi = lowerCase(*pi);
    q->key = "pi=" + q->pi + "&khz=" + std::to_string(q->khz);
    // Added only when given, because without it several countries are tried and the answer may
    // differ.
    if (!q->ecc.empty()) q->key += "&ecc=" + q->ecc;
    return true;
}

}  // namespace

bool parseStationQuery(const std::string& raw, StationQuery* out) {
    const Params params = splitQuery(raw);
    // Filled locally, so *out stays untouched when the query is rejected halfway.
    StationQuery q;
    if (const std::string* ecc = find(params, "ecc")) {
        if (!hexOf(*ecc, 2)) return false;
        q.ecc = lowerCase(*ecc);
    }
    const bool ok = find(params, "sid") != nullptr ? readDab(params, &q) : readFm(params, &q);
    if (ok) *out = std::move(q);
    return ok;
}

}  // namespace sarv
