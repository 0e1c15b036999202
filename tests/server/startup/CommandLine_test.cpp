// The command line: exit codes and messages, values, fixed keys and hidden
// tokens, read in-process with both output streams captured.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/startup/CommandLine.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

struct Parsed {
    int code = 0;
    std::string out;
    std::string err;
    CommandLine cl;
    std::vector<std::string> argvAfter;  // the argument vector as the process list would show it
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "vantrel-sarv");
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const std::string& a : args) {
        storage.emplace_back(a.begin(), a.end());
        storage.back().push_back('\0');
    }
    for (auto& s : storage) argv.push_back(s.data());
    Parsed p;
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    FILE* out = open_memstream(&outText, &outSize);
    FILE* err = open_memstream(&errText, &errSize);
    p.code = parseCommandLine(static_cast<int>(argv.size()), argv.data(), p.cl, out, err);
    std::fclose(out);
    std::fclose(err);
    p.out.assign(outText, outSize);
    p.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    for (char* a : argv) p.argvAfter.emplace_back(a);
    return p;
}

TEST(CommandLine, RefusesABadLineWithItsMessageAndExitCode2) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the first line on standard error
    };
    const Case cases[] = {
        {{"--token"}, "vantrel-sarv: --token needs a value\n"},
        {{"--port", "80", "--state-dir"}, "vantrel-sarv: --state-dir needs a value\n"},
        {{"--bogus"}, "vantrel-sarv: unknown option --bogus\n"},
        {{"--port=80"}, "vantrel-sarv: unknown option --port=80\n"},
        {{"-x"}, "vantrel-sarv: unknown option -x\n"},
        {{"--max-margin", "12"}, "vantrel-sarv: --max-margin: 12 is not 10, 13, 16, 20, 26 or lossless\n"},
        {{"--tunnel-max-margin", "x"}, "vantrel-sarv: --tunnel-max-margin: x is not 10, 13, 16, 20, 26 or lossless\n"},
        {{"--max-rate", "fast"},
         "vantrel-sarv: --max-rate: fast is not a rate (2M, 2000000, 2.048e6, 500k; 0 or none: no limit)\n"},
        {{"--max-users", "10001"}, "vantrel-sarv: --max-users: 10001 is not a whole number from 0 (no limit) to 10000\n"},
        {{"--lan-max-users", "2.5"},
         "vantrel-sarv: --lan-max-users: 2.5 is not a whole number from 0 (no limit) to 10000\n"},
        {{"--tunnel-max-users", "-1"},
         "vantrel-sarv: --tunnel-max-users: -1 is not a whole number from 0 (no limit) to 10000\n"},
        {{"--max-users", ""}, "vantrel-sarv: --max-users:  is not a whole number from 0 (no limit) to 10000\n"},
        {{"--max-users", "5x"}, "vantrel-sarv: --max-users: 5x is not a whole number from 0 (no limit) to 10000\n"},
        {{"--max-users", "nan"}, "vantrel-sarv: --max-users: nan is not a whole number from 0 (no limit) to 10000\n"},
        {{"--port", "0"}, "vantrel-sarv: --port: 0 is not a port from 1 to 65535\n"},
        {{"--port", "65536"}, "vantrel-sarv: --port: 65536 is not a port from 1 to 65535\n"},
        {{"--port", "80a"}, "vantrel-sarv: --port: 80a is not a port from 1 to 65535\n"},
        {{"--port", "+80"}, "vantrel-sarv: --port: +80 is not a port from 1 to 65535\n"},
        {{"--port", " 80"}, "vantrel-sarv: --port:  80 is not a port from 1 to 65535\n"},
        {{"--port", ""}, "vantrel-sarv: --port:  is not a port from 1 to 65535\n"},
        {{"--port", "99999999999999999999"}, "vantrel-sarv: --port: 99999999999999999999 is not a port from 1 to 65535\n"},
        {{"--mdns-name", std::string(60, 'a')},
         "vantrel-sarv: --mdns-name: letters, digits and '-' only, 1 to 59 of them\n"},
        {{"--mdns-name", "my_box", "--no-mdns"},
         "vantrel-sarv: --mdns-name: letters, digits and '-' only, 1 to 59 of them\n"},
        {{"--mdns-name", ""}, "vantrel-sarv: --mdns-name: letters, digits and '-' only, 1 to 59 of them\n"},
        {{"--cert", "c.pem"}, "vantrel-sarv: --cert and --key go together\n"},
        // Every argument is read before the final checks.
        {{"--cert", "c.pem", "--bogus"}, "vantrel-sarv: unknown option --bogus\n"},
        {{"--token-file", "/nonexistent/token"}, "vantrel-sarv: --token-file: no token in /nonexistent/token\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.code, 2);
        EXPECT_EQ(p.err.substr(0, p.err.find('\n') + 1), c.err);
        EXPECT_EQ(p.out, "");
    }
    // An unknown option is followed by the usage text.
    EXPECT_NE(parse({"--bogus"}).err.find("\nusage: vantrel-sarv --list\n"), std::string::npos);
}

