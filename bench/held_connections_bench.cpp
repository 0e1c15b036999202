// What connections that have not sent a whole request cost the web server
// while it holds them apart from its workers: heap in use and resident
// memory per held connection (the heap figure is the server's share: the
// allocator keeps what the clients freed resident), the process's CPU while
// they are held (a second, nothing sent), and the time to answer
// "/sarv.json" meanwhile. Plain TCP that sends
// nothing, and TLS handshakes completed then silent (the client's side of
// each freed once done, so that only the server's share stays in this
// process). Connections come from 127.0.0.2 on, 30 to an address, below the
// server's limit per address.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "server/startup/Certificate.h"
#include "server/web/WebServer.h"

namespace {

constexpr int kPerAddress = 30;

struct Server {
    sarv::test::FakeLister lister;
    std::unique_ptr<sarv::Hub> hub;
    std::unique_ptr<sarv::WebServer> web;
    std::string state;  // the self-signed pair's directory
    bool tls;

    explicit Server(bool withTls) : tls(withTls) {
        char dir[] = "/tmp/vs-bench-XXXXXX";
        state = ::mkdtemp(dir) != nullptr ? dir : "/tmp";
        sarv::HubHooks hooks;
        hooks.log = [](const std::string&) {};
        hooks.passPeriod = std::chrono::hours(1);
        hub = std::make_unique<sarv::Hub>(lister, sarv::Options{}, std::move(hooks));
        web = std::make_unique<sarv::WebServer>(*hub);
        sarv::WebServer::Config config;
        config.bindAddress = "127.0.0.1";
        config.port = "0";
        config.logos = false;
        if (tls) {
            std::string cert, key, error;
            bool made = false;
            sarv::ensureCertificate(state, {"localhost"}, {"127.0.0.1"}, cert, key, made, error);
            config.certFile = cert;
            config.keyFile = key;
        }
        std::string error;
        web->start(config, &error);
    }
    ~Server() {
        web->stop();
        if (state != "/tmp") std::filesystem::remove_all(state);
    }
};

int connectFrom(int n, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7F000002u + static_cast<uint32_t>(n / kPerAddress));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A completed handshake, then nothing: the client's session is freed and
// only the socket kept.
bool handshake(SSL_CTX* ctx, int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    const bool ok = SSL_connect(ssl) == 1;
    SSL_free(ssl);
    return ok;
}

// One request answered: also proof that every connection made before it was
// taken (the server takes them in order).
double answerSeconds(const Server& s, SSL_CTX* ctx) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectFrom(-kPerAddress, s.web->port());  // from 127.0.0.1
    SSL* ssl = nullptr;
    if (s.tls) {
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_connect(ssl);
    }
    const std::string request = "GET /sarv.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    char answer[1024];
    if (ssl != nullptr) {
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        (void)SSL_read(ssl, answer, sizeof answer);
        SSL_free(ssl);
    } else {
        (void)!::write(fd, request.data(), request.size());
        (void)!::read(fd, answer, sizeof answer);
    }
    ::close(fd);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HeldConnections(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const int count = static_cast<int>(state.range(1));
    Server server(tls);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        (void)answerSeconds(server, ctx);
        const double rssBefore = vs_bench::statusKib("VmRSS:");
        const double heapBefore = static_cast<double>(mallinfo2().uordblks);
        std::vector<int> held;
        state.ResumeTiming();
        for (int n = 0; n < count; ++n) {
            const int fd = connectFrom(n, server.web->port());
            if (fd >= 0 && (!tls || handshake(ctx, fd))) held.push_back(fd);
        }
        const double answer = answerSeconds(server, ctx);
        state.PauseTiming();
        const double rssHeld = vs_bench::statusKib("VmRSS:");
        const double heapHeld = static_cast<double>(mallinfo2().uordblks);
        const double cpuBefore = vs_bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // held, silent: what does holding cost
        const double cpuHeld = vs_bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
        state.counters["held"] = static_cast<double>(held.size());
        const double n = static_cast<double>(held.empty() ? 1 : held.size());
        state.counters["rss_kib_per_conn"] = (rssHeld - rssBefore) / n;
        state.counters["heap_kib_per_conn"] = (heapHeld - heapBefore) / 1024.0 / n;
        state.counters["cpu_ms_per_s_held"] = 1000.0 * cpuHeld;
        state.counters["answer_ms"] = 1000.0 * answer;
        for (int fd : held) ::close(fd);
        (void)answerSeconds(server, ctx);  // the closes seen
        state.ResumeTiming();
    }
    SSL_CTX_free(ctx);
}
BENCHMARK(BM_HeldConnections)
    ->ArgNames({"tls", "conns"})
    ->Args({0, 200})
    ->Args({0, 800})
    ->Args({1, 200})
    ->Args({1, 800})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
