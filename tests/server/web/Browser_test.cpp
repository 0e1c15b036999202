// Headless Chromium over HTTPS: the page is cross-origin isolated and says
// hello on the WebSocket; a page of another origin is refused.
#include <gtest/gtest.h>

#include "server/web/HarnessProcess.h"
#include "server/web/TestCertificates.h"

namespace sarv::test {
namespace {

TEST(Browser, PageIsIsolatedSaysHelloAndOtherOriginsAreRefused) {
    if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    if (!std::filesystem::exists("/usr/bin/chromium") || !std::filesystem::exists("/usr/bin/chromedriver")) {
        GTEST_SKIP() << "needs chromium and chromium-driver (make deps)";
    }
    TestCertificates certs;
    ASSERT_TRUE(certs.make()) << certs.error;
    // Takes the public key out of the certificate and gives the base64 of the SHA-256 of its DER
    // form, which identifies the key of this throwaway certificate to the browser script.
    const CommandResult spki = runCommand("openssl x509 -in '" + certs.cert +
                                          "' -pubkey -noout | openssl pkey -pubin -outform der | "
                                          "openssl dgst -sha256 -binary | base64");
    ASSERT_EQ(spki.code, 0) << spki.out;

    HarnessProcess harness;
    ASSERT_TRUE(harness.start({"--cert", certs.cert, "--key", certs.key})) << harness.log();
    // The script drives the browser against the harness's port. Its output is kept, because the
    // port of the second page is read from it below.
    const CommandResult run = runPython("browser.py", std::to_string(harness.port()) + " " + spki.out);
    ASSERT_EQ(run.code, 0) << run.out << "\nserver log:\n" << harness.log();

    const std::string marker = "other origin port ";
    const size_t at = run.out.find(marker);
    ASSERT_NE(at, std::string::npos) << run.out;
    // Takes the text between the marker and the end of its line. For "other origin port 40123" at
    // position 0, the marker is 18 characters long and the line feed is at 23, which leaves the 5
    // digits.
    const std::string otherPort =
        run.out.substr(at + marker.size(), run.out.find('\n', at) - at - marker.size());
    // The refusal is logged by another process, so the line is waited for rather than looked up
    // once. It must name the exact origin, including the port read above.
    EXPECT_TRUE(
        harness.waitForLog("vantrel-sarv: WebSocket from another site's page refused (Origin "
                           "http://localhost:" +
                           otherPort + ")"))
        << harness.log();
    EXPECT_NE(harness.log().find("session 1: connected from 127.0.0.1"), std::string::npos) << harness.log();
    // An empty string means a clean stop; anything else is shown by the failed comparison.
    EXPECT_EQ(harness.stopCleanly(), "");
}

}  // namespace
}  // namespace sarv::test
