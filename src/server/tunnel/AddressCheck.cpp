/*
 * Checks a host name from the outside in one pass: look up an IPv4 address, connect to it, shake
 * hands over TLS, send one GET and judge the answer's text. A step that fails ends the check with
 * false. The steps share one CheckTime, so a slow step leaves less time for those after it. The
 * socket never blocks: its waits go through waitReady, which also watches the stop descriptor.
 */
#include "server/tunnel/AddressCheck.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "server/net/TlsHelpers.h"

namespace sarv {
namespace {

// Reading stops once this much is in, and the answer is judged as it stands; the last piece may
// run past it by up to 4095 bytes.
constexpr std::size_t kResponseBytes = 65536;
constexpr int kReadStepBytes = 4096;
constexpr const char* kUserAgent = "vantrel-sarv";

// The whole check's deadline. Real time, whatever clock the tunnel's
// schedule runs on: it bounds real waits on real sockets.
struct CheckTime {
    int64_t endMs;
    // Held at zero or above, because poll() takes a negative time as a wait without end.
    int leftMs() const { return static_cast<int>(std::max<int64_t>(0, endMs - steadyNowMs())); }
};

std::string resolveFirstAddress(const std::string& host, const TunnelSettings& settings, const CheckTime& time) {
    struct __res_state state {};
    if (::res_ninit(&state) != 0) return {};
    int count = 0;
    for (const std::string& resolver : settings.resolvers) {
        struct sockaddr_in& addr = state.nsaddr_list[count];
        std::memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(settings.dnsPort));
        // A resolver that does not parse leaves count as it was, so the next one takes over its
        // slot.
        if (::inet_pton(AF_INET, resolver.c_str(), &addr.sin_addr) == 1) ++count;
    }
    state.nscount = count;
    // Whole seconds per try; never past the check's deadline by more than one.
    const int tryMs = std::min(settings.dnsTryMs, time.leftMs());
    // Rounded up, since retrans counts in seconds: 1500 ms gives 2, and 1 ms still gives 1.
    state.retrans = std::max(1, (tryMs + 999) / 1000);
    state.retry = 1;
    state.options &= ~static_cast<unsigned long>(RES_DEFNAMES | RES_DNSRCH);
    unsigned char answer[kDnsAnswerBytes];
    const int length = count == 0 || tryMs <= 0
                           ? -1
                           : ::res_nquery(&state, host.c_str(), ns_c_in, ns_t_a, answer, sizeof answer);
    ::res_nclose(&state);
    return firstAddressRecord(answer, length, static_cast<int>(sizeof answer));
}

// Waits for the socket to be ready for events, or the stop, or the end of
// the wait; true only when the socket is ready.
bool waitReady(int fd, short events, int stopFd, int waitMs) {
    struct pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const nfds_t n = stopFd >= 0 ? 2 : 1;
    for (;;) {
        const int r = ::poll(p, n, waitMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // The stop wins even when the socket is ready too.
        if (n == 2 && p[1].revents != 0) return false;
        // An error or hang-up counts as ready as well: poll() reports these unasked, and the
        // caller's next call on the socket brings out the cause.
        return p[0].revents != 0;
    }
}

// Returns a connected, non-blocking socket that the caller must close, or -1 with nothing left
// open.
int connectTo(const std::string& address, int port, const TunnelSettings& settings, const CheckTime& time,
              int stopFd) {
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    int error = errno;
    if (error == EINPROGRESS &&
        waitReady(fd, POLLOUT, stopFd, std::min(settings.ioTimeoutMs, time.leftMs()))) {
        socklen_t size = sizeof error;
        // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return fd;
    }
    ::close(fd);
    return -1;
}

// One TLS step (handshake, write or read) until it no longer wants to wait:
// its result, or -1 when the wait failed (time-out, stop, error).
template <typename Step>
int tlsStep(SSL* ssl, int fd, const TunnelSettings& settings, const CheckTime& time, int stopFd, Step step) {
    for (;;) {
        const int r = step();
        if (r > 0) return r;
        const int error = SSL_get_error(ssl, r);
        short events = 0;
        // Waits for what OpenSSL asks, not for what the step's name suggests: a handshake needs
        // both directions in turn, and a read may have to write first.
        if (error == SSL_ERROR_WANT_READ) events = POLLIN;
        if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        // No wait can help here: the connection was closed or failed, so the step's own result (0
        // or below) goes back.
        if (events == 0) return r;
        const int waitMs = std::min(settings.ioTimeoutMs, time.leftMs());
        if (waitMs <= 0 || !waitReady(fd, events, stopFd, waitMs)) return -1;
    }
}

bool fetchSarvJson(SSL_CTX* ctx, int fd, const std::string& host, const TunnelSettings& settings,
                   const CheckTime& time, int stopFd) {
    SSL* ssl = SSL_new(ctx);
    if (ssl == nullptr) return false;
    // The host is set twice: as SNI, so the far end can pick the right certificate, and for the
    // name check, without which a trusted certificate for some other host would pass.
    bool ok = SSL_set_fd(ssl, fd) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
              SSL_set1_host(ssl, host.c_str()) == 1;
    ok = ok && tlsStep(ssl, fd, settings, time, stopFd, [&] { return SSL_connect(ssl); }) == 1 &&
         SSL_get_verify_result(ssl) == X509_V_OK;
    // "Connection: close" matters: the loop below parses neither a length nor chunks and learns
    // the answer's end from the closing connection.
    const std::string request = "GET /sarv.json HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + kUserAgent +
                                "\r\nConnection: close\r\n\r\n";
    // In OpenSSL's default mode a write succeeds only when the whole request is out. A retry must
    // repeat the same data, which request keeps in place.
    ok = ok && tlsStep(ssl, fd, settings, time, stopFd, [&] {
                   return SSL_write(ssl, request.data(), static_cast<int>(request.size()));
               }) == static_cast<int>(request.size());
    std::string response;
    bool ended = false;
    while (ok && !ended && response.size() < kResponseBytes) {
        if (time.leftMs() <= 0) {
            ok = false;  // a drip that never ends the answer
            break;
        }
        char piece[kReadStepBytes];
        const int n = tlsStep(ssl, fd, settings, time, stopFd, [&] { return SSL_read(ssl, piece, sizeof piece); });
        if (n > 0) {
            response.append(piece, static_cast<std::size_t>(n));
        } else if (n == -1 && time.leftMs() <= 0) {
            ok = false;  // the deadline passed with the answer unfinished
        } else {
            // The end of the answer, its connection's end, or a stop.
            ended = true;
            // A 0 from SSL_read leaves the text so far to be judged; -1, from a failed wait or
            // from the read itself, fails the check.
            if (n == -1) ok = false;
        }
    }
    // The descriptor stays open, as SSL_set_fd does not hand over its ownership;
    // checkTunnelAddress closes it.
    SSL_free(ssl);
    return ok && answersLikeSarv(response);
}

}  // namespace

ssl_ctx_st* makeCheckContext() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return nullptr;
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    setDefaultVerifyPaths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
}

// SSL_CTX_free ignores null, so the result of a failed makeCheckContext may be passed too.
void freeCheckContext(ssl_ctx_st* ctx) { SSL_CTX_free(ctx); }

bool answersLikeSarv(const std::string& response) {
    // rfind from position 0 can match only at the start, so it works as a prefix test. The key is
    // looked for in the raw text, without parsing the JSON.
    return response.rfind("HTTP/1.1 200", 0) == 0 && response.find("\"ws\"") != std::string::npos;
}

bool checkTunnelAddress(ssl_ctx_st* ctx, const std::string& host, const TunnelSettings& settings, int stopFd) {
    // Taken before the look-up, so the time spent on DNS counts too.
    const CheckTime time{steadyNowMs() + settings.checkDeadlineMs};
    const std::string address = resolveFirstAddress(host, settings, time);
    if (address.empty() || ctx == nullptr) return false;
    const int fd = connectTo(address, settings.httpsPort, settings, time, stopFd);
    if (fd < 0) return false;
    const bool ok = fetchSarvJson(ctx, fd, host, settings, time, stopFd);
    ::close(fd);
    return ok;
}

}  // namespace sarv
