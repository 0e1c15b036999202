// Whether a request was sent by a page of this server's own site: the Origin
// header's host and port against the host the request was addressed to.
#pragma once

namespace sarv {

// True when the text after the Origin's "://" equals, ignoring case, the
// whole Host header or the whole X-Forwarded-Host header (a proxy's name for
// the same host). Any of the three may be null (missing); an Origin without
// "://" (the "null" of a sandboxed page) matches nothing.
bool originNamesHost(const char* origin, const char* host, const char* forwardedHost);

}  // namespace sarv
