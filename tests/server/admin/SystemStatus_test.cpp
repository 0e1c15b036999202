// The machine's description against fixture trees and against this machine.
#include "server/admin/SystemStatus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "server/startup/ServerProcess.h"
#include "server/text/Json.h"
#include "server/web/CurlAnswer.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

// A fixture root: files by path ("" content for an empty file), and
// directories that only need to exist (a path ending in '/').
class Tree {
public:
    // Paths begin with a slash and are joined to the root as they stand. None may be empty, as its
    // last character is looked at.
    explicit Tree(const std::map<std::string, std::string>& files) {
        for (const auto& [path, content] : files) {
            const std::string full = dir_.path() + path;
            if (path.back() == '/') {
                std::filesystem::create_directories(full);
                continue;
            }
            std::filesystem::create_directories(std::filesystem::path(full).parent_path());
            vs_test::writeText(full, content);
        }
    }
    // Replaces the answers that do not come from files with fixed ones, so that the tree alone
    // decides the rest. A test that needs another answer changes it in its own copy.
    SystemSources sources() const {
        SystemSources s;
        s.root = dir_.path();
        // False means that no release is known, and the kernel member is then left out.
        s.kernelRelease = [](std::string*) { return false; };
        s.hostName = [] { return std::string(); };
        s.cores = [] { return 4u; };
        // A rate of 0 leaves out the link speed.
        s.wifiBitRate = [](const std::string&) { return 0.0; };
        return s;
    }
    // The default of 59.9 shows that server time is cut to whole seconds, not rounded.
    std::string json(double server = 59.9) const { return systemStatusJson(sources(), server); }
    const std::string& root() const { return dir_.path(); }

private:
    vs_test::TempDir dir_;
};

// The heading stands before the routes in every fixture, as in the kernel's own file, and must not
// be taken for a route.
const std::string kRouteHead = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
// Addresses are hexadecimal with their bytes reversed, as on a little-endian machine: 0102A8C0 is
// 192.168.2.1. The destination 00000000 marks a default route.
std::string route(const std::string& iface, const std::string& dest, int metric) {
    return iface + "\t" + dest + "\t0102A8C0\t0003\t0\t0\t" + std::to_string(metric) + "\t00000000\t0\t0\t0\n";
}

TEST(SystemStatus, EverySourceMissingGivesCoresAndServerTimeOnly) {
    const Tree empty({});
    EXPECT_EQ(empty.json(59.9), "{\"cores\":4,\"server_s\":59}");
    SystemSources noCores = empty.sources();
    // A core count of 0, meaning unknown, is reported as 1.
    noCores.cores = [] { return 0u; };
    EXPECT_EQ(systemStatusJson(noCores, 0.0), "{\"cores\":1,\"server_s\":0}");
}