TEST(CommandLine, HelpPrintsTheUsageWithTheInstalledPathsAndStopsReading) {
    for (const char* help : {"-h", "--help"}) {
        const Parsed p = parse({"--port", "80", help, "--bogus"});
        EXPECT_EQ(p.code, 0);
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(p.out.rfind("usage: vantrel-sarv --list\n", 0), 0u);
        EXPECT_NE(p.out.find("(default /usr/share/vantrel/webapp, or web/app"), std::string::npos);
        EXPECT_NE(p.out.find("(default /usr/share/vantrel/firmware, else /usr/share/zovizid_api/firmware)"),
                  std::string::npos);
        const std::string last = "\n  --help              this text\n";
        EXPECT_EQ(p.out.substr(p.out.size() - last.size()), last);
    }
    // A bad argument before it has already ended the run.
    EXPECT_EQ(parse({"--bogus", "-h"}).code, 2);
}

TEST(CommandLine, AcceptsValuesAtTheEdgesOfTheirRanges) {
    struct Case {
        std::vector<std::string> args;
        int maxUsers;
        std::string port;
        std::string mdnsName;
    };
    const Case cases[] = {
        {{"--max-users", "10000"}, 10000, "8073", "vantrel"},
        {{"--max-users", "1e3"}, 1000, "8073", "vantrel"},
        {{"--max-users", "0x10"}, 16, "8073", "vantrel"},
        {{"--max-users", " 7"}, 7, "8073", "vantrel"},
        {{"--max-users", "0"}, 0, "8073", "vantrel"},
        {{"--port", "08073"}, 0, "08073", "vantrel"},
        {{"--port", "65535"}, 0, "65535", "vantrel"},
        {{"--port", "1"}, 0, "1", "vantrel"},
        {{"--mdns-name", std::string(59, 'z')}, 0, "8073", std::string(59, 'z')},
        {{"--mdns-name", "-"}, 0, "8073", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Parsed p = parse(c.args);
        ASSERT_EQ(p.code, kCommandLineGoOn) << p.err;
        EXPECT_EQ(p.cl.options.maxUsers, c.maxUsers);
        EXPECT_EQ(p.cl.port, c.port);
        EXPECT_EQ(p.cl.mdnsName, c.mdnsName);
    }
}

TEST(CommandLine, NoArgumentsGiveTheDefaults) {
    const Parsed p = parse({});
    ASSERT_EQ(p.code, kCommandLineGoOn);
    EXPECT_EQ(p.cl.port, "8073");
    EXPECT_EQ(p.cl.bind, "0.0.0.0");
    EXPECT_EQ(p.cl.mdnsName, "vantrel");
    EXPECT_TRUE(p.cl.admin && p.cl.mdns && p.cl.logos && p.cl.tunnelTokenWanted);
    EXPECT_FALSE(p.cl.http || p.cl.tunnel || p.cl.list || p.cl.tunnelAlways);
    EXPECT_EQ(p.cl.options.maxMargin[0], 10.0);
    EXPECT_EQ(p.cl.options.maxMargin[1], 10.0);
    EXPECT_EQ(p.cl.options.tunnelMaxUsers, 5);
    EXPECT_TRUE(p.cl.fixed.empty());
    EXPECT_EQ(p.cl.logLevel(), 4);
}

TEST(CommandLine, TheTunnelLevelFollowsMaxMarginUntilItIsGivenItsOwn) {
    struct Case {
        std::vector<std::string> args;
        double lan, tunnel;
    };
    const Case cases[] = {
        {{"--max-margin", "13", "--tunnel-max-margin", "lossless"}, 13, 0},
        {{"--tunnel-max-margin", "lossless", "--max-margin", "13"}, 13, 0},
        {{"--max-margin", "16"}, 16, 16},
        {{"--max-margin", "0"}, 0, 0},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        ASSERT_EQ(p.code, kCommandLineGoOn) << p.err;
        EXPECT_EQ(p.cl.options.maxMargin[0], c.lan) << c.args[0];
        EXPECT_EQ(p.cl.options.maxMargin[1], c.tunnel) << c.args[0];
    }
}

TEST(CommandLine, OptionsFixTheirSettingsKeys) {
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> fixed;
    };
    const Case cases[] = {
        {{"--token-rotate"}, {"lan_token", "lan_rotate"}},
        {{"--token", ""}, {"lan_token"}},
        {{"--tunnel", "--tunnel-no-token", "--tunnel-always"}, {"tunnel", "tunnel_token", "tunnel_when_rx"}},
        {{"--tunnel-token", "x", "--tunnel-token-rotate"}, {"tunnel_token", "tunnel_rotate"}},
        {{"--max-margin", "20"}, {"max_margin", "tunnel_max_margin"}},
        {{"--tunnel-max-margin", "20"}, {"tunnel_max_margin"}},
        {{"--max-users", "1", "--lan-max-users", "2", "--tunnel-max-users", "3"},
         {"max_users", "lan_max_users", "tunnel_max_users"}},
        {{"--max-rate", "2M", "--http", "--no-admin", "--verbose"}, {}},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        ASSERT_EQ(p.code, kCommandLineGoOn) << p.err;
        EXPECT_EQ(p.cl.fixed, c.fixed) << c.args[0];
    }
}

