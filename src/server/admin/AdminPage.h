// The admin page ("/admin" and everything below it), as the web server
// hands it its requests.
#pragma once

#include <string>

struct mg_connection;

namespace sarv {

class AdminPage {
public:
    virtual ~AdminPage() = default;
    // Answers one request; returns the HTTP status it answered, or 0 to leave
    // the request to the web server's own file handling. tls tells whether
    // the request came over HTTPS; clientLabel names the client in logs and
    // sign-in limits ("tunnel " and the client's address through the tunnel).
    virtual int dispatch(mg_connection* conn, bool tls, const std::string& clientLabel) = 0;
};

}  // namespace sarv
