// The kept self-signed certificate: its profile as the openssl tool reads
// it, when it is reused and when it is made anew, and its fingerprint.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "server/startup/Certificate.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

using vs_test::readText;
using Names = std::vector<std::string>;

struct Command {
    std::string out;
    int code = -1;
};

Command run(const std::string& command) {
    Command c;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return c;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) c.out.append(buf.data(), n);
    const int status = ::pclose(pipe);
    c.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

bool haveOpenssl() { return run("openssl version").code == 0; }

class KeptCertificate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveOpenssl()) GTEST_SKIP() << "needs the openssl tool (make deps)";
    }

    // Ensures the pair for names and addresses; returns made.
    bool ensure(const Names& dns, const Names& addresses) {
        bool made = false;
        std::string error;
        EXPECT_TRUE(ensureCertificate(dir.path(), dns, addresses, certPath, keyPath, made, error)) << error;
        return made;
    }
    std::string text() { return run("openssl x509 -noout -text -in " + certPath).out; }
    std::string cert() const { return readText(certPath); }
    std::string key() const { return readText(keyPath); }

    vs_test::TempDir dir;
    std::string certPath, keyPath;
};

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 0xFFFFu;
}

TEST_F(KeptCertificate, IsMadeWithTheServerProfile) {
    const mode_t old = ::umask(0);
    ASSERT_TRUE(ensure({"vantrel.local", "host1", "localhost"}, {"127.0.0.1", "::1", "192.0.2.7", "not-an-ip"}));
    ::umask(old);
    EXPECT_EQ(certPath, dir.path() + "/cert.pem");
    EXPECT_EQ(keyPath, dir.path() + "/key.pem");
    EXPECT_EQ(modeOf(certPath), 0644u);
    EXPECT_EQ(modeOf(keyPath), 0600u);
    EXPECT_EQ(key().rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);

    const std::string t = text();
    for (const char* part : {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256", "ASN1 OID: prime256v1",
                             "Subject: O = Vantrel, CN = vantrel.local", "Issuer: O = Vantrel, CN = vantrel.local",
                             "DNS:vantrel.local, DNS:host1, DNS:localhost, IP Address:127.0.0.1, "
                             "IP Address:0:0:0:0:0:0:0:1, IP Address:192.0.2.7\n",
                             "X509v3 Basic Constraints: critical\n                CA:FALSE",
                             "X509v3 Key Usage: critical\n                Digital Signature\n",
                             "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n",
                             "X509v3 Subject Key Identifier"}) {
        EXPECT_NE(t.find(part), std::string::npos) << part << "\n" << t;
    }
    EXPECT_EQ(t.find("Subject Alternative Name: critical"), std::string::npos);

    // A positive serial of at most 16 bytes.
    const std::string serial = run("openssl x509 -noout -serial -in " + certPath).out;
    ASSERT_EQ(serial.rfind("serial=", 0), 0u);
    const std::string hex = serial.substr(7, serial.size() - 8);
    EXPECT_LE(hex.size(), 32u);
    EXPECT_TRUE(hex.size() < 32 || std::stoi(hex.substr(0, 1), nullptr, 16) < 8) << hex;

    // From a day before it was made to 3650 days after.
    const std::string dates = run("openssl x509 -noout -dates -in " + certPath).out;
    struct tm from {}, to {};
    const auto start = dates.find("notBefore="), end = dates.find("notAfter=");
    ASSERT_NE(strptime(dates.c_str() + start + 10, "%b %d %H:%M:%S %Y", &from), nullptr);
    ASSERT_NE(strptime(dates.c_str() + end + 9, "%b %d %H:%M:%S %Y", &to), nullptr);
    EXPECT_EQ(timegm(&to) - timegm(&from), 3651L * 86400);
    EXPECT_LE(std::labs(timegm(&from) + 86400 - std::time(nullptr)), 60L);
}

TEST_F(KeptCertificate, IsReusedWhileItCoversEveryNameAndAddress) {
    ASSERT_TRUE(ensure({"vantrel.local", "localhost"}, {"127.0.0.1", "::1", "fd00::2", "192.0.2.9"}));
    const std::string firstCert = cert(), firstKey = key();
    struct Case {
        const char* what;
        Names dns, addresses;
    };
    const Case cases[] = {
        {"the same", {"vantrel.local", "localhost"}, {"127.0.0.1", "::1", "fd00::2", "192.0.2.9"}},
        {"letter case", {"Vantrel.LOCAL"}, {}},
        {"IPv6 written out", {}, {"0:0:0:0:0:0:0:1", "FD00:0000::0002"}},
        {"an address that disappeared", {"localhost"}, {"127.0.0.1"}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ensure(c.dns, c.addresses)) << c.what;
        EXPECT_EQ(cert(), firstCert) << c.what;
        EXPECT_EQ(key(), firstKey) << c.what;
    }
}

