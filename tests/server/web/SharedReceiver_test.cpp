// Pages sharing one receiver end to end: the harness with its shared
// receivers on the receiver API, the emulated RSP1A under the stand-in
// libusb, and python3 clients over loopback.
#include <gtest/gtest.h>

#include <fstream>

#include "server/web/HarnessProcess.h"
#include "support/TempDir.h"

namespace sarv::test {
namespace {

class SharedReceiver : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    }

    void start(std::vector<std::string> args = {}, const std::string& fakeUsb = "RSP1A:1000AB1234") {
        ASSERT_TRUE(harness.start(args, fakeUsb)) << harness.log();
    }
    void expectCase(const std::string& name, const std::string& extra = "") {
        const CommandResult run = runPython("shared.py", name + " " + harness.ports() + " " + extra);
        EXPECT_EQ(run.code, 0) << name << ":\n" << run.out << "\nserver log:\n" << harness.log();
    }
    void stop() { EXPECT_EQ(harness.stopCleanly(), ""); }
    std::string controlLogPath() const { return dir.path() + "/control.log"; }
    void writeHardware(const std::string& json) {
        std::ofstream(dir.path() + "/hardware.json") << json;
    }

    vs_test::TempDir dir;
    HarnessProcess harness;
};

TEST_F(SharedReceiver, OneControlsAndTheOthersListen) {
    start();
    expectCase("share");
    expectCase("tuning");
    stop();
    EXPECT_NE(harness.log().find("listens to RSP1A 1000AB1234"), std::string::npos) << harness.log();
}

TEST_F(SharedReceiver, ControlTakesTheExactToken) {
    start({"--token", "s3cret"});
    expectCase("tokens");
    stop();
}

TEST_F(SharedReceiver, RefusalsSayWhy) {
    start({"--token", "s3cret", "--max-rate", "2000000"});
    expectCase("refusals");
    stop();
    EXPECT_NE(harness.log().find("asked for 8 MS/s: refused, the server limits this receiver to 2 MS/s"),
              std::string::npos)
        << harness.log();
}

// A refused Update (a bad tuner, or a frequency the receiver refuses)
// leaves the blocks as they were (found as a fault: a bad tuner was answered
// after the blocks were committed, and the next Update retuned to them).
TEST_F(SharedReceiver, ARefusedUpdateChangesNothing) {
    start();
    expectCase("refused_update");
    stop();
}

TEST_F(SharedReceiver, StoredSwitchesWinOverThePagesBlocks) {
    // The same start three times: the page's switches on with stored ones off
    // must program what a page with them off programs, and differ from a
    // start that keeps them on.
    const struct {
        const char* hardware;  // hardware.json, or empty
        const char* pageSwitches;
    } runs[] = {
        {"", "0"},
        {"{\"RSP1A 1000AB1234\":{\"tuners\":[{\"fm\":false,\"dab\":false,\"bias\":false}]}}", "1"},
        {"{\"RSP1A 1000AB1234\":{\"tuners\":[{\"fm\":true,\"dab\":true,\"bias\":true}]}}", "0"},
    };
    std::vector<std::string> writes;
    for (const auto& run : runs) {
        std::filesystem::remove(controlLogPath());
        std::filesystem::remove(dir.path() + "/hardware.json");
        if (*run.hardware) writeHardware(run.hardware);
        start({"--state-dir", dir.path()}, "RSP1A:1000AB1234:ctllog=" + controlLogPath());
        const CommandResult r = runPython("shared.py", "start_with " + harness.ports() + " " + run.pageSwitches +
                                                           " " + run.pageSwitches + " " + controlLogPath());
        EXPECT_EQ(r.code, 0) << r.out << "\nserver log:\n" << harness.log();
        stop();
        const size_t at = r.out.find("gpio {");
        ASSERT_NE(at, std::string::npos) << r.out;
        writes.push_back(r.out.substr(at, r.out.find('\n', at) - at));
    }
    EXPECT_EQ(writes[0], writes[1]);
    EXPECT_NE(writes[0], writes[2]);
}

