// The server's name on the local network: publishes NAME.local and the page
// service through the Avahi daemon, or through the built-in responder when
// no daemon answers. The only part of mDNS the rest of the server sees.
#pragma once

#include <memory>
#include <string>

namespace sarv {

class Mdns {
public:
    // name: the host label ("vantrel"); serviceType: "_https._tcp" or
    // "_http._tcp"; instanceName: the service instance ("Vantrel (host)").
    Mdns(const std::string& name, const std::string& serviceType, const std::string& instanceName, int port);
    ~Mdns();
    Mdns(const Mdns&) = delete;
    Mdns& operator=(const Mdns&) = delete;

    // Publishes through Avahi, else through the built-in responder; false
    // when neither runs. Called once.
    bool start();

    // The full name in use ("vantrel.local", "vantrel-2.local"), waiting up
    // to waitMs for one; empty while nothing is published.
    std::string publishedName(int waitMs);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sarv
