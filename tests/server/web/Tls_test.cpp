// HTTPS end to end: protocol versions and verification with openssl
// s_client, answers with curl, and a certificate whose key does not match.
#include <gtest/gtest.h>

#include <fstream>

#include "server/web/CurlAnswer.h"
#include "server/web/HarnessProcess.h"
#include "server/web/TestCertificates.h"

namespace sarv::test {
namespace {

class Tls : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(harness.stopCleanly(), ""); }
    void SetUp() override {
        if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
        ASSERT_TRUE(certs.make()) << certs.error;
    }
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
        EXPECT_NE(run.out.find("alert protocol version"), std::string::npos) << version << "\n" << run.out;
        EXPECT_NE(run.out.find("Cipher is (NONE)"), std::string::npos) << version << "\n" << run.out;
    }
    // Over HTTPS no Host is refused; pages carry their headers as over HTTP.
    const std::string base =
        "--cacert '" + certs.ca + "' 'https://localhost:" + std::to_string(harness.port());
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

TEST_F(Tls, TheKeyMayBeInTheCertificateFile) {
    const std::string combined = certs.dir.path() + "/combined.pem";
    std::ofstream(combined) << readWholeFile(certs.cert) << readWholeFile(certs.key);
    ASSERT_TRUE(harness.start({"--cert", combined})) << harness.log();
    const CommandResult run = sClient("-tls1_3");
    EXPECT_NE(run.out.find("Verify return code: 0 (ok)"), std::string::npos) << run.out;
}

TEST_F(Tls, AKeyThatDoesNotMatchStopsTheStart) {
    EXPECT_FALSE(harness.start({"--cert", certs.cert, "--key", certs.strangerKey}));
    EXPECT_EQ(harness.stop(), 1);
    const std::string log = harness.log();
    EXPECT_NE(log.find("vantrel-sarv: cannot use the certificate " + certs.cert + " / key " +
                       certs.strangerKey + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("vantrel-sarv: cannot listen on 127.0.0.1:0s\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace sarv::test
