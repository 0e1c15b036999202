// Headless Chromium against the real program's admin page (plain HTTP on
// loopback, one emulated RSP1A).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "server/startup/ServerProcess.h"
#include "server/web/HarnessProcess.h"
#include "support/TempDir.h"

namespace sarv {
namespace {

// A loopback port the system chose, free again once this returns.
std::string freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::string port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = std::to_string(ntohs(address.sin_port));
    }
    ::close(fd);
    return port;
}

TEST(AdminBrowser, SignsInChangesSettingsReadsQrCodesKicksAPeerShownLiterallyAndSignsOut) {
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
    run.argv = {vs_test::serverBinary(), "--no-mdns", "--http", "--no-logos", "--port", freePort(), "--state-dir", state};
    run.home = tmp.path();
    run.extraEnv = {"VS_FAKE_USB=RSP1A:1000AB1234"};
    vs_test::ServerProcess server(run);
    ASSERT_TRUE(server.waitFor("vantrel-sarv: admin page ")) << server.log();
    std::smatch m;
    const std::string log = server.log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("admin page http://[^ ]*:(\\d+)/admin/.* password ([a-z0-9-]+)\n")))
        << log;
    const test::CommandResult browser = test::runCommand("/usr/bin/python3 " + std::string(VS_SOURCE_DIR) +
                                                         "/tests/server/admin/clients/admin_browser.py " +
                                                         m[1].str() + " " + m[2].str() + " '" + state + "'");
    EXPECT_EQ(browser.code, 0) << browser.out << "\nserver log:\n" << server.log();
    EXPECT_NE(browser.out.find("ok\n"), std::string::npos) << browser.out;
    EXPECT_TRUE(server.waitFor("vantrel-sarv: admin: max_margin changed from 127.0.0.1")) << server.log();
    EXPECT_TRUE(server.waitFor("vantrel-sarv: admin: wrong password from 127.0.0.1")) << server.log();
}

}  // namespace
}  // namespace sarv
