// A stand-in for the server's start-up, for tests: builds the embedded
// service, the Hub and the web server in the program's order, listens, and
// stops them in the program's order when its standard input closes or a
// signal arrives. Tests run it under the emulated libusb.
//
// It prints "port N" and "control M" on standard output once listening; the
// log goes to standard error. The control port (UDP on 127.0.0.1) takes
// "advance SECONDS" to move the Hub's steady clock forward, and with
// --test-receivers "hold" and "release" to stop and free the receivers'
// Init and Update calls and "gate N" to wait until N calls are held; and
// "stop" to stop as a signal would. It answers "ok".
//
//   sarv-harness [--device SERIAL]... [--port N] [--bind ADDR] [--webroot DIR] [--cert PEM --key PEM]
//                [--state-dir DIR] [--host-name NAME] [--mdns-name NAME] [--allow-host NAME]...
//                [--tunnel-name NAME]  (with --tunnel: the tunnel runs, under this name)
//                [--token T] [--tunnel] [--tunnel-peer ADDR] [--tunnel-token T]
//                [--max-users N] [--lan-max-users N] [--tunnel-max-users N]
//                [--max-margin DB] [--max-rate HZ] [--pass-ms MS] [--firmware-dir DIR] [--test-receivers]
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "server/hub/Hub.h"
#include "server/receivers/EmbeddedService.h"
#include "server/session/FakeSessionReceiver.h"
#include "server/session/SharedRx.h"
#include "server/web/WebServer.h"
#include "zovizid_api.h"

namespace {

struct Settings {
    sarv::Options options;
    sarv::WebServer::Config web;
    std::string hostName;
    std::string mdnsName;
    std::string tunnelName;  // the running tunnel's host name, as main would provide it
    std::string firmwareDir = VS_SOURCE_DIR "/firmware";
    int passMs = 100;
    bool testReceivers = false;  // a stand-in receiver for SelectDevice
};

sarv::test::CallGate callGate;

std::atomic<int64_t> clockOffsetNs{0};

int64_t harnessNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           clockOffsetNs.load();
}

using Setter = void (*)(Settings&, const std::string&);

struct ValueOption {
    const char* name;
    Setter set;
};

// clang-format off
const ValueOption kValueOptions[] = {
    {"--port", [](Settings& s, const std::string& v) { s.web.port = v; }},
    {"--bind", [](Settings& s, const std::string& v) { s.web.bindAddress = v; }},
    {"--webroot", [](Settings& s, const std::string& v) { s.web.webRoot = v; }},
    {"--cert", [](Settings& s, const std::string& v) { s.web.certFile = v; }},
    {"--key", [](Settings& s, const std::string& v) { s.web.keyFile = v; }},
    {"--state-dir", [](Settings& s, const std::string& v) { s.options.stateDir = v; }},
    {"--host-name", [](Settings& s, const std::string& v) { s.hostName = v; }},
    {"--mdns-name", [](Settings& s, const std::string& v) { s.mdnsName = v; }},
    {"--tunnel-name", [](Settings& s, const std::string& v) { s.tunnelName = v; }},
    {"--allow-host", [](Settings& s, const std::string& v) { s.web.allowedHosts.push_back(v); }},
    {"--token", [](Settings& s, const std::string& v) { s.options.lanToken = v; }},
    {"--device", [](Settings& s, const std::string& v) { s.options.devices.insert(v); }},
    {"--tunnel-peer", [](Settings& s, const std::string& v) { s.options.tunnelPeer = v; }},
    {"--tunnel-token", [](Settings& s, const std::string& v) { s.options.tunnelToken = v; }},
    {"--max-users", [](Settings& s, const std::string& v) { s.options.maxUsers = std::atoi(v.c_str()); }},
    {"--lan-max-users", [](Settings& s, const std::string& v) { s.options.lanMaxUsers = std::atoi(v.c_str()); }},
    {"--tunnel-max-users", [](Settings& s, const std::string& v) { s.options.tunnelMaxUsers = std::atoi(v.c_str()); }},
    {"--max-margin", [](Settings& s, const std::string& v) { s.options.maxMargin[0] = std::atof(v.c_str()); }},
    {"--pass-ms", [](Settings& s, const std::string& v) { s.passMs = std::atoi(v.c_str()); }},
    {"--firmware-dir", [](Settings& s, const std::string& v) { s.firmwareDir = v; }},
    {"--max-rate", [](Settings& s, const std::string& v) { s.options.rates.defaultCap = std::atof(v.c_str()); }},
};
// clang-format on

