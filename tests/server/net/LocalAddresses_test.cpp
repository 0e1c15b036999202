// This host's addresses, its LAN addresses and listening URLs, read in a
// network namespace of the test's own making: a Docker-like bridge, a veth
// pair, link-local IPv4 and deprecated, tentative and nodad IPv6 addresses.
// The namespace lives in a child process and ends with it. Interfaces are
// veth pairs: every kernel has them.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "server/net/LocalAddresses.h"
#include "server/startup/PageLinks.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

constexpr int kNoNamespace = 77;

constexpr const char* kSetUp =
    "set -e\n"
    "ip link set lo up\n"
    "ip link add docker0 type veth peer name docker0p\n"
    "ip link set docker0p up\nip link set docker0 up\nip addr add 172.17.0.1/16 dev docker0\n"
    "ip link add veth0 type veth peer name veth1\n"
    "echo 200 > /proc/sys/net/ipv6/conf/veth0/dad_transmits\n"
    "ip link set veth1 up\nip link set veth0 up\nip addr add 10.200.0.1/24 dev veth0\n"
    "ip -6 addr add 2001:db8:1::1/64 dev veth0\n"  // tentative for 200 s
    "ip link add eth0 type veth peer name eth0p\n"
    "ip link set eth0p up\nip link set eth0 up\n"
    "ip addr add 192.168.7.10/24 dev eth0\nip addr add 192.168.7.9/24 dev eth0\n"
    "ip addr add 169.254.3.4/16 dev eth0\n"
    "ip -6 addr add 2001:db8::10/64 dev eth0 nodad\n"
    "ip -6 addr add 2001:db8::dead/64 dev eth0 nodad preferred_lft 0\n"  // deprecated
    "ip link add down0 type veth peer name down0p\nip addr add 10.9.9.9/24 dev down0\n";

std::string describe(const std::vector<LocalAddress>& list) {
    std::string out;
    for (const LocalAddress& a : list) {
        out += a.ifname + " " + a.text + " " + std::to_string(a.ifindex) + " " + std::to_string(a.family) + "\n";
    }
    return out;
}

// Runs fn in a fresh network namespace set up as kSetUp says; its text comes
// back through a pipe. Empty with *skipped when no namespace can be made here.
std::string inNamespace(const std::function<std::string()>& fn, bool* skipped) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
        if (std::system(("sh -c '" + std::string(kSetUp) + "' >/dev/null 2>&1").c_str()) != 0) ::_exit(kNoNamespace);
        const std::string text = fn();
        const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    *skipped = WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace;
    EXPECT_TRUE(*skipped || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    return text;
}

struct Line {
    std::string name, text;
    unsigned index = 0;
    int family = 0;
};

std::vector<Line> linesOf(const std::string& text) {
    std::vector<Line> lines;
    std::istringstream in(text);
    Line l;
    while (in >> l.name >> l.text >> l.index >> l.family) lines.push_back(l);
    return lines;
}

std::vector<std::string> namesAndTexts(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const Line& l : lines) out.push_back(l.name + " " + l.text);
    return out;
}

TEST(LocalAddresses, LeaveOutWhatOtherHostsCannotReach) {
    bool skipped = false;
    const std::string text = inNamespace([] { return describe(collectLocalAddresses()); }, &skipped);
    if (skipped) GTEST_SKIP() << "needs a network namespace (root, iproute2)";
    const std::vector<Line> lines = linesOf(text);
    std::vector<std::string> got = namesAndTexts(lines);
    std::sort(got.begin(), got.end());
    // Every IPv4 address of an up interface but loopback, 169.254 included;
    // IPv6 neither deprecated (::dead) nor tentative (veth0) nor link-local.
    const std::vector<std::string> expected = {"docker0 172.17.0.1", "eth0 169.254.3.4", "eth0 192.168.7.10",
                                               "eth0 192.168.7.9",   "eth0 2001:db8::10", "veth0 10.200.0.1"};
    EXPECT_EQ(got, expected) << text;
    // By interface index, then IPv4 before IPv6, then text (".10" before ".9").
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const Line& a = lines[i - 1];
        const Line& b = lines[i];
        EXPECT_TRUE(a.index < b.index || (a.index == b.index && (a.family < b.family ||
                                                                 (a.family == b.family && a.text <= b.text))))
            << text;
    }
}