TEST(SystemStatus, MembersInTheirOrderFromAFullFixture) {
    // Several files are there to be passed over: the acpitz monitor with its 99 degrees, the Mains
    // supply and the second model name. The system's name also has doubled quotes and a tab to be
    // trimmed.
    const Tree tree({
        {"/etc/os-release", "NAME=Debian\nPRETTY_NAME=\"\"Debian GNU/Linux 12 (bookworm)\"\t\nID=debian\n"},
        {"/proc/cpuinfo", "processor\t: 0\nmodel name\t: Example CPU @ 2.0GHz\n\nprocessor\t: 1\nmodel name\t: other\n"},
        {"/proc/meminfo", "MemTotal:       16318132 kB\nMemFree:  1 kB\nMemAvailable:    8000000 kB\n"},
        {"/proc/uptime", "12345.99 54321.00\n"},
        {"/proc/loadavg", "0.50 0.25 1.00 1/123 4567\n"},
        {"/sys/class/hwmon/hwmon0/name", "acpitz\n"},
        {"/sys/class/hwmon/hwmon0/temp1_input", "99000\n"},
        {"/sys/class/hwmon/hwmon1/name", "coretemp\n"},
        {"/sys/class/hwmon/hwmon1/temp1_input", "47500\n"},
        {"/sys/class/power_supply/AC/type", "Mains\n"},
        {"/sys/class/power_supply/BAT0/type", "Battery\n"},
        {"/sys/class/power_supply/BAT0/capacity", "87\n"},
        {"/sys/class/power_supply/BAT0/status", "Full\n"},
        {"/proc/net/route", kRouteHead + route("eth0", "00000000", 100)},
        {"/sys/class/net/eth0/type", "1\n"},
        {"/sys/class/net/eth0/uevent", "INTERFACE=eth0\nIFINDEX=2\n"},
        {"/sys/class/net/eth0/speed", "1000\n"},
        {"/sys/class/net/eth0/device/", ""},
    });
    SystemSources s = tree.sources();
    // Fills the text and returns true, the pair that makes the kernel member appear.
    s.kernelRelease = [](std::string* r) {
        *r = "6.1.0-test";
        return true;
    };
    s.hostName = [] { return std::string("box"); };
    // Memory is divided by 1024 and rounded: 16318132 kB is 15935.7 and gives 15936, while 8000000
    // kB is 7812.5 and gives 7813. The temperature of 47500 thousandths rounds to 48, but the
    // uptime of 12345.99 is cut to 12345. A battery that is Full counts as charging.
    EXPECT_EQ(systemStatusJson(s, 3600.5),
              "{\"os\":\"Debian GNU/Linux 12 (bookworm)\",\"kernel\":\"6.1.0-test\",\"host\":\"box\","
              "\"cpu\":\"Example CPU @ 2.0GHz\",\"cores\":4,\"mem_total_mb\":15936,\"mem_avail_mb\":7813,"
              "\"uptime_s\":12345,\"load\":[0.5,0.25,1],\"cpu_temp_c\":48,"
              "\"battery\":{\"level\":87,\"charging\":true},"
              "\"network\":{\"type\":\"Ethernet\",\"iface\":\"eth0\",\"link_mbps\":1000},\"server_s\":3600}");
}

// One fixture per case; the expected text is what the member reads (empty: absent).
struct MemberCase {
    const char* name;
    std::map<std::string, std::string> files;
    const char* member;    // the member's key
    std::string expected;  // "key":value as it appears, or "" when absent
};

// Cuts one member, key and value, out of the document by counting brackets. For load in
// {"load":[0.5,0.25,1],"server_s":59} the commas inside the array are at depth 1, so the cut falls
// at the one after it. Brackets and commas inside strings are counted too, so the values compared
// here must hold none.
std::string memberOf(const std::string& json, const std::string& key) {
    const std::string start = "\"" + key + "\":";
    const size_t at = json.find(start);
    if (at == std::string::npos) return {};
    // Up to the next member at this level.
    int depth = 0;
    // Starting right after the colon lets the value's own opening bracket be counted.
    size_t i = at + start.size();
    for (; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
            // A closing bracket at depth 0 belongs to the object around the member, which was its
            // last.
            if (depth == 0) break;
            --depth;
        }
        if (c == ',' && depth == 0) break;
    }
    return json.substr(at, i - at);
}

