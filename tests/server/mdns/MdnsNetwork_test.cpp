// The publisher on a real (namespaced) network: the server side runs in
// namespace A, the clients of a page's host in namespace B: python3-zeroconf,
// dig, and Avahi's own tools through a daemon of their own. The server's
// system bus is always one the test chose, never the machine's.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/mdns/NetnsRig.h"

namespace sarv {
namespace {

using namespace mdns_test;

// The publisher runs as a separate program so that it can be placed in namespace A, given its own
// environment and stopped by a signal. The tests follow it through its log and its "harness:"
// lines.
const std::string kHarness = std::string(VS_BUILD_DIR) + "/tests/mdns-harness";
const std::string kPython = "/usr/bin/python3";  // Debian's, with python3-zeroconf
// The space and the parentheses matter: zeroconf gives them back as they are, dig prints \032\(
// and \), and avahi-browse prints \032\040 and \041. Each test below expects the spelling of its
// own tool, so a new label means changing all three.
const std::string kInstance = "Vantrel (box-a)";
// For runs under ThreadSanitizer: a lock-order report from inside libdbus.
const std::string kTsanOptions = "TSAN_OPTIONS=suppressions=" + std::string(VS_SOURCE_DIR) +
                                 "/tests/server/mdns/libdbus.tsan-suppressions";

// Browses _https._tcp.local. and prints one line per service added (with
// what it resolves to) and removed. The handler runs on zeroconf's thread,
// so each line is one write: print() writes the text and its newline apart,
// and an "added" line once landed between the main thread's "browsing" and
// its newline.
const char* kBrowser = R"(
import sys, threading
from zeroconf import Zeroconf, ServiceBrowser, ServiceStateChange, IPVersion
def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()
def changed(zeroconf, service_type, name, state_change):
    if state_change is ServiceStateChange.Added:
        info = zeroconf.get_service_info(service_type, name, timeout=5000)
        if info is None:
            say("unresolved " + name)
            return
        txt = ",".join(k.decode() + "=" + (v or b"").decode() for k, v in info.properties.items())
        addresses = ",".join(sorted(info.parsed_addresses()))
        say("added %s|%d|%s|%s|%s" % (name, info.port, info.server, txt, addresses))
    elif state_change is ServiceStateChange.Removed:
        say("removed %s" % name)
zc = Zeroconf(ip_version=IPVersion.All)
browser = ServiceBrowser(zc, "_https._tcp.local.", handlers=[changed])
say("browsing")
threading.Event().wait()
)";

// An empty field in the middle is kept, but one after the last separator is dropped, and an empty
// string gives no fields. So a browser line that ends in "|" because there were no addresses
// splits into 4 parts, not 5.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) out.push_back(part);
    return out;
}

// The records of one section of dig's output, each as its fields.
std::vector<std::vector<std::string>> digSection(const std::string& output, const std::string& section) {
    std::vector<std::vector<std::string>> records;
    // dig leaves out the heading of a section that has no records, so an absent section and an
    // empty one both come back as an empty list. Tests that need a record must check the size
    // before indexing.
    const std::size_t at = output.find(";; " + section + " SECTION:\n");
    if (at == std::string::npos) return records;
    std::istringstream in(output.substr(output.find('\n', at) + 1));
    // dig ends a section with a blank line, which keeps the records of the next section out of
    // this one.
    for (std::string line; std::getline(in, line) && !line.empty();) {
        std::istringstream fields(line);
        std::vector<std::string> record;
        // Splitting at white space gives name, TTL, class, type and then the data: an A record has
        // its type at index 3 and its address at index 4. A space inside a label is printed as
        // \032, so a PTR target stays one field.
        for (std::string f; fields >> f;) record.push_back(f);
        records.push_back(record);
    }
    return records;
}

