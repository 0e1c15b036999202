// From the command line to Live and on to the Hub's Options, with
// settings.json in between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/startup/LiveSetup.h"
#include "server/startup/Settings.h"
#include "support/CaptureStderr.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

// Arguments and settings text go in at one end, and the values the Hub would get are checked at
// the other. startWith goes the whole way: parsed gives a CommandLine, initLive fills a Live from
// it, loadSettings adds settings.json, and optionsFor takes both the CommandLine and the Live.
// That order lets the cases show which source wins when both name the same thing. The last test
// stops after initLive and reads the Live itself.
CommandLine parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "vantrel-sarv");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so the program name has to be inserted before
    // this loop; a later insert could move the strings and leave argv dangling.
    for (std::string& a : args) argv.push_back(a.data());
    CommandLine cl;
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(parseCommandLine(static_cast<int>(argv.size()), argv.data(), cl, stdout, stderr), kCommandLineGoOn);
    return cl;
}

struct Outcome {
    Options options;
    bool lanTokenOn = false;
};

// The command line, then settings.json (when given), then the Options.
Outcome startWith(const std::vector<std::string>& args, const std::string& settings = "") {
    vs_test::TempDir dir;
    // Empty text means no settings.json at all, not an empty file.
    if (!settings.empty()) vs_test::writeText(dir.path() + "/settings.json", settings);
    const CommandLine cl = parsed(args);
    Live live;
    initLive(live, cl, dir.path());
    vs_test::captureStderr([&live] { loadSettings(live); });
    Outcome out;
    out.options = optionsFor(cl, live);
    out.lanTokenOn = live.lanTokenOn;
    return out;
}

TEST(LiveSetup, SwitchesDecideTheTokensAndRotationTheHubGets) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string settings;
        std::string lanToken, tunnelToken;
        bool lanRotate, tunnelRotate, tunnel;
    };
    // A token on the command line outranks lan_token both ways: abc stays despite false, and an
    // empty one stays off despite true. The tunnel's token counts only while the tunnel is on,
    // whichever source switches it on, and --tunnel-no-token drops the rotation too.
    const Case cases[] = {
        {"a LAN token", {"--token", "abc"}, "", "abc", "", false, false, false},
        {"a LAN token switched off in settings, but fixed by the command line",
         {"--token", "abc"}, "{\"lan_token\":false}", "abc", "", false, false, false},
        {"an empty --token fixes lan_token off", {"--token", ""}, "{\"lan_token\":true}", "", "", false, false, false},
        {"rotation needs the token on", {"--token-rotate"}, "", "", "", true, false, false},
        {"settings.json rotates a command-line token", {"--token", "abc"}, "{\"lan_rotate\":true}", "abc", "", true,
         false, false},
        {"a tunnel token without the tunnel is dropped", {"--tunnel-token", "t"}, "", "", "", false, false, false},
        {"the tunnel's token and rotation", {"--tunnel", "--tunnel-token", "t", "--tunnel-token-rotate"}, "", "", "t",
         false, true, true},
        {"no tunnel token wanted", {"--tunnel", "--tunnel-token", "t", "--tunnel-no-token", "--tunnel-token-rotate"},
         "", "", "", false, false, true},
        {"the tunnel switched on by settings.json", {"--tunnel-token", "t"}, "{\"tunnel\":true}", "", "t", false, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = startWith(c.args, c.settings);
        EXPECT_EQ(o.options.lanToken, c.lanToken);
        EXPECT_EQ(o.options.tunnelToken, c.tunnelToken);
        EXPECT_EQ(o.options.lanRotate, c.lanRotate);
        EXPECT_EQ(o.options.tunnelRotate, c.tunnelRotate);
        EXPECT_EQ(o.options.tunnel, c.tunnel);
    }
}

TEST(LiveSetup, LevelsLimitsCapsAndReceivers) {
    const Outcome o = startWith({"--device", "A1", "--all", "--device", "B2", "--max-rate", "2M", "--max-rate",
                                 "A1=1M", "--max-margin", "16", "--bind", "0:0:0:0:0:0:0:1"},
                                "{\"max_margin\":20,\"tunnel_max_margin\":26,\"max_users\":7}");
    EXPECT_TRUE(o.options.devices.empty());  // --all wins wherever it stands
    // Without caps of its own the tunnel has the LAN's, all of them.
    EXPECT_EQ(o.options.tunnelRates.defaultCap, 2e6);
    // The two forms of --max-rate add up: 2M is the default cap, A1=1M the cap of that serial
    // alone.
    EXPECT_EQ(o.options.tunnelRates.bySerial.at("A1"), 1e6);
    // The command line's level for both origins; settings.json's limit.
    EXPECT_EQ(o.options.maxMargin[0], 16.0);
    // Index 0 is the LAN, index 1 the tunnel; the 16 beats both 20 and 26 from settings.json.
    EXPECT_EQ(o.options.maxMargin[1], 16.0);
    EXPECT_EQ(o.options.maxUsers, 7);
    // Unlike the rate caps, the user limit is not taken over from the LAN: max_users is 7, the
    // tunnel stays at 5.
    EXPECT_EQ(o.options.tunnelMaxUsers, 5);
    EXPECT_EQ(o.options.tunnelPeer, "::1");

    const Outcome own = startWith({"--max-rate", "2M", "--tunnel-max-rate", "500k"});
    EXPECT_EQ(own.options.tunnelRates.defaultCap, 5e5);
    // Fixing the tunnel's level leaves the LAN's to settings.json, hence 20 beside 13.
    EXPECT_EQ(startWith({"--tunnel-max-margin", "13"}, "{\"max_margin\":20}").options.maxMargin,
              (std::array<double, 2>{{20.0, 13.0}}));
}

TEST(LiveSetup, TheServerAddressesInLive) {
    const CommandLine cl = parsed({"--bind", "::", "--port", "0443", "--http"});
    Live live;
    initLive(live, cl, "");
    // The origin keeps the port as typed, while live.port loses the leading zero.
    EXPECT_EQ(live.origin, "[::1]:0443");
    EXPECT_EQ(live.port, "443");
    EXPECT_EQ(live.linkHost, "");
    EXPECT_FALSE(live.https);
}

}  // namespace
}  // namespace sarv