TEST(CommandLine, HidesTokenValuesFromTheProcessListButNotTheTokenFileName) {
    vs_test::TempDir dir;
    const std::string file = dir.path() + "/tok";
    vs_test::writeText(file, "typed\r\nsecond line\n");
    const Parsed p = parse({"--tunnel-token", "xyz", "--token-file", file, "--token", "abc"});
    ASSERT_EQ(p.code, kCommandLineGoOn) << p.err;
    EXPECT_EQ(p.cl.options.lanToken, "abc");  // the last of --token-file and --token wins
    EXPECT_EQ(p.cl.options.tunnelToken, "xyz");
    const std::vector<std::string> shown = {"vantrel-sarv", "--tunnel-token", "***", "--token-file", file, "--token",
                                            "***"};
    EXPECT_EQ(p.argvAfter, shown);
    // A file written on another system gives the token that was typed.
    EXPECT_EQ(parse({"--token-file", file}).cl.options.lanToken, "typed");
}

TEST(CommandLine, CollectsReceiversHostsAndCaps) {
    const Parsed p = parse({"--device", "A1", "--device", "B2", "--device", "A1", "--allow-host", "x.example",
                            "--allow-host", "a.example", "--tunnel-max-rate", "500k", "--max-rate", "A1=2M"});
    ASSERT_EQ(p.code, kCommandLineGoOn) << p.err;
    EXPECT_EQ(p.cl.options.devices, (std::set<std::string>{"A1", "B2"}));
    EXPECT_EQ(p.cl.allowHosts, (std::vector<std::string>{"x.example", "a.example"}));
    EXPECT_TRUE(p.cl.tunnelCapsGiven);
    EXPECT_EQ(p.cl.options.tunnelRates.defaultCap, 500000.0);
    EXPECT_EQ(p.cl.options.rates.bySerial.at("A1"), 2e6);
    EXPECT_FALSE(parse({"--max-rate", "1M"}).cl.tunnelCapsGiven);
    EXPECT_EQ(parse({"--list"}).cl.logLevel(), 3);
    EXPECT_EQ(parse({"--list", "--verbose"}).cl.logLevel(), 6);
}

}  // namespace
}  // namespace sarv