// A test starts publishers with startServer() and looks at them from B with inB() or a child of
// its own. TearDown() then stops each publisher and judges its exit, so a test body need not do
// so.
class MdnsNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& tool :
             {std::string("/usr/bin/dbus-daemon"), std::string("/usr/sbin/avahi-daemon"),
              std::string("/usr/bin/avahi-resolve"), std::string("/usr/bin/dig"), kPython}) {
            if (!hasProgram(tool)) GTEST_SKIP() << tool << " is missing: run make deps";
        }
        // setUp() gives the reason as text when the two hosts cannot be made, and the test is then
        // skipped, not failed. TearDown() still runs after a skip, with no servers to stop.
        const std::string why = hosts.setUp();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    // Every publisher stops cleanly: exit code 0 (a sanitizer's report
    // changes it) and no sanitizer's words in its log.
    void TearDown() override {
        for (const auto& server : servers_) {
            // A test may already have sent SIGTERM, as the withdrawal test does, and the signal is
            // sent here again regardless. wait() comes before the search of the log because a
            // sanitizer can report as late as at exit.
            server->signal(SIGTERM);
            EXPECT_EQ(server->wait(), 0) << server->output();
            EXPECT_EQ(server->output().find("Sanitizer"), std::string::npos) << server->output();
        }
    }

    // The publisher in A, on the given system bus; the fixture keeps it.
    Child* startServer(const std::string& busAddress) {
        // The returned pointer belongs to servers_ and must not be deleted. Since the vector holds
        // unique_ptrs, starting a second server moves the pointers but not the Child objects, so
        // earlier results stay valid.
        servers_.push_back(
            std::make_unique<Child>(Child::Options{{kHarness, "vantrel", "_https._tcp", kInstance, "8073"},
                                                   {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress, kTsanOptions},
                                                   hosts.a.pid(),
                                                   false}));
        return servers_.back().get();
    }
    // No test puts a socket at this path, so connecting to the bus fails and the publisher falls
    // back to its built-in responder. Tests that want Avahi pass a daemon's bus address instead.
    std::string noBus() const { return "unix:path=" + hosts.dir.path() + "/no-bus"; }

    // Only the output comes back, not whether the program succeeded. A tool that fails therefore
    // shows up as text the caller does not find, which is why the callers print the output with
    // their checks.
    std::string inB(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        std::string out;
        runIn(hosts.b, argv, &out, env);
        return out;
    }

    TwoHosts hosts;
    // Members are destroyed in reverse order, so the servers go before the hosts whose namespace
    // they run in. Keep this below hosts.
    std::vector<std::unique_ptr<Child>> servers_;
};

TEST_F(MdnsNetwork, BuiltInResponderFoundByZeroconfAndWithdrawnAtStop) {
    Child* server = startServer(noBus());
    ASSERT_TRUE(server->waitFor(
        "vantrel-sarv: mDNS: no Avahi daemon; the built-in responder publishes vantrel.local"))
        << server->output();
    ASSERT_TRUE(server->waitFor("vantrel-sarv: mDNS (built-in): vantrel.local, service \"" + kInstance +
                                "\" _https._tcp port 8073"))
        << server->output();
    ASSERT_TRUE(server->waitFor("harness: name 'vantrel.local'")) << server->output();

    // The browser starts once the name is in use, so it has to find the service by asking, not by
    // happening to hear the first announcements.
    Child browser({{kPython, "-c", kBrowser}, {}, hosts.b.pid(), false});
    ASSERT_TRUE(browser.waitFor("added ")) << browser.output();
    // substr(6) drops "added ", and the rest is name, port, server, TXT and addresses, separated
    // by "|". The script sorts the addresses as text, which is why the IPv4 one is expected first.
    const std::vector<std::string> found = split(browser.lastLine().substr(6), '|');
    ASSERT_EQ(found.size(), 5u) << browser.lastLine();
    EXPECT_EQ(found[0], kInstance + "._https._tcp.local.");
    EXPECT_EQ(found[1], "8073");
    EXPECT_EQ(found[2], "vantrel.local.");
    EXPECT_EQ(found[3], "path=/");
    EXPECT_EQ(found[4], std::string(kAddressA) + "," + kAddress6A);

    // The browser is still running when the server stops, so its "removed" line shows that the
    // withdrawal reached B over the network. Killing the browser first would leave nothing to
    // observe.
    server->signal(SIGTERM);
    ASSERT_TRUE(server->waitFor("harness: stopped")) << server->output();
    EXPECT_TRUE(browser.waitFor("removed " + kInstance + "._https._tcp.local.")) << browser.output();
}

