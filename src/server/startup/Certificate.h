// The self-signed certificate kept in the state directory: reused while it
// stays valid, matches its key and covers every name and address, else made
// anew; and the SHA-256 fingerprint the log shows.
#pragma once

#include <string>
#include <vector>

namespace sarv {

// Keeps stateDir/cert.pem (0644) and stateDir/key.pem (0600) usable for the
// DNS names and IPv4/IPv6 addresses given: the kept pair when it is valid for
// 30 more days, its key matches and its subjectAltName holds every name
// (letter case aside) and address (in canonical form); otherwise a new P-256
// key and certificate. certPath and keyPath are always set; made tells that a
// new pair was written. False with error when none could be made or written.
bool ensureCertificate(const std::string& stateDir, const std::vector<std::string>& dnsNames,
                       const std::vector<std::string>& addresses, std::string& certPath, std::string& keyPath,
                       bool& made, std::string& error);

// The SHA-256 of the file's first PEM certificate (its DER form) as 32
// upper-case hex pairs joined by ':'; empty when there is none.
std::string certificateFingerprint(const std::string& certPath);

}  // namespace sarv
