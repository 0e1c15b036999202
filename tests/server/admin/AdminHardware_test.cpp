// The admin API's hardware change against the real program: emulated RSP1As
// logging their control transfers, each started by a python3 page, and the
// change posted as the admin page posts it.
#include <gtest/gtest.h>

#include "server/admin/AdminLine.h"
#include "server/startup/ServerProcess.h"
#include "server/web/HarnessProcess.h"
#include "support/TempDir.h"

namespace sarv {
namespace {

constexpr const char* kSerialA = "1000AB1234";
constexpr const char* kSerialB = "1000AB5678";

class AdminHardware : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vs_test::exists(vs_test::serverBinary()) || !vs_test::exists(vs_test::fakeLibusb())) {
            GTEST_SKIP() << "needs vantrel-sarv and the emulated libusb built";
        }
    }
    // Runs the program with these receivers and one case of admin_hardware.py
    // with its arguments (after the port and the password).
    void expectCase(const std::string& receivers, const std::string& name, const std::string& args) {
        vs_test::ServerRun run;
        run.argv = {vs_test::serverBinary(), "--no-mdns", "--http", "--no-logos", "--port", vs_test::freeLoopbackPort(),
                    "--state-dir", state()};
        run.home = tmp.path();
        run.extraEnv = {"VS_FAKE_USB=" + receivers};
        vs_test::ServerProcess server(run);
        ASSERT_TRUE(server.waitFor("vantrel-sarv: admin page ")) << server.log();
        // Settings are taken for offered receivers only: after the first scan.
        ASSERT_TRUE(server.waitFor("vantrel-sarv: receivers offered: ")) << server.log();
        test::AdminLine admin;
        ASSERT_TRUE(test::readAdminLine(server.log(), "http", &admin)) << server.log();
        const test::CommandResult r =
            test::runCommand("/usr/bin/python3 " + std::string(VS_SOURCE_DIR) +
                             "/tests/server/admin/clients/admin_hardware.py " + name + " " + admin.port + " " +
                             admin.password + " " + args);
        EXPECT_EQ(r.code, 0) << r.out << "\nserver log:\n" << server.log();
        EXPECT_NE(r.out.find("ok\n"), std::string::npos) << r.out;
        EXPECT_EQ(server.stop(), 0) << server.log();
        serverLog = server.log();
    }
    std::string state() const { return tmp.path() + "/state"; }
    std::string logOf(const char* serial) const { return tmp.path() + "/" + serial + ".log"; }

    vs_test::TempDir tmp;
    std::string serverLog;
};

// Fault found: a change of one receiver's settings re-programmed every
// receiver in use. The server runs one receiver at a time: the one that
// streams is the other one.
TEST_F(AdminHardware, AChangeToOneOfTwoReceiversLeavesTheOtherUntouched) {
    expectCase(std::string("RSP1A:") + kSerialA + ":ctllog=" + logOf(kSerialA) + ",RSP1A:" + kSerialB +
                   ":port=2:ctllog=" + logOf(kSerialB),
               "one_of_two", std::string(kSerialA) + " " + logOf(kSerialA) + " " + kSerialB + " " +
                   logOf(kSerialB));
    const std::string took = std::string("RSP1A ") + kSerialA + " took the new hardware settings";
    const size_t first = serverLog.find(took);
    EXPECT_NE(first, std::string::npos) << serverLog;
    EXPECT_EQ(serverLog.find(took, first + 1), std::string::npos) << "once, for its own change\n" << serverLog;
}

// Fault found: a change that did not reach the running receiver was
// answered as a success. Its GPIO writes fail once it streams.
TEST_F(AdminHardware, AChangeTheReceiverDoesNotTakeIsAnsweredAsSuch) {
    expectCase(std::string("RSP1A:") + kSerialA + ":fail=49@1:ctllog=" + logOf(kSerialA),
               "not_taken", std::string(kSerialA) + " " + logOf(kSerialA) + " " + state());
    EXPECT_NE(serverLog.find(std::string("RSP1A ") + kSerialA + " did not take the new hardware settings"),
              std::string::npos)
        << serverLog;
}

}  // namespace
}  // namespace sarv