// dig asks from an ordinary port, not 5353, which makes it a one-shot client that knows nothing of
// multicast DNS. Such a client needs a plain DNS reply: its own query ID, short TTLs and no
// cache-flush bit in the class.
TEST_F(MdnsNetwork, BuiltInResponderAnswersLegacyUnicastQueries) {
    Child* server = startServer(noBus());
    ASSERT_TRUE(server->waitFor("harness: name 'vantrel.local'")) << server->output();
    auto dig = [&](const std::string& name, const std::string& type) {
        return inB({"dig", "+norec", "+qr", "+time=2", "+tries=3", "-p", "5353", std::string("@") + kAddressA,
                    name, type});
    };

    const std::string a = dig("vantrel.local", "A");
    // The query's ID and the reply's are one (dig prints both with +qr).
    std::vector<std::string> ids;
    // ", id: " is 6 characters long, and the ID runs from there to the end of the line. The query
    // is printed first and the reply second, so a single exchange gives exactly two IDs.
    for (std::size_t at = a.find(", id: "); at != std::string::npos; at = a.find(", id: ", at + 1)) {
        ids.push_back(a.substr(at + 6, a.find('\n', at) - at - 6));
    }
    ASSERT_EQ(ids.size(), 2u) << a;
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_NE(a.find("flags: qr aa; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 1"), std::string::npos)
        << a;
    // 32769 is 0x8001: class IN (1) with the cache-flush bit (32768) set. dig has no name for that
    // value and would print it as CLASS32769, so finding the text means the bit was sent to a
    // client that cannot read it.
    EXPECT_EQ(a.find("CLASS32769"), std::string::npos) << a;
    const auto answers = digSection(a, "ANSWER");
    ASSERT_EQ(answers.size(), 1u) << a;
    EXPECT_EQ(answers[0][0], "vantrel.local.");
    // Multicast DNS caps the TTL at 10 s in replies to such clients, since they will not hear
    // later changes or goodbyes.
    EXPECT_LE(std::stoi(answers[0][1]), 10);
    EXPECT_EQ(answers[0][2], "IN");
    EXPECT_EQ(answers[0][3], "A");
    EXPECT_EQ(answers[0][4], kAddressA);
    const auto additional = digSection(a, "ADDITIONAL");
    ASSERT_EQ(additional.size(), 1u) << a;
    EXPECT_EQ(additional[0][3], "AAAA");
    EXPECT_EQ(additional[0][4], kAddress6A);

    const std::string ptr = dig("_https._tcp.local", "PTR");
    const auto ptrAnswers = digSection(ptr, "ANSWER");
    ASSERT_EQ(ptrAnswers.size(), 1u) << ptr;
    EXPECT_EQ(ptrAnswers[0][4], "Vantrel\\032\\(box-a\\)._https._tcp.local.");
    std::vector<std::string> types;
    for (const auto& r : digSection(ptr, "ADDITIONAL")) types.push_back(r[3]);
    // The comparison includes the order, so a responder that adds the same four records in another
    // sequence fails here.
    EXPECT_EQ(types, (std::vector<std::string>{"A", "AAAA", "SRV", "TXT"})) << ptr;
    EXPECT_EQ(ptr.find("CLASS32769"), std::string::npos) << ptr;

    const std::string services = dig("_services._dns-sd._udp.local", "PTR");
    const auto serviceAnswers = digSection(services, "ANSWER");
    ASSERT_EQ(serviceAnswers.size(), 1u) << services;
    EXPECT_EQ(serviceAnswers[0][3], "PTR");
    EXPECT_EQ(serviceAnswers[0][4], "_https._tcp.local.");
    EXPECT_TRUE(digSection(services, "ADDITIONAL").empty()) << services;
}

