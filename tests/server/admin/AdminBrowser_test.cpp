// Headless Chromium against the real program's admin page on loopback (over
// HTTPS with the server's own certificate, and over plain HTTP) with emulated
// receivers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/admin/AdminLine.h"
#include "server/startup/ServerProcess.h"
#include "server/web/HarnessProcess.h"
#include "support/TempDir.h"

namespace sarv {
namespace {

bool browserTools() {
    return vs_test::exists("/usr/bin/chromium") && vs_test::exists("/usr/bin/chromedriver") &&
           vs_test::exists("/usr/bin/zbarimg");
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// program started afterwards reads it.
void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// The Python client drives the browser and prints ok when done; this side starts the program,
// hands over port and password from its log, and then checks what the program logged about the
// same session.
TEST(AdminBrowser, SignsInChangesSettingsReadsQrCodesKicksAPeerShownLiterallyAndSignsOut) {
    // Missing build products or browser tools skip the test instead of failing it.
    if (!vs_test::exists(vs_test::serverBinary()) || !vs_test::exists(vs_test::fakeLibusb())) {
        GTEST_SKIP() << "needs vantrel-sarv and the emulated libusb built";
    }
    if (!vs_test::exists("/usr/bin/chromium") || !vs_test::exists("/usr/bin/chromedriver") ||
        !vs_test::exists("/usr/bin/zbarimg")) {
        GTEST_SKIP() << "needs chromium, chromium-driver and zbar-tools (make deps)";
    }
    vs_test::TempDir tmp;
    const std::string state = tmp.path() + "/state";
    vs_test::ServerRun run;
    run.argv = {vs_test::serverBinary(), "--no-mdns", "--no-logos", "--port", vs_test::freeLoopbackPort(), "--state-dir", state};
    run.home = tmp.path();
    run.extraEnv = {"VS_FAKE_USB=RSP1A:1000AB1234"};
    vs_test::ServerProcess server(run);
    // The password is read out of the log, so the admin page line has to be there before
    // readAdminLine runs.
    ASSERT_TRUE(server.waitFor("vantrel-sarv: admin page ")) << server.log();
    test::AdminLine admin;
    ASSERT_TRUE(test::readAdminLine(server.log(), "https", &admin)) << server.log();
    const test::CommandResult browser = test::runCommand("/usr/bin/python3 " + std::string(VS_SOURCE_DIR) +
                                                         "/tests/server/admin/clients/admin_browser.py " +
                                                         admin.port + " " + admin.password + " '" + state + "'");
    EXPECT_EQ(browser.code, 0) << browser.out << "\nserver log:\n" << server.log();
    EXPECT_NE(browser.out.find("ok\n"), std::string::npos) << browser.out;
    EXPECT_TRUE(server.waitFor("vantrel-sarv: admin: max_margin changed from 127.0.0.1")) << server.log();
    EXPECT_TRUE(server.waitFor("vantrel-sarv: admin: wrong password from 127.0.0.1")) << server.log();
    // Of the pages after the token was switched on, the one presenting another
    // token and the one presenting none listen only; the one with it does not.
    const std::string after = server.log();
    // Both kinds of refusal share the words "listening only", so they are counted together.
    // Exactly two are expected: a third would mean the page with the right token was held back
    // too.
    size_t listening = 0;
    for (size_t at = after.find("listening only"); at != std::string::npos; at = after.find("listening only", at + 1))
        ++listening;
    EXPECT_EQ(listening, 2u) << after;
    EXPECT_NE(after.find("listening only (not the token)"), std::string::npos) << after;
}

// The page's controls against a program with fixed keys, two emulated
// receivers (the RSP1A logging its control transfers, an RSP2 whose serial
// carries markup) and a system description whose texts carry markup.
TEST(AdminBrowser, ControlsReachTheProgramAndTheReceiverAndOutsideTextsStayText) {
    const std::string program = std::string(VS_BUILD_DIR) + "/vantrel-sarv-fixture";
    if (!vs_test::exists(program) || !vs_test::exists(vs_test::fakeLibusb())) {
        GTEST_SKIP() << "needs vantrel-sarv-fixture and the emulated libusb built";
    }
    if (!browserTools()) GTEST_SKIP() << "needs chromium, chromium-driver and zbar-tools (make deps)";
    vs_test::TempDir tmp;
    const std::string state = tmp.path() + "/state";
    const std::string controlLog = tmp.path() + "/control.log";
    const std::string fixture = tmp.path() + "/machine";
    // Put into the page as HTML, this would set window.__xss; shown as text it does nothing. A
    // slash separates the attributes in place of a space, and the serial has no ':' or ',', which
    // divide the fields of VS_FAKE_USB below.
    const std::string serial = "<img/src=x/onerror=window.__xss=1>";
    const std::string os = "<img src=x onerror=window.__xss=1></script>";
    const std::string host = "<svg onload=window.__xss=1>";
    const std::string iface = "<b>eth<i>";
    writeFile(fixture + "/etc/os-release", "NAME=Test\nPRETTY_NAME=\"" + os + "\"\n");
    writeFile(fixture + "/etc/hostname", host + "\n");
    // The all-zero destination and mask make this the default route, so the interface carrying
    // markup is the one that leads out of the machine.
    writeFile(fixture + "/proc/net/route",
              "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n" + iface +
                  "\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    const std::string markup = tmp.path() + "/markup.json";
    // The JSON is put together without escaping, which holds as long as none of these texts
    // contains a double quote or a backslash. A file also keeps the markup out of the shell
    // command that starts the client.
    writeFile(markup, "{\"serial\":\"" + serial + "\",\"texts\":{\"os\":\"" + os + "\",\"host\":\"" + host +
                          "\",\"iface\":\"" + iface + "\"}}");

    vs_test::ServerRun run;
    // The tunnel runs once the RSP1A is offered (a stand-in cloudflared that
    // announces no address, so nothing is looked up): a client through it
    // can be blocked.
    const std::string bin = tmp.path() + "/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(std::string(VS_SOURCE_DIR) + "/tests/server/tunnel/fake-cloudflared",
                                    bin + "/cloudflared");
    // The tunnel gets its own limits, with the rate cap tied to the RSP1A by its serial, the same
    // one given in VS_FAKE_USB.
    run.argv = {program, "--no-mdns", "--http", "--no-logos", "--port", vs_test::freeLoopbackPort(),
                "--state-dir", state, "--tunnel-max-margin", "20", "--tunnel-max-rate", "1000AB1234=2000000",
                "--tunnel"};
    run.home = tmp.path();
    // Only the RSP1A has a ctllog, so the control log passed to the client holds the transfers of
    // that receiver alone.
    run.extraEnv = {"VS_FAKE_USB=RSP1A:1000AB1234:ctllog=" + controlLog + ",RSP2:" + serial,
                    "VS_STATUS_ROOT=" + fixture, "PATH=" + bin + ":/usr/bin:/bin", "VS_FAKE_CF_MODE=silent"};
    vs_test::ServerProcess server(run);
    ASSERT_TRUE(server.waitFor("vantrel-sarv: admin page ")) << server.log();
    // The client needs a running tunnel to block someone who comes through it, so the browser
    // starts after this line.
    ASSERT_TRUE(server.waitFor("vantrel-sarv: tunnel: started")) << server.log();
    test::AdminLine admin;
    ASSERT_TRUE(test::readAdminLine(server.log(), "http", &admin)) << server.log();
    const test::CommandResult browser = test::runCommand(
        "/usr/bin/python3 " + std::string(VS_SOURCE_DIR) + "/tests/server/admin/clients/admin_controls.py " +
        admin.port + " " + admin.password + " '" + state + "' '" + controlLog + "' '" + markup + "'");
    // On failure both the client's output and the server log are printed, since either side can
    // hold the cause.
    EXPECT_EQ(browser.code, 0) << browser.out << "\nserver log:\n" << server.log();
    EXPECT_NE(browser.out.find("ok\n"), std::string::npos) << browser.out;
    EXPECT_TRUE(server.waitFor("hardware settings changed")) << server.log();
}

}  // namespace
}  // namespace sarv
