// HTTPS end to end: protocol versions and verification with openssl
// s_client, answers with curl, and a certificate whose key does not match.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "server/web/CurlAnswer.h"
#include "server/web/HarnessProcess.h"
#include "server/web/TestCertificates.h"

namespace sarv::test {
namespace {

// Runs the harness as an HTTPS server and checks from outside, with openssl s_client, curl and
// python3 pages, which handshakes it accepts and what it logs. SetUp only makes the certificates;
// each test starts a harness itself, because the --cert and --key arguments are what varies. The
// clients take the port from the running harness, so their commands are built after the start.
// Tests that read the log for a final count or an exit message stop the harness first.
class Tls : public ::testing::Test {
protected:
    // Also runs after a skipped SetUp, after a test that stopped the harness itself and after one
    // that never started it, so stopCleanly() has to give an empty string in those cases too.
    void TearDown() override { EXPECT_EQ(harness.stopCleanly(), ""); }
    void SetUp() override {
        if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
        ASSERT_TRUE(certs.make()) << certs.error;
    }
    // The version goes into the command unquoted, so it may bring further options, as "-tls1_1
    // -cipher DEFAULT@SECLEVEL=0" does. -verify_return_error turns a failed verification into a
    // failed run, and the empty input lets s_client exit after the handshake instead of waiting
    // for something to send.
    CommandResult sClient(const std::string& version) const {
        return runCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(harness.port()) + " " +
                          version + " -CAfile '" + certs.ca +
                          "' -verify_return_error -verify_hostname localhost </dev/null");
    }