TEST_F(KeptCertificate, IsMadeAnewWhenThePairNoLongerServes) {
    const Names dns = {"vantrel.local", "localhost"}, addresses = {"127.0.0.1", "::1"};
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> change;
        Names moreDns, moreAddresses;
    };
    const Case cases[] = {
        {"a new interface address", [](const std::string&) {}, {}, {"198.51.100.4"}},
        {"a new host name", [](const std::string&) {}, {"newhost"}, {}},
        {"another key",
         [](const std::string& d) {
             run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/key.pem");
         },
         {}, {}},
        {"a damaged certificate", [](const std::string& d) { vs_test::writeText(d + "/cert.pem", "junk"); }, {}, {}},
        {"no key", [](const std::string& d) { ::unlink((d + "/key.pem").c_str()); }, {}, {}},
        // Never waited on: a FIFO is no certificate.
        {"a FIFO at cert.pem",
         [](const std::string& d) {
             ::unlink((d + "/cert.pem").c_str());
             ASSERT_EQ(::mkfifo((d + "/cert.pem").c_str(), 0644), 0);
         },
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ensure(dns, addresses);
        const std::string before = cert();
        c.change(dir.path());
        Names d = dns, a = addresses;
        d.insert(d.end(), c.moreDns.begin(), c.moreDns.end());
        a.insert(a.end(), c.moreAddresses.begin(), c.moreAddresses.end());
        EXPECT_TRUE(ensure(d, a));
        EXPECT_NE(cert(), before);
        EXPECT_FALSE(ensure(d, a));  // and the new pair is kept
        EXPECT_EQ(run("openssl x509 -noout -in " + certPath + " -checkhost localhost").code, 0);
    }
}

TEST_F(KeptCertificate, IsReplacedWithFewerThan30DaysLeft) {
    for (const int days : {29, 31}) {
        SCOPED_TRACE(days);
        const Command made = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                                 dir.path() + "/key.pem -out " + dir.path() + "/cert.pem -days " +
                                 std::to_string(days) +
                                 " -subj /CN=x -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
        ASSERT_EQ(made.code, 0);
        const std::string before = readText(dir.path() + "/cert.pem");
        const bool renewed = ensure({"localhost"}, {"127.0.0.1"});
        EXPECT_EQ(renewed, days == 29);
        EXPECT_EQ(cert() == before, days == 31);
    }
}

TEST_F(KeptCertificate, NamesBecomeOneEntryEachAndTheCommonNameFitsItsLimit) {
    struct Case {
        const char* what;
        Names dns;
        std::string subject;
        std::string san;  // the subjectAltName line as openssl prints it
    };
    const std::string longName = std::string(59, 'a') + ".local";  // 65 characters
    const Case cases[] = {
        {"a host name with ',' and ':'", {"a,IP:1.2.3.4", "localhost"}, "CN = \"a,IP:1.2.3.4\"",
         "DNS:a,IP:1.2.3.4, DNS:localhost, IP Address:127.0.0.1\n"},
        {"a name too long for the CN", {longName, "host", "localhost"}, "CN = host",
         "DNS:" + longName + ", DNS:host, DNS:localhost, IP Address:127.0.0.1\n"},
        {"no names", {}, "CN = vantrel-sarv", "IP Address:127.0.0.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vs_test::TempDir own;
        bool made = false;
        std::string error;
        ASSERT_TRUE(ensureCertificate(own.path(), c.dns, {"127.0.0.1"}, certPath, keyPath, made, error)) << error;
        const std::string t = text();
        EXPECT_NE(t.find("Subject: O = Vantrel, " + c.subject + "\n"), std::string::npos) << t;
        EXPECT_NE(t.find("                " + c.san), std::string::npos) << t;
    }
}

TEST_F(KeptCertificate, FingerprintIsTheSha256OpensslShows) {
    ensure({"localhost"}, {"127.0.0.1"});
    const std::string fingerprint = certificateFingerprint(certPath);
    EXPECT_EQ(fingerprint.size(), 95u);
    const std::string shown = run("openssl x509 -noout -fingerprint -sha256 -in " + certPath).out;
    EXPECT_EQ(shown, "sha256 Fingerprint=" + fingerprint + "\n");
    EXPECT_EQ(certificateFingerprint(dir.path() + "/none.pem"), "");
    EXPECT_EQ(certificateFingerprint(keyPath), "");
}

TEST_F(KeptCertificate, AFailedWriteNamesBothFiles) {
    bool made = true;
    std::string error;
    const std::string missing = dir.path() + "/missing";
    EXPECT_FALSE(ensureCertificate(missing, {"localhost"}, {}, certPath, keyPath, made, error));
    EXPECT_FALSE(made);
    EXPECT_EQ(error, "cannot write " + missing + "/cert.pem / " + missing + "/key.pem: No such file or directory");
    EXPECT_EQ(certPath, missing + "/cert.pem");
}

}  // namespace
}  // namespace sarv
