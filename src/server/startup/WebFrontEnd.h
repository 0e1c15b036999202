// The web front end as start-up sees it: built on the Hub, started with the
// settings start-up has worked out, stopped before the Hub goes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sarv {

class AdminPage;
class Hub;
class WebServer;

// What start-up hands the web server, in the order the web server takes it.
struct WebFrontEndSettings {
    std::string bind;
    std::string port;  // as given on the command line
    std::string webRoot;
    std::string certFile;  // empty (with keyFile) for plain HTTP
    std::string keyFile;
    bool logos = true;
    std::string serverName;
    std::vector<std::string> allowHosts;
    std::function<std::string()> mdnsName;  // the mDNS name in use, never waiting
    AdminPage* admin = nullptr;             // not owned; null: no admin page
};

class WebFrontEnd {
public:
    // Builds the web server on the Hub; nothing listens before start.
    explicit WebFrontEnd(Hub& hub);
    ~WebFrontEnd();
    WebFrontEnd(const WebFrontEnd&) = delete;
    WebFrontEnd& operator=(const WebFrontEnd&) = delete;

    // False with error (for instance "cannot listen on" and the ports) when
    // nothing could be served.
    bool start(const WebFrontEndSettings& settings, std::string& error);
    // No request handler runs after it returns; nothing when not started.
    void stop();
    // The web server, for the settings the admin page changes; it lives as
    // long as this object.
    WebServer* server() const { return server_.get(); }

private:
    std::unique_ptr<WebServer> server_;
};

}  // namespace sarv