TEST_F(MdnsNetwork, BuiltInResponderSeenThroughAvahiInB) {
    AvahiDaemon avahi;
    ASSERT_TRUE(avahi.start(hosts.b, hosts.dir.path(), "peer-b", "vb"))
        << (avahi.daemon ? avahi.daemon->output() : "");
    Child* server = startServer(noBus());
    ASSERT_TRUE(server->waitFor("harness: name 'vantrel.local'")) << server->output();

    // The tools speak to a daemon over D-Bus, so avahi.bus.env() is what directs them to the
    // daemon in B. Without it they would look for the default system bus.
    const std::string resolved = inB({"avahi-resolve", "-4", "-n", "vantrel.local"}, {avahi.bus.env()});
    EXPECT_NE(resolved.find(std::string("vantrel.local\t") + kAddressA), std::string::npos) << resolved;
    // -r resolves each service, -t ends the run once the list is out, -p prints fields separated
    // by ";" and -k keeps "_https._tcp" from being replaced by a descriptive name. The expected
    // line depends on all four.
    const std::string browsed = inB({"avahi-browse", "-rtpk", "_https._tcp"}, {avahi.bus.env()});
    EXPECT_NE(browsed.find("=;vb;IPv4;Vantrel\\032\\040box-a\\041;_https._tcp;local;vantrel.local;" +
                           std::string(kAddressA) + ";8073;\"path=/\""),
              std::string::npos)
        << browsed;
}

TEST_F(MdnsNetwork, BuiltInResponderTakesTheNextNameWhenItsOwnIsTaken) {
    AvahiDaemon avahi;
    ASSERT_TRUE(avahi.start(hosts.b, hosts.dir.path(), "peer-b", "vb"))
        << (avahi.daemon ? avahi.daemon->output() : "");
    Child holder(
        {{"avahi-publish", "-a", "-R", "vantrel.local", kAddressB}, {avahi.bus.env()}, hosts.b.pid(), false});
    // The name must be held before the server starts to probe. Otherwise both would claim it at
    // about the same time and either could win.
    ASSERT_TRUE(holder.waitFor("Established")) << holder.output();

    Child* server = startServer(noBus());
    ASSERT_TRUE(
        server->waitFor("vantrel-sarv: mDNS: vantrel.local is taken on the network, trying vantrel-2.local"))
        << server->output();
    ASSERT_TRUE(server->waitFor("vantrel-sarv: mDNS (built-in): vantrel-2.local, service"))
        << server->output();
    // SIGUSR1 asks the harness for the name in use now, so this checks the publisher's state and
    // not just the log line it wrote.
    server->signal(SIGUSR1);
    ASSERT_TRUE(server->waitFor("harness: name 'vantrel-2.local'")) << server->output();
    const std::string resolved = inB({"avahi-resolve", "-4", "-n", "vantrel-2.local"}, {avahi.bus.env()});
    EXPECT_NE(resolved.find(std::string("vantrel-2.local\t") + kAddressA), std::string::npos) << resolved;
}