// Each case looks at one member. An uptime that is no number reads as 0, while an empty line
// leaves the member out. Load figures are written with 17 significant digits, so 0.52 appears as
// the double nearest to it.
TEST(SystemStatus, EdgeCasesOfEachSource) {
    // A monitor with a known name but no reading does not end the search: k10temp's 61400 gives
    // 61. The accepted range is open at both ends, so exactly -50 and exactly 200 degrees are left
    // out.
    const std::string hw = "/sys/class/hwmon/";
    // Zones count only after the monitors: a soc_thermal monitor at 30 wins over an x86_pkg_temp
    // zone at 70. Among zones the better name wins over the earlier one, so soc_thermal in zone 1
    // gives 50 although cpu0-thermal in zone 0 reads 40. The latter is taken only when no better
    // name is found.
    const std::string tz = "/sys/class/thermal/";
    // A battery with an empty capacity is passed over for the next one. The status "Not charging"
    // must read as false although it contains the word.
    const std::string ps = "/sys/class/power_supply/";
    // The network cases turn on the default route. eth1 has the lowest metric but another
    // destination, and of usb0 and eth0, equal at 100, the first listed wins. An interface name
    // has at most 15 characters and becomes part of a path, so a longer one, one with slashes or
    // one of dots gives no member. The link type 512 makes wg0 PPP although its name suggests a
    // VPN.
    const MemberCase cases[] = {
        {"cpu from Hardware", {{"/proc/cpuinfo", "Processor\t: ARMv7\nHardware\t: BCM2835\n"}}, "cpu", "\"cpu\":\"BCM2835\""},
        {"no cpu", {{"/proc/cpuinfo", "processor\t: 0\n"}}, "cpu", ""},
        {"load needs three", {{"/proc/loadavg", "0.50 0.25\n"}}, "load", ""},
        {"load keeps fractions", {{"/proc/loadavg", "0.52 0 3\n"}}, "load", "\"load\":[0.52000000000000002,0,3]"},
        {"uptime without number", {{"/proc/uptime", "soon\n"}}, "uptime_s", "\"uptime_s\":0"},
        {"empty uptime", {{"/proc/uptime", "\n"}}, "uptime_s", ""},
        {"monitor without reading passed over",
         {{hw + "a/name", "coretemp\n"}, {hw + "b/name", "k10temp\n"}, {hw + "b/temp1_input", "61400\n"}},
         "cpu_temp_c", "\"cpu_temp_c\":61"},
        {"any monitor before any zone",
         {{hw + "a/name", "soc_thermal\n"}, {hw + "a/temp1_input", "30000\n"},
          {tz + "thermal_zone0/type", "x86_pkg_temp\n"}, {tz + "thermal_zone0/temp", "70000\n"}},
         "cpu_temp_c", "\"cpu_temp_c\":30"},
        {"cpu anywhere only in the last pass",
         {{tz + "thermal_zone0/type", "cpu0-thermal\n"}, {tz + "thermal_zone0/temp", "40000\n"},
          {tz + "thermal_zone1/type", "soc_thermal\n"}, {tz + "thermal_zone1/temp", "50000\n"}},
         "cpu_temp_c", "\"cpu_temp_c\":50"},
        {"cpu anywhere", {{tz + "thermal_zone3/type", "cpu0-thermal\n"}, {tz + "thermal_zone3/temp", "40000\n"}},
         "cpu_temp_c", "\"cpu_temp_c\":40"},
        {"not a zone", {{tz + "cooling_device0/type", "cpu\n"}, {tz + "cooling_device0/temp", "40000\n"}},
         "cpu_temp_c", ""},
        {"200 exactly left out", {{hw + "a/name", "coretemp\n"}, {hw + "a/temp1_input", "200000\n"}}, "cpu_temp_c", ""},
        {"-50 exactly left out", {{hw + "a/name", "coretemp\n"}, {hw + "a/temp1_input", "-50000\n"}}, "cpu_temp_c", ""},
        {"discharging", {{ps + "B/type", "Battery\n"}, {ps + "B/capacity", "42\n"}, {ps + "B/status", "Not charging\n"}},
         "battery", "\"battery\":{\"level\":42,\"charging\":false}"},
        {"battery without capacity skipped",
         {{ps + "A/type", "Battery\n"}, {ps + "A/capacity", "\n"}, {ps + "B/type", "Battery\n"}, {ps + "B/capacity", "5\n"},
          {ps + "B/status", "Charging\n"}},
         "battery", "\"battery\":{\"level\":5,\"charging\":true}"},
        {"lowest metric wins",
         {{"/proc/net/route", kRouteHead + route("wlan9", "00000000", 600) + route("eth1", "0000A8C0", 1) +
                                  route("usb0", "00000000", 100) + route("eth0", "00000000", 100)}},
         "network", "\"network\":{\"type\":\"Other\",\"iface\":\"usb0\"}"},
        {"name of 16 characters", {{"/proc/net/route", kRouteHead + route("abcdefghijklmnop", "00000000", 0)}},
         "network", ""},
        {"a name leading out of /sys/class/net",
         {{"/proc/net/route", kRouteHead + route("../../x", "00000000", 0)}, {"/sys/x/uevent", "DEVTYPE=bridge\n"}},
         "network", ""},
        {"a name of dots", {{"/proc/net/route", kRouteHead + route("..", "00000000", 0)}}, "network", ""},
        {"bridge", {{"/proc/net/route", kRouteHead + route("br0", "00000000", 0)},
                    {"/sys/class/net/br0/uevent", "DEVTYPE=bridge\n"}, {"/sys/class/net/br0/type", "1\n"},
                    {"/sys/class/net/br0/speed", "-1\n"}},
         "network", "\"network\":{\"type\":\"Bridge\",\"iface\":\"br0\"}"},
        {"tun", {{"/proc/net/route", kRouteHead + route("tun0", "00000000", 0)}, {"/sys/class/net/tun0/type", "65534\n"}},
         "network", "\"network\":{\"type\":\"VPN\",\"iface\":\"tun0\"}"},
        {"wireguard", {{"/proc/net/route", kRouteHead + route("office", "00000000", 0)},
                       {"/sys/class/net/office/uevent", "DEVTYPE=wireguard\n"}},
         "network", "\"network\":{\"type\":\"VPN\",\"iface\":\"office\"}"},
        {"ppp before vpn by name", {{"/proc/net/route", kRouteHead + route("wg0", "00000000", 0)},
                                    {"/sys/class/net/wg0/type", "512\n"}},
         "network", "\"network\":{\"type\":\"PPP\",\"iface\":\"wg0\"}"},
        {"cellular by name", {{"/proc/net/route", kRouteHead + route("rmnet_data0", "00000000", 0)}},
         "network", "\"network\":{\"type\":\"Cellular\",\"iface\":\"rmnet_data0\"}"},
        {"wi-fi by wireless entry",
         {{"/proc/net/route", kRouteHead + route("wlp2s0", "00000000", 0)}, {"/sys/class/net/wlp2s0/wireless/", ""},
          {"/proc/net/wireless", "Inter-| sta-|   Quality        |   Discarded packets\n face | tus | link level noise |  nwid\n"
                                 "wlp2s0: 0000   54.  -56.  -256        0      0      0\n"}},
         "network", "\"network\":{\"type\":\"Wi-Fi\",\"iface\":\"wlp2s0\",\"signal_dbm\":-56}"},
        {"wi-fi level out of range",
         {{"/proc/net/route", kRouteHead + route("wlan0", "00000000", 0)}, {"/sys/class/net/wlan0/uevent", "DEVTYPE=wlan\n"},
          {"/proc/net/wireless", "wlan0: 0000 54. 0. -256\n"}},
         "network", "\"network\":{\"type\":\"Wi-Fi\",\"iface\":\"wlan0\"}"},
        {"quotes at both ends", {{"/etc/os-release", "PRETTY_NAME = \" \"My OS\"\" \n"}}, "os", "\"os\":\"My OS\""},
        {"quotes trimmed", {{"/etc/os-release", "PRETTY_NAME=\"\"My OS\"\"\n"}}, "os", "\"os\":\"My OS\""},
    };
    for (const MemberCase& c : cases) {
        // A new tree for each case, so that no file of an earlier one is left to be read.
        const Tree tree(c.files);
        EXPECT_EQ(memberOf(tree.json(), c.member), c.expected) << c.name << ": " << tree.json();
    }
}