    TestCertificates certs;
    HarnessProcess harness;
};

TEST_F(Tls, Tls12And13VerifyAgainstTheCaAndOlderVersionsAreRefused) {
    ASSERT_TRUE(harness.start({"--cert", certs.cert, "--key", certs.key})) << harness.log();
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        const CommandResult run = sClient(version);
        EXPECT_EQ(run.code, 0) << version << "\n" << run.out;
        EXPECT_NE(run.out.find("Verify return code: 0 (ok)"), std::string::npos) << version << "\n"
                                                                                 << run.out;
    }
    // The client allows TLS 1.1 (security level 0); the server still refuses it.
    for (const char* version : {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", "-tls1 -cipher DEFAULT@SECLEVEL=0"}) {
        const CommandResult run = sClient(version);
        EXPECT_NE(run.code, 0) << version << "\n" << run.out;
        // A nonzero exit could also come from a client that gave up by itself; the alert shows
        // that the server answered and refused the version.
        EXPECT_NE(run.out.find("alert protocol version"), std::string::npos) << version << "\n" << run.out;
        EXPECT_NE(run.out.find("Cipher is (NONE)"), std::string::npos) << version << "\n" << run.out;
    }
    // Over HTTPS no Host is refused; pages carry their headers as over HTTP.
    const std::string base =
        "--cacert '" + certs.ca + "' 'https://localhost:" + std::to_string(harness.port());
    // base ends inside an open single quote, so each use has to add the path and the closing
    // quote.
    const CurlAnswer page = curl("-H 'Host: some.other.name' " + base + "/'");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Cross-Origin-Opener-Policy"), "same-origin");
    EXPECT_EQ(page.header("Cross-Origin-Embedder-Policy"), "credentialless");
    EXPECT_EQ(curl(base + "/sarv.json'").status, 200);
    const CommandResult pages =
        runPython("protocol.py", "tls_traffic " + harness.ports() + " '" + certs.ca + "'");
    EXPECT_EQ(pages.code, 0) << pages.out << "\nserver log:\n" << harness.log();
    EXPECT_EQ(harness.stop(), 0) << harness.log();
}

// Cases that came from faults found.

// TLS 1.2 offers ECDHE with AES-GCM or ChaCha20-Poly1305 and nothing else:
// no CBC suite (SHA-1 or SHA-2 MAC), no static RSA or finite-field DH key
// exchange; for an ECDSA and for an RSA certificate. TLS 1.3 is as before.
TEST_F(Tls, Tls12OffersOnlyEcdheWithAeadSuites) {
    struct Case {
        const char* cipher;
        bool accepted;
    };
    // The ECDHE-ECDSA suites need an ECDSA key and the others here an RSA key. Each list is
    // therefore tried against its own certificate, where a refusal cannot be put down to the wrong
    // key type.
    const struct {
        const char* what;
        std::string cert, key;
        std::vector<Case> cases;
    } servers[] = {
        {"ECDSA",
         certs.cert,
         certs.key,
         {{"ECDHE-ECDSA-AES128-GCM-SHA256", true},
          {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
          {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
          {"ECDHE-ECDSA-AES128-SHA", false},
          {"ECDHE-ECDSA-AES256-SHA", false},
          {"ECDHE-ECDSA-AES128-SHA256", false},
          {"ECDHE-ECDSA-AES256-SHA384", false}}},
        {"RSA",
         certs.rsaCert,
         certs.rsaKey,
         {{"ECDHE-RSA-AES128-GCM-SHA256", true},
          {"ECDHE-RSA-AES256-GCM-SHA384", true},
          {"ECDHE-RSA-CHACHA20-POLY1305", true},
          {"ECDHE-RSA-AES128-SHA", false},
          {"ECDHE-RSA-AES256-SHA384", false},
          {"AES128-SHA", false},
          {"AES128-GCM-SHA256", false},
          {"AES256-SHA256", false},
          {"DHE-RSA-AES128-GCM-SHA256", false}}},
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.what);
        // A harness for each certificate, apart from the fixture's, which this test never starts.
        HarnessProcess run;
        ASSERT_TRUE(run.start({"--cert", server.cert, "--key", server.key})) << run.log();
        // Without -verify_return_error a verification problem does not end the run, so the exit
        // code below speaks for the handshake and its suite.
        const std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(run.port()) +
                                    " -CAfile '" + certs.ca + "' </dev/null";
        for (const Case& c : server.cases) {
            // Only one TLS 1.2 suite is offered at a time, so the server cannot fall back to
            // another and hide a refusal.
            const CommandResult r = runCommand(connect + " -tls1_2 -cipher " + c.cipher);
            EXPECT_EQ(r.code == 0, c.accepted) << c.cipher << "\n" << r.out;
            if (c.accepted) {
                EXPECT_NE(r.out.find(std::string("Cipher is ") + c.cipher), std::string::npos) << r.out;
            }
        }
        // TLS 1.3 suites do not name a key type, so the same three must work with both
        // certificates; s_client takes them through -ciphersuites, not -cipher.
        for (const char* suite : {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"}) {
            const CommandResult r = runCommand(connect + " -tls1_3 -ciphersuites " + suite);
            EXPECT_EQ(r.code, 0) << suite << "\n" << r.out;
            EXPECT_NE(r.out.find(std::string("Cipher is ") + suite), std::string::npos) << r.out;
        }
        EXPECT_EQ(run.stopCleanly(), "");
    }
}

// Failed handshakes, which any peer can make at will, are logged once in
// 10 s: twenty plain-HTTP requests to the HTTPS port give one line.
TEST_F(Tls, FailedHandshakesAreLoggedOnceInTenSeconds) {
    ASSERT_TRUE(harness.start({"--cert", certs.cert, "--key", certs.key})) << harness.log();
    // All twenty have to fail within the 10 s window, or a second line would be due and the count
    // below would be wrong.
    for (int i = 0; i < 20; ++i) {
        EXPECT_NE(runCommand("curl -s --max-time 30 http://127.0.0.1:" + std::to_string(harness.port()) + "/").code, 0);
    }
    // A proper request still succeeds after the failures.
    EXPECT_EQ(runCommand("curl -s --cacert '" + certs.ca + "' https://localhost:" + std::to_string(harness.port()) +
                         "/sarv.json")
                  .code,
              0);
    ASSERT_EQ(harness.stop(), 0) << harness.log();
    const std::string log = harness.log();
    size_t lines = 0;
    // Counts every line part with this prefix, not just handshake errors, so another message of
    // the same kind would also break the expected count of 1.
    for (size_t at = log.find("vantrel-sarv: http: "); at != std::string::npos; at = log.find("vantrel-sarv: http: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("vantrel-sarv: http: sslize error"), std::string::npos) << log;
}

TEST_F(Tls, TheKeyMayBeInTheCertificateFile) {
    const std::string combined = certs.dir.path() + "/combined.pem";
    // Only --cert is passed below, so a completed handshake means the key was found behind the
    // certificate in the same file.
    std::ofstream(combined) << readWholeFile(certs.cert) << readWholeFile(certs.key);
    ASSERT_TRUE(harness.start({"--cert", combined})) << harness.log();
    const CommandResult run = sClient("-tls1_3");
    EXPECT_NE(run.out.find("Verify return code: 0 (ok)"), std::string::npos) << run.out;
}

TEST_F(Tls, AKeyThatDoesNotMatchStopsTheStart) {
    // The stranger key is P-256 like the right one, so the mismatch itself is what stops the
    // start, not the key's type or format.
    EXPECT_FALSE(harness.start({"--cert", certs.cert, "--key", certs.strangerKey}));
    EXPECT_EQ(harness.stop(), 1);
    const std::string log = harness.log();
    EXPECT_NE(log.find("vantrel-sarv: cannot use the certificate " + certs.cert + " / key " +
                       certs.strangerKey + "\n"),
              std::string::npos)
        << log;
    // The failed certificate also ends the listening attempt, and both messages are expected in
    // the log.
    EXPECT_NE(log.find("vantrel-sarv: cannot listen on 127.0.0.1:0s\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace sarv::test
