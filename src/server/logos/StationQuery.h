// The query of "/api/stationlogo": an FM station by pi and khz, or a DAB
// service by sid, eid, ecc and scids, and the key its answer is kept under.
#pragma once

#include <string>

namespace sarv {

struct StationQuery {
    bool dab = false;
    std::string pi;   // FM; 4 hexadecimal digits, lower case
    long khz = 0;     // FM; 87500 to 108000
    std::string sid;  // DAB; 4 or 8 hexadecimal digits, lower case
    std::string eid;  // DAB; 4 hexadecimal digits, lower case
    int scids = 0;    // DAB; 0 to 15
    std::string ecc;  // 2 hexadecimal digits, lower case; empty: not given (FM only)
    std::string key;  // the request key
};

// The text of the 400 answer.
extern const char* const kBadStationQueryText;

// Reads the raw (still encoded) query string; false when it is not a valid
// station query. Names are case-sensitive; the first of a repeated name
// counts; unknown names are ignored.
bool parseStationQuery(const std::string& raw, StationQuery* out);

}  // namespace sarv