// The admin status's "system" object of a program run with VS_STATUS_ROOT
// naming a fixture tree: signed in with curl, as a page would.
std::string programSystemObject(const std::string& program, const std::string& fixture) {
    // Starts the program, takes the password from its log, signs in and asks for the status. Each
    // failure comes back as a text in place of the object, so the caller must also check for
    // something that only a real answer contains.
    vs_test::TempDir tmp;
    const std::string port = vs_test::freeLoopbackPort();
    vs_test::ServerRun run;
    // The state directory lies in the temporary one, which keeps the run away from the user's own
    // state. With --http the address below can be plain http.
    run.argv = {program, "--no-mdns", "--http", "--no-logos", "--port", port, "--state-dir", tmp.path() + "/state"};
    run.home = tmp.path();
    // Set for whichever program is run, so that a difference in the answers comes from the program
    // alone.
    run.extraEnv = {"VS_STATUS_ROOT=" + fixture};
    vs_test::ServerProcess server(run);
    if (!server.waitFor("vantrel-sarv: admin page ")) return "not started: " + server.log();
    const std::string log = server.log();
    const size_t line = log.find("vantrel-sarv: admin page ");
    // Searching from the admin page's line on passes over the same word in earlier lines.
    const size_t at = log.find(" password ", line);
    if (at == std::string::npos) return "no password: " + log;
    // " password " is 10 characters long; the password runs from there to the line's end.
    const std::string password = log.substr(at + 10, log.find('\n', at) - at - 10);
    const std::string base = "http://127.0.0.1:" + port;
    const std::string jar = tmp.path() + "/cookies";
    // --data makes this a POST, and the origin is the server's own address, as it would be from
    // the page. The cookie of the answer goes to the jar, from which the next request sends it.
    const test::CurlAnswer signedIn =
        test::curl("-c '" + jar + "' -H 'Content-Type: application/json' -H 'Origin: " + base +
                   "' --data '{\"password\":\"" + password + "\"}' '" + base + "/admin/api/login'");
    if (signedIn.status != 200) return "sign-in answered " + std::to_string(signedIn.status);
    const test::CurlAnswer status = test::curl("-b '" + jar + "' '" + base + "/admin/api/status'");
    server.stop();
    JsonValue root;
    // Parsed only to make sure that the body is whole JSON; the result itself is cut from the
    // text.
    if (!parseJsonObject(status.body, root)) return "not JSON: " + status.body;
    // Runs to the end of the body, so members after the system object are included. substr throws
    // if the key is absent.
    return status.body.substr(status.body.find("\"system\":"));
}

