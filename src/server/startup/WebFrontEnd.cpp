#include "server/startup/WebFrontEnd.h"

#include <cstdio>

namespace sarv {

WebFrontEnd::WebFrontEnd(Hub& hub) : hub_(hub) {}

WebFrontEnd::~WebFrontEnd() { stop(); }

bool WebFrontEnd::start(const WebFrontEndSettings& settings, std::string& error) {
    (void)hub_;
    (void)settings;
    (void)error;
    // This build has no web server: the server runs, scans its receivers and
    // stops cleanly, but serves nothing.
    std::fprintf(stderr, "vantrel-sarv: warning: the web front end is not built: nothing is served\n");
    started_ = true;
    return true;
}

void WebFrontEnd::stop() { started_ = false; }

}  // namespace sarv