bool parse(int argc, char** argv, Settings& s) {
    s.web.port = "0";
    s.web.bindAddress = "127.0.0.1";
    s.web.webRoot = VS_SOURCE_DIR "/web/app";
    s.web.serverName = "vantrel-sarv 3.15.2-48";
    s.options.maxMargin = {20.0, 10.0};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tunnel") {
            s.options.tunnel = true;
            continue;
        }
        if (arg == "--test-receivers") {
            s.testReceivers = true;
            continue;
        }
        const ValueOption* option = nullptr;
        for (const ValueOption& o : kValueOptions) {
            if (arg == o.name) option = &o;
        }
        if (option == nullptr) {
            std::fprintf(stderr, "sarv-harness: unknown option %s\n", arg.c_str());
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "sarv-harness: %s needs a value\n", arg.c_str());
            return false;
        }
        option->set(s, argv[++i]);
    }
    return true;
}

// The control port: one UDP socket read by its own thread until stop().
class Control {
public:
    bool open() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        wake_ = eventfd(0, EFD_CLOEXEC);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || wake_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return false;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    int port() const { return port_; }
    void stop() {
        const uint64_t one = 1;
        if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        if (wake_ >= 0) close(wake_);
    }

private:
    void run() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            char text[128] = {};
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                recvfrom(fd_, text, sizeof text - 1, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) continue;
            double seconds = 0;
            const char* answer = "unknown";
            if (std::sscanf(text, "advance %lf", &seconds) == 1) {
                clockOffsetNs.fetch_add(static_cast<int64_t>(seconds * 1e9));
                answer = "ok";
            } else if (std::strncmp(text, "hold", 4) == 0) {
                callGate.hold();
                answer = "ok";
            } else if (int held = 0; std::sscanf(text, "gate %d", &held) == 1) {
                answer = callGate.waitForWaiting(held) ? "ok" : "not held";
            } else if (std::strncmp(text, "stop", 4) == 0) {
                kill(getpid(), SIGTERM);
                answer = "ok";
            } else if (std::strncmp(text, "release", 7) == 0) {
                callGate.release();
                answer = "ok";
            }
            (void)sendto(fd_, answer, std::strlen(answer), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    int fd_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Waits for standard input to close, SIGTERM or SIGINT.
void waitForStop() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    std::thread input([] {
        char c;
        while (read(0, &c, 1) > 0) {
        }
        kill(getpid(), SIGTERM);
    });
    int signal = 0;
    sigwait(&signals, &signal);
    input.detach();  // blocked in read(); the process ends right after
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, settings)) return 2;
    // Every thread started from here on leaves the two signals to sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sarv::EmbeddedService service;
    if (!service.start(settings.firmwareDir, 4)) {
        std::fprintf(stderr, "vantrel-sarv: the service did not start\n");
        return 1;
    }
    if (const zovizid_api_ErrT opened = zovizid_api_Open(); opened != zovizid_api_Success) {
        std::fprintf(stderr, "vantrel-sarv: zovizid_api_Open: %s\n", zovizid_api_GetErrorString(opened));
        return 1;
    }

    sarv::ZovizidRxApi rxApi(&service);  // outlives the Hub and its receivers
    sarv::HubHooks hooks;
    hooks.steadyNowNs = harnessNowNs;
    hooks.passPeriod = std::chrono::milliseconds(settings.passMs);
    if (settings.testReceivers) {
        hooks.makeReceiver = [](sarv::Hub&, const std::string& serial) {
            return std::make_shared<sarv::test::FakeSessionReceiver>(serial, callGate);
        };
    } else {
        sarv::useSharedReceivers(hooks, rxApi);
    }
    auto hub = std::make_unique<sarv::Hub>(service, settings.options, std::move(hooks));

    auto web = std::make_unique<sarv::WebServer>(*hub);
    const std::string hostName = settings.hostName;
    settings.web.hostName = [hostName] { return hostName; };
    const std::string mdnsName = settings.mdnsName;
    if (!mdnsName.empty()) settings.web.mdnsName = [mdnsName] { return mdnsName; };
    std::string error;
    if (!web->start(settings.web, &error)) {
        std::fprintf(stderr, "vantrel-sarv: %s\n", error.c_str());
        zovizid_api_Close();
        return 1;
    }
    // --tunnel: the tunnel runs, as main's tunnel start makes it (its host
    // name, empty until found).
    if (settings.options.tunnel) {
        const std::string tunnelName = settings.tunnelName;
        web->setTunnelNameProvider([tunnelName] { return tunnelName; });
    }
    Control control;
    if (!control.open()) {
        std::fprintf(stderr, "sarv-harness: no control port\n");
        return 1;
    }
    std::printf("port %d\ncontrol %d\n", web->port(), control.port());
    std::fflush(stdout);

    waitForStop();
    std::fprintf(stderr, "vantrel-sarv: stopping\n");
    callGate.release();  // a held call must not hold up the stop
    control.stop();
    web->stop();
    zovizid_api_Close();
    web.reset();
    hub.reset();
    return 0;
}