// VS_STATUS_ROOT is a seam of the program's test build alone: the program
// users run describes this machine whatever its environment says.
TEST(SystemStatus, OnlyTheTestBuildOfTheProgramReadsATreeNamedInItsEnvironment) {
    const std::string fixtureProgram = std::string(VS_BUILD_DIR) + "/vantrel-sarv-fixture";
    if (!vs_test::exists(vs_test::serverBinary()) || !vs_test::exists(fixtureProgram) ||
        !vs_test::exists(vs_test::fakeLibusb())) {
        GTEST_SKIP() << "needs vantrel-sarv, vantrel-sarv-fixture and the emulated libusb built";
    }
    // The second line must not reach the host name, which the closing quote in the last check
    // below confirms.
    const Tree tree({{"/etc/hostname", "fixture-host\nsecond line\n"},
                     {"/etc/os-release", "PRETTY_NAME=\"Fixture OS\"\n"}});
    const std::string shipped = programSystemObject(vs_test::serverBinary(), tree.root());
    EXPECT_EQ(shipped.find("fixture-host"), std::string::npos) << shipped;
    EXPECT_EQ(shipped.find("Fixture OS"), std::string::npos) << shipped;
    // A failure text would pass both checks above, since it names neither fixture value; the core
    // count shows that a real description came back.
    EXPECT_NE(shipped.find("\"cores\":"), std::string::npos) << shipped;
    const std::string fixture = programSystemObject(fixtureProgram, tree.root());
    EXPECT_NE(fixture.find("\"os\":\"Fixture OS\""), std::string::npos) << fixture;
    EXPECT_NE(fixture.find("\"host\":\"fixture-host\""), std::string::npos) << fixture;
}

