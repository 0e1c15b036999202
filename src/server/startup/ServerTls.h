// The certificate and key the server serves HTTPS with, and the fingerprint
// it logs.
#pragma once

#include <string>
#include <vector>

#include "server/startup/CommandLine.h"

namespace sarv {

struct ServerTls {
    std::string certFile;
    std::string keyFile;
    std::string fingerprint;  // SHA-256 of the certificate; empty over plain HTTP
};

// The names the self-signed certificate must cover, in order: the mDNS name
// in use (or NAME.local while none is) when mDNS is on, the host name when
// known, and localhost.
std::vector<std::string> certificateDnsNames(const CommandLine& cl, const std::string& mdnsNameInUse,
                                             const std::string& host);

// Over HTTPS: the --cert and --key files, or the state directory's
// self-signed pair, made or renewed as needed for this host's names and
// addresses ("TLS: made a self-signed certificate" logged when new). Over
// plain HTTP nothing. False with error when no certificate can be had.
bool prepareTls(const CommandLine& cl, const std::string& stateDir, const std::string& mdnsNameInUse,
                const std::string& host, ServerTls& tls, std::string& error);

}  // namespace sarv
