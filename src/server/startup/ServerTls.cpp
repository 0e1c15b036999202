/*
 * Settles which certificate and key files serve HTTPS and takes the fingerprint from the chosen
 * certificate. prepareTls has three ways out: nothing over plain HTTP, the files named on the
 * command line, or a self-signed pair from the state directory. Only the last needs
 * certificateDnsNames, whose names go to ensureCertificate together with this host's addresses.
 */
#include "server/startup/ServerTls.h"

#include <cstdio>

#include "server/net/LocalAddresses.h"
#include "server/startup/Certificate.h"

namespace sarv {

std::vector<std::string> certificateDnsNames(const CommandLine& cl, const std::string& mdnsNameInUse,
                                             const std::string& host) {
    std::vector<std::string> names;
    // With mdnsName "radio" and no name in use yet, "radio.local" is listed.
    if (cl.mdns) names.push_back(!mdnsNameInUse.empty() ? mdnsNameInUse : cl.mdnsName + ".local");
    if (!host.empty()) names.push_back(host);
    names.push_back("localhost");
    return names;
}

bool prepareTls(const CommandLine& cl, const std::string& stateDir, const std::string& mdnsNameInUse,
                const std::string& host, ServerTls& tls, std::string& error) {
    if (cl.http) return true;
    if (!cl.certFile.empty()) {
        tls.certFile = cl.certFile;
        tls.keyFile = cl.keyFile;
        tls.fingerprint = certificateFingerprint(cl.certFile);
        return true;
    }
    // The loopback addresses go in first, so the list is not empty even when no local address is
    // collected.
    std::vector<std::string> addresses = {"127.0.0.1", "::1"};
    for (const LocalAddress& a : collectLocalAddresses()) addresses.push_back(a.text);
    bool made = false;
    if (!ensureCertificate(stateDir, certificateDnsNames(cl, mdnsNameInUse, host), addresses, tls.certFile,
                           tls.keyFile, made, error)) {
        return false;
    }
    if (made) std::fprintf(stderr, "vantrel-sarv: TLS: made a self-signed certificate %s\n", tls.certFile.c_str());
    tls.fingerprint = certificateFingerprint(tls.certFile);
    return true;
}

}  // namespace sarv