TEST(SystemStatus, WiFiLinkSpeedComesFromTheBitRateAfterTheSignal) {
    const Tree tree({{"/proc/net/route", kRouteHead + route("wlan0", "00000000", 0)},
                     {"/sys/class/net/wlan0/uevent", "DEVTYPE=wlan\n"},
                     {"/proc/net/wireless", "wlan0: 0000 54. -61.4 -256\n"}});
    // The rate is given in bits per second and shown in millions, rounded: 866.7e6 gives 867. The
    // function answers for wlan0 alone, so the test also shows that the route's interface is the
    // one asked about. The signal of -61.4 rounds to -61.
    SystemSources s = tree.sources();
    s.wifiBitRate = [](const std::string& iface) { return iface == "wlan0" ? 866.7e6 : 0.0; };
    EXPECT_EQ(memberOf(systemStatusJson(s, 0), "network"),
              "\"network\":{\"type\":\"Wi-Fi\",\"iface\":\"wlan0\",\"signal_dbm\":-61,\"link_mbps\":867}");
}

// The machine's own figures, as free, uptime and nproc read them.
std::string run(const std::string& command) {
    // If no pipe opens, the result is an empty text, which the caller's comparison then reports.
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    size_t n;
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pipe != nullptr) pclose(pipe);
    return out;
}

TEST(SystemStatus, ThisMachineAgreesWithFreeUptimeAndNproc) {
    // The uptime is read on both sides of the call, so the reported figure must lie between the
    // two readings however long the call takes.
    const std::string upBefore = vs_test::readText("/proc/uptime");
    // Without sources given, the description is that of this machine.
    const std::string json = systemStatusJson(1.0);
    const std::string upAfter = vs_test::readText("/proc/uptime");
    // The script gets the document and both uptime readings as arguments and prints ok only after
    // every assertion has held. Members the machine lacks may be absent, but those present must
    // keep their order. Memory may differ by 1 MB because the document rounds, and the earlier
    // uptime is cut to whole seconds as the reported one is. The script stands in single quotes
    // for the shell, so it must contain none itself.
    const std::string check = run(
        "python3 -c '\n"
        "import json, sys, subprocess, os\n"
        "o = json.loads(sys.argv[1])\n"
        "order = [\"os\",\"kernel\",\"host\",\"cpu\",\"cores\",\"mem_total_mb\",\"mem_avail_mb\",\"uptime_s\",\"load\","
        "\"cpu_temp_c\",\"battery\",\"network\",\"server_s\"]\n"
        "keys = list(o)\n"
        "assert keys == [k for k in order if k in keys], keys\n"
        "assert o[\"cores\"] == int(subprocess.check_output([\"nproc\", \"--all\"])) or o[\"cores\"] == os.cpu_count()\n"
        "free = subprocess.check_output([\"free\", \"-k\"]).decode().split(\"\\n\")[1].split()\n"
        "assert abs(o[\"mem_total_mb\"] - int(free[1]) / 1024) <= 1, (o, free)\n"
        "before, after = (float(t.split()[0]) for t in sys.argv[2:4])\n"
        "assert int(before) <= o[\"uptime_s\"] <= after, (o, before, after)\n"
        "assert o[\"kernel\"] == os.uname().release\n"
        "assert len(o[\"load\"]) == 3 and o[\"server_s\"] == 1\n"
        "print(\"ok\")' '" + json + "' '" + upBefore + "' '" + upAfter + "' 2>&1");
    // Python's error output is joined to the result, so a failed assertion shows up here with its
    // values.
    EXPECT_EQ(check, "ok\n") << json;
}

}  // namespace
}  // namespace sarv