// The server itself: the name it ends up with is the one it links to and the
// one its certificate is made for.
TEST_F(MdnsNetwork, ServerLinksToTheNameInUse) {
    const std::string server = std::string(VS_BUILD_DIR) + "/vantrel-sarv";
    const std::string fakeLibusb = std::string(VS_BUILD_DIR) + "/fake-libusb/libusb-1.0.so.0";
    // The server has to be executable, but the library is only loaded into it, so being readable
    // is enough.
    if (!hasProgram(server) || ::access(fakeLibusb.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "needs vantrel-sarv and the emulated libusb built";
    }
    AvahiDaemon avahi;
    ASSERT_TRUE(avahi.start(hosts.b, hosts.dir.path(), "peer-b", "vb"))
        << (avahi.daemon ? avahi.daemon->output() : "");
    Child holder(
        {{"avahi-publish", "-a", "-R", "vantrel.local", kAddressB}, {avahi.bus.env()}, hosts.b.pid(), false});
    ASSERT_TRUE(holder.waitFor("Established")) << holder.output();

    const std::string state = hosts.dir.path() + "/state";
    // The preloaded library comes ahead of the AddressSanitizer runtime, which would refuse to
    // start without verify_asan_link_order=0. HOME and the state directory both lie in the test's
    // own directory, so nothing is read from or written to the user's.
    Child run({{server, "--state-dir", state, "--port", "8073"},
               {"DBUS_SYSTEM_BUS_ADDRESS=" + noBus(), "LD_PRELOAD=" + fakeLibusb,
                "VS_FAKE_USB=", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1",
                "HOME=" + hosts.dir.path(), kTsanOptions},
               hosts.a.pid(),
               false});
    ASSERT_TRUE(
        run.waitFor("vantrel-sarv: mDNS: vantrel.local is taken on the network, trying vantrel-2.local"))
        << run.output();
    ASSERT_TRUE(run.waitFor("vantrel-sarv: on this network: https://vantrel-2.local:8073/")) << run.output();
    std::string certificate;
    // The certificate is read after the link has been logged. The ", " in the expected text marks
    // the end of the name, so a longer name that merely begins with vantrel-2.local does not
    // match.
    runIn(hosts.a, {"openssl", "x509", "-noout", "-ext", "subjectAltName", "-in", state + "/cert.pem"},
          &certificate);
    EXPECT_NE(certificate.find("DNS:vantrel-2.local, "), std::string::npos) << certificate;
    // This child is not in servers_, so TearDown() does not know it. The test has to stop it and
    // check its exit code itself.
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << run.output();
}

TEST_F(MdnsNetwork, AvahiPublishesRenamesOnCollisionAndReportsItsEnd) {
    AvahiDaemon avahiB;
    ASSERT_TRUE(avahiB.start(hosts.b, hosts.dir.path(), "peer-b", "vb"))
        << (avahiB.daemon ? avahiB.daemon->output() : "");
    Child holder({{"avahi-publish", "-a", "-R", "vantrel.local", kAddressB},
                  {avahiB.bus.env()},
                  hosts.b.pid(),
                  false});
    ASSERT_TRUE(holder.waitFor("Established")) << holder.output();
    AvahiDaemon avahiA;
    ASSERT_TRUE(avahiA.start(hosts.a, hosts.dir.path(), "peer-a", "va"))
        << (avahiA.daemon ? avahiA.daemon->output() : "");

    // This bus belongs to the daemon in A, so the publisher goes through Avahi. The holder's claim
    // lives on the daemon in B, and the collision is therefore found across the network.
    Child* server = startServer(avahiA.bus.address);
    ASSERT_TRUE(
        server->waitFor("vantrel-sarv: mDNS: vantrel.local is taken on the network, trying vantrel-2.local"))
        << server->output();
    ASSERT_TRUE(server->waitFor("vantrel-sarv: mDNS: vantrel-2.local, service \"" + kInstance +
                                "\" _https._tcp port 8073"))
        << server->output();
    server->signal(SIGUSR1);
    ASSERT_TRUE(server->waitFor("harness: name 'vantrel-2.local'")) << server->output();
    // Both texts belong to the fallback seen in the other tests. Their absence shows that the
    // rename happened through Avahi and not by switching to the built-in responder.
    EXPECT_EQ(server->output().find("built-in"), std::string::npos) << server->output();
    EXPECT_EQ(server->output().find("no Avahi daemon"), std::string::npos) << server->output();

    const std::string dig = inB({"dig", "+norec", "+time=2", "+tries=3", "-p", "5353",
                                 std::string("@") + kAddressA, "vantrel-2.local", "A"});
    const auto answers = digSection(dig, "ANSWER");
    ASSERT_EQ(answers.size(), 1u) << dig;
    EXPECT_EQ(answers[0][4], kAddressA);

    // Only the daemon in A ends; the publisher keeps running and has to notice by itself. The wait
    // matches the end of the log line and the next check its start, leaving Avahi's own reason
    // between them open.
    avahiA.daemon->signal(SIGTERM);
    ASSERT_TRUE(server->waitFor("; vantrel-2.local is no longer published")) << server->output();
    EXPECT_NE(server->lastLine().find("vantrel-sarv: mDNS: Avahi: "), std::string::npos)
        << server->lastLine();
    // After the loss the name is empty: the publisher no longer reports a name that nobody answers
    // for, and does not go back to vantrel.local either.
    server->signal(SIGUSR1);
    EXPECT_TRUE(server->waitFor("harness: name ''")) << server->output();
}

}  // namespace
}  // namespace sarv
