// Result codes of the station-logo fetches and look-ups.
#pragma once

namespace sarv {

enum class FetchCode : int {
    Done = 0,      // a 2xx answer with its body; for a look-up: finished, with or without a logo
    Refused = 1,   // the remote server answered with a 4xx status
    Failed = 2,    // anything else on the way: URL, resolver, address, connection, TLS, time-out, format
    TooLarge = 3,  // the body is larger than the caller's limit
};

}  // namespace sarv