TEST_F(SharedReceiver, APageWithoutTheTokenStartsOnTheListenersDefault) {
    writeHardware("{\"RSP1A 1000AB1234\":{\"listen\":{\"hz\":145000000,\"rate\":500000}}}");
    start({"--token", "s3cret", "--state-dir", dir.path()});
    expectCase("listen_default");
    stop();
    EXPECT_NE(harness.log().find("starts on its default for listeners"), std::string::npos) << harness.log();
}

TEST_F(SharedReceiver, UpdatesChangeNoSwitchTheModelDoesNotAskFor) {
    start({}, "RSP1A:1000AB1234:ctllog=" + controlLogPath());
    expectCase("update_bits", controlLogPath());
    stop();
}

TEST_F(SharedReceiver, OverloadReachesEveryMemberAndIsAcknowledgedOnce) {
    // The front end clips from about two seconds into the stream for three.
    start({}, "RSP1A:1000AB1234:overload=16000-40000");
    expectCase("events");
    stop();
}

TEST_F(SharedReceiver, GainChangesReachEveryMemberAndRestartNothing) {
    start({}, "RSP1A:1000AB1234:overload=16000-40000");
    expectCase("gain_events");
    stop();
    const std::string log = harness.log();
    const size_t first = log.find("started RSP1A 1000AB1234");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("started RSP1A 1000AB1234", first + 1), std::string::npos) << log;
}

TEST_F(SharedReceiver, AnUnplugReachesEveryMember) {
    // Gone after about two seconds of streaming at 2 MS/s.
    start({}, "RSP1A:1000AB1234:unplug=16000");
    expectCase("unplug");
    stop();
    EXPECT_NE(harness.log().find("RSP1A 1000AB1234 removed"), std::string::npos) << harness.log();
    EXPECT_NE(harness.log().find("released RSP1A 1000AB1234"), std::string::npos) << harness.log();
}

// Faults found: an HF+ was never asked for its rates, and a page taking
// only channels never had its model information checked once a second.
TEST_F(SharedReceiver, AnHfOffersItsOwnRatesAndAChannelsOnlyPageGetsInfo) {
    start({}, "AIRSPYHF:3652C0DE00F1AB42");
    expectCase("hf_rates_and_info", "3652C0DE00F1AB42");
    stop();
}

// Each dongle's page hears of that dongle, asked of its own driver, with
// the option stored for it and for no other.
TEST_F(SharedReceiver, EachDongleDescribesItselfWithItsOwnStoredOption) {
    writeHardware("{\"Generic RTL2832U OEM 00000001\":{\"rtl_ds\":1}}");
    start({"--state-dir", dir.path()}, "RTL-SDR:00000001:port=1,BLOG-V4:00000002:port=2");
    expectCase("two_dongles", "00000001 00000002");
    stop();
    // The start's probe named only the V4, from its own driver's status.
    EXPECT_NE(harness.log().find("started Generic RTL2832U OEM 00000001"), std::string::npos) << harness.log();
    EXPECT_NE(harness.log().find("started RTL-SDR Blog V4 00000002"), std::string::npos) << harness.log();
}

// Found as a fault: the list kept the name the dongle was listed under
// before it ran, for the receiver in use is no longer in the API's listing.
TEST_F(SharedReceiver, TheNameAStartLearnsReachesEveryPage) {
    start({}, "BLOG-V4:00000002");
    expectCase("probed_name", "00000002");
    stop();
    EXPECT_NE(harness.log().find("started RTL-SDR Blog V4 00000002"), std::string::npos) << harness.log();
}

TEST_F(SharedReceiver, PagesComingAndGoingAtRandom) {
    start();
    expectCase("churn");
    stop();
    EXPECT_NE(harness.log().find("released RSP1A 1000AB1234"), std::string::npos) << harness.log();
}

}  // namespace
}  // namespace sarv::test
