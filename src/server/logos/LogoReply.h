// How the station-logo endpoint answers one HTTP request: the method check,
// the answer, and its header fields in order. The web server hands it a
// writer over its connection.
#pragma once

#include <string>

namespace sarv {

class StationLogos;

class ReplyWriter {
public:
    virtual ~ReplyWriter() = default;
    virtual void start(int status) = 0;
    virtual void header(const char* name, const std::string& value) = 0;
    virtual void sendHeaders() = 0;
    virtual void write(const std::string& body) = 0;
};

// Answers a request with this method and raw query string (empty: none);
// returns the status sent.
int serveStationLogo(StationLogos& logos, const std::string& method, const std::string& query, ReplyWriter& out);

}  // namespace sarv
