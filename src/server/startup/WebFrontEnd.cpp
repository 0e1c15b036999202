/*
 * Owns a WebServer built on the given Hub, copies the start-up settings into its configuration
 * when started, and stops it at the latest on destruction.
 */
#include "server/startup/WebFrontEnd.h"

#include "server/net/HostName.h"
#include "server/web/WebServer.h"

namespace sarv {

// The server object is made here and not in start, so stop, which the destructor also calls, has
// an object to work on even when start was not called.
WebFrontEnd::WebFrontEnd(Hub& hub) : server_(std::make_unique<WebServer>(hub)) {}

WebFrontEnd::~WebFrontEnd() {
    stop();
}

bool WebFrontEnd::start(const WebFrontEndSettings& settings, std::string& error) {
    WebServer::Config config;
    config.bindAddress = settings.bind;
    config.port = settings.port;
    config.webRoot = settings.webRoot;
    config.certFile = settings.certFile;
    config.keyFile = settings.keyFile;
    config.logos = settings.logos;
    config.serverName = settings.serverName;
    config.allowedHosts = settings.allowHosts;
    config.mdnsName = settings.mdnsName;
    config.admin = settings.admin;
    // Asked at every check: a host renamed while the server runs counts at once.
    config.hostName = hostName;
    return server_->start(config, &error);
}

void WebFrontEnd::stop() {
    server_->stop();
}

}  // namespace sarv