TEST(LocalAddresses, TheKernelTableDecidesForIpv6WhenItCanBeRead) {
    bool skipped = false;
    const std::string text = inNamespace(
        [] {
            vs_test::TempDir dir;
            const std::string table = dir.path() + "/if_inet6";
            vs_test::writeText(table,
                               "20010db8000000000000000000000001 05 40 00 80     eth0\n"  // permanent: kept
                               "20010db8000000000000000000000002 05 40 00 01     eth0\n"  // temporary
                               "20010db8000000000000000000000003 05 40 00 08     eth0\n"  // DAD failed
                               "20010db8000000000000000000000004 05 40 00 20     eth0\n"  // deprecated
                               "20010db8000000000000000000000005 05 40 00 40     eth0\n"  // tentative
                               "20010db8000000000000000000000006 05 40 00 02     eth0\n"  // nodad: kept
                               "fe800000000000000000000000000001 05 40 20 80     eth0\n"  // link scope
                               "00000000000000000000000000000001 01 80 10 80       lo\n"  // loopback
                               "20010db8000000000000000000000009 09 40 00 80   down0\n"   // interface down
                               "20010db8000000000000000000000007 05 40 00 80   nosuch\n");
            std::string out = describe(collectLocalAddresses(table));
            out += "--\n" + describe(collectLocalAddresses(dir.path() + "/none"));
            return out;
        },
        &skipped);
    if (skipped) GTEST_SKIP() << "needs a network namespace (root, iproute2)";
    const std::size_t split = text.find("--\n");
    ASSERT_NE(split, std::string::npos);
    std::vector<std::string> fromTable;
    for (const Line& l : linesOf(text.substr(0, split))) {
        if (l.family == AF_INET6) fromTable.push_back(l.name + " " + l.text + " " + std::to_string(l.index));
    }
    EXPECT_EQ(fromTable, (std::vector<std::string>{"eth0 2001:db8::1 5", "eth0 2001:db8::6 5"}));
    // Without the table the interface list's IPv6 addresses count, filtered
    // for link-local and multicast only.
    std::vector<std::string> fromList;
    for (const Line& l : linesOf(text.substr(split + 3))) {
        if (l.family == AF_INET6) fromList.push_back(l.name + " " + l.text);
    }
    std::sort(fromList.begin(), fromList.end());
    EXPECT_EQ(fromList,
              (std::vector<std::string>{"eth0 2001:db8::10", "eth0 2001:db8::dead", "veth0 2001:db8:1::1"}));
}

TEST(LocalAddresses, LanAddressesAndListeningUrlsOfTheNamespace) {
    bool skipped = false;
    const std::string text = inNamespace(
        [] {
            std::string out;
            for (const std::string& a : lanAddresses()) out += a + " ";
            out += "\n" + listeningUrls("0.0.0.0", "8073", "https", "", interfaceAddresses()) + "\n";
            return out;
        },
        &skipped);
    if (skipped) GTEST_SKIP() << "needs a network namespace (root, iproute2)";
    const std::size_t split = text.find('\n');
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(text.substr(0, split), "192.168.7.10 192.168.7.9 ");
    // Every IPv4 address of an up and running interface, loopback, bridges and
    // link-local ones included, in the order the kernel lists them.
    std::istringstream in(text.substr(split + 1));
    std::vector<std::string> urls;
    for (std::string url; in >> url;) urls.push_back(url);
    ASSERT_FALSE(urls.empty());
    EXPECT_EQ(urls.front(), "https://127.0.0.1:8073/");
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"https://10.200.0.1:8073/", "https://127.0.0.1:8073/",
                                              "https://169.254.3.4:8073/", "https://172.17.0.1:8073/",
                                              "https://192.168.7.10:8073/", "https://192.168.7.9:8073/"}));
}

}  // namespace
}  // namespace sarv
