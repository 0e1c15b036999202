// A certificate authority and a server certificate for localhost and
// 127.0.0.1 made with the openssl program (P-256, and one with an RSA key),
// plus a key that matches neither.
#pragma once

#include <fstream>
#include <string>

#include "server/web/HarnessProcess.h"
#include "support/TempDir.h"

namespace sarv::test {

// Has the openssl program create a test authority, two server certificates signed by it (P-256 and
// RSA) and an unrelated key, all inside dir. The path members are empty until make() has run, and
// they point into dir, so the struct must outlive each process that reads the files.
struct TestCertificates {
    vs_test::TempDir dir;
    std::string ca, cert, key, strangerKey, rsaCert, rsaKey;
    std::string error;

    bool make() {
        const std::string d = dir.path();
        ca = d + "/ca.pem";
        cert = d + "/cert.pem";
        key = d + "/key.pem";
        strangerKey = d + "/stranger.pem";
        rsaCert = d + "/rsa-cert.pem";
        rsaKey = d + "/rsa-key.pem";
        // With set -e the first failing command ends the script, so its exit code covers each
        // step. The authority comes first because both signings read its key, and ext.cnf carries
        // the names that a client's host check compares.
        const std::string script =
            "set -e\n"
            "cd '" +
            d +
            "'\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=TestCA "
            "-keyout ca-key.pem -out ca.pem\n"
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
            "-keyout key.pem -out cert.csr\n"
            "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
            "extendedKeyUsage=serverAuth\\n' > ext.cnf\n"
            "openssl x509 -req -in cert.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 "
            "-extfile ext.cnf -out cert.pem\n"
            "openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:P-256 -out stranger.pem\n"
            "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout rsa-key.pem -out rsa.csr\n"
            "openssl x509 -req -in rsa.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 "
            "-extfile ext.cnf -out rsa-cert.pem\n";
        // The unnamed stream closes at the end of this statement, so the script is complete on
        // disk before sh reads it.
        std::ofstream(d + "/make.sh") << script;
        const CommandResult run = runCommand("sh '" + d + "/make.sh'");
        // Filled on success too: the return value tells whether it worked, not an empty error.
        error = run.out;
        return run.code == 0;
    }
};

}  // namespace sarv::test
