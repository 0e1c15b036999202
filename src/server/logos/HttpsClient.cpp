/*
 * Fetches one https URL into memory over non-blocking sockets and OpenSSL, following redirects.
 * httpsGet sets one deadline for the whole chain and calls httpsFetchOnce for each hop, which
 * connects to a public address, does the handshake, sends the request and reads until the body is
 * complete, too large or out of time. Reading carries what is known of the header through the read
 * loop; the body is cut out or unchunked only after the connection is closed. The context is made
 * once by the caller, who also frees it.
 */
#include "server/logos/HttpsClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "server/logos/HttpResponseText.h"
#include "server/logos/PublicAddress.h"
#include "server/net/TlsHelpers.h"

namespace sarv {
namespace {

constexpr const char* kUserAgent = "Vantrel-WebClient";

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Waits until the socket is ready for events, for at most the time left.
// Every wait of a fetch goes through here, so no step can outlast the
// deadline (a socket time-out set once would let each read block that long).
bool waitReady(int fd, short events, const Deadline& deadline) {
    for (;;) {
        // Taken anew on each round, so a wait interrupted by a signal resumes with the time that
        // is left, not the full span.
        const int ms = deadline.msLeft();
        if (ms < 1) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, ms);
        // An error or hang-up on the socket also counts as ready; the call that follows reports
        // it.
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// Waits for what OpenSSL asked for after a call returned ret; false when the
// call failed for good or the deadline passed.
bool waitForTls(SSL* ssl, int fd, int ret, const Deadline& deadline) {
    // Must directly follow the failed call: SSL_get_error also looks at the thread's error queue,
    // which another OpenSSL call could change. The direction comes from OpenSSL because a read may
    // need to write first, and the other way round.
    switch (SSL_get_error(ssl, ret)) {
        case SSL_ERROR_WANT_READ: return waitReady(fd, POLLIN, deadline);
        case SSL_ERROR_WANT_WRITE: return waitReady(fd, POLLOUT, deadline);
        default: return false;
    }
}

// A non-blocking socket connected to the first public address of the host,
// or -1.
int connectPublic(const HttpsTarget& target, const Deadline& deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0) return -1;
    const std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // The address tested is the very one given to connect, with no second look-up in between
        // that could yield another.
        if (!isPublicAddress(a->ai_addr)) continue;
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            // A socket turns writable when its connection fails, too, so SO_ERROR has to tell the
            // two apart.
            if (poll(&p, 1, deadline.msLeft()) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                error == 0) {
                return fd;
            }
        }
        // Closed before the next address is tried; a connected socket is returned open and belongs
        // to the caller.
        close(fd);
    }
    return -1;
}

std::string requestText(const HttpsTarget& target, const std::string& accept) {
    std::string text = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host;
    // The default port is left out of Host; 8443 is sent as host:8443.
    if (target.port != "443") text += ":" + target.port;
    text += "\r\nUser-Agent: ";
    text += kUserAgent;
    text += "\r\n";
    if (!accept.empty()) text += "Accept: " + accept + "\r\n";
    // The body is stored as it arrives, hence no compression. Asking for a close lets a body
    // without a stated length end with the connection.
    text += "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";
    return text;
}

// One TLS connection on a connected socket; frees both when it goes.
class TlsConnection {
public:
    // Takes over fd and closes it in the destructor. The deadline is kept by reference and must
    // outlive the connection.
    TlsConnection(int fd, const Deadline& deadline) : fd_(fd), deadline_(deadline) {}
    ~TlsConnection() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        close(fd_);
        // Errors left in the thread's queue could mislead SSL_get_error on a later connection.
        ERR_clear_error();
    }
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    bool handshake(ssl_ctx_st* context, const std::string& host) {
        ssl_ = SSL_new(context);
        if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
        // The first call names the host to the server, so that it can choose its certificate; the
        // second makes verification compare the certificate with that name. Both have to come
        // before SSL_connect.
        if (SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1 || SSL_set1_host(ssl_, host.c_str()) != 1) return false;
        for (;;) {
            const int r = SSL_connect(ssl_);
            if (r == 1) return true;
            if (!waitForTls(ssl_, fd_, r, deadline_)) return false;
        }
    }

    bool writeAll(const std::string& text) {
        for (;;) {
            // Partial writes are not enabled, so success covers the whole text. After a wait the
            // same pointer and length are passed again, as OpenSSL requires of a retry.
            const int r = SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
            if (r == static_cast<int>(text.size())) return true;
            if (r > 0 || !waitForTls(ssl_, fd_, r, deadline_)) return false;
        }
    }

    enum class Read { Data, CleanClose, Failed };
    // Appends at most one read step to *buffer.
    Read readSome(std::string* buffer) {
        char chunk[HttpsLimits::kReadStepBytes];
        for (;;) {
            // Checked even when no wait is needed: a server that keeps data coming would otherwise
            // hold the loop past the deadline.
            if (deadline_.passed()) return Read::Failed;
            const int r = SSL_read(ssl_, chunk, sizeof chunk);
            if (r > 0) {
                buffer->append(chunk, static_cast<std::size_t>(r));
                return Read::Data;
            }
            // Only a TLS close notice is a clean close. A connection dropped without one ends as
            // Failed, so a cut-off body is not taken for a whole one.
            if (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN) return Read::CleanClose;
            if (!waitForTls(ssl_, fd_, r, deadline_)) return Read::Failed;
        }
    }

    // Sends the close notice without waiting for the peer's; the result no longer matters once the
    // body is in.
    void shutdown() { (void)SSL_shutdown(ssl_); }

private:
    const int fd_;
    const Deadline& deadline_;
    SSL* ssl_ = nullptr;
};

// What the read loop knows once the header is in.
struct Reading {
    bool headerDone = false;
    std::size_t bodyStart = 0;
    std::size_t limit = 0;  // the most the buffer may hold
    ResponseHeader header;
};

// Decides on a complete header. Returns true to go on reading the body;
// otherwise *code is the result.
bool takeHeader(const std::string& buffer, std::size_t blankLine, std::size_t maxBody, Reading* r, FetchCode* code) {
    r->headerDone = true;
    r->bodyStart = blankLine + 4;
    // Keeps the line end of the last header line and drops the blank line's own.
    r->header = parseResponseHeader(std::string_view(buffer).substr(0, blankLine + 2));
    const int status = r->header.status;
    // A redirect counts as Done without its body; httpsGet recognises it by the status. 304 leads
    // to no new address and falls through to Failed.
    if (status >= 300 && status <= 399 && status != 304) {
        *code = FetchCode::Done;
        return false;
    }
    if (status >= 400 && status <= 499) {
        *code = FetchCode::Refused;
        return false;
    }
    if (status < 200 || status > 299) {
        *code = FetchCode::Failed;
        return false;
    }
    if (r->header.chunked) {
        // The limit here is on raw bytes, with room for chunk framing: a maxBody of 100000 allows
        // 204096 bytes after the header. The decoded size is checked against maxBody in
        // httpsFetchOnce. Chunked is tested first, so a Content-Length sent beside it is ignored.
        r->limit = r->bodyStart + 2 * maxBody + 4096;
    } else if (r->header.hasLength && r->header.contentLength > maxBody) {
        *code = FetchCode::TooLarge;
        return false;
    } else {
        // A body of exactly maxBody bytes still fits; one byte more makes the read loop return
        // TooLarge.
        r->limit = r->bodyStart + maxBody;
    }
    return true;
}

FetchCode readResponse(TlsConnection& tls, std::size_t maxBody, const Deadline& deadline, std::string* buffer,
                       Reading* r) {
    for (;;) {
        if (deadline.passed()) return FetchCode::Failed;
        // Tested before reading, as the body may have come in the same step as the header; another
        // read could then wait for nothing. A length of 0 ends here as well.
        if (r->headerDone && !r->header.chunked && r->header.hasLength &&
            buffer->size() >= r->bodyStart + r->header.contentLength) {
            tls.shutdown();
            return FetchCode::Done;
        }
        const std::size_t before = buffer->size();
        const TlsConnection::Read got = tls.readSome(buffer);
        if (got == TlsConnection::Read::CleanClose) {
            // With neither length nor chunks, the close itself marks the end of the body. A close
            // before the header is complete, or short of the stated length, is a failure.
            if (r->headerDone && !r->header.chunked && !r->header.hasLength) {
                tls.shutdown();
                return FetchCode::Done;
            }
            // A chunked body ends at its last chunk, which the decoder
            // looks for in what arrived.
            if (r->headerDone && r->header.chunked) return FetchCode::Done;
            return FetchCode::Failed;
        }
        if (got == TlsConnection::Read::Failed) return FetchCode::Failed;
        if (!r->headerDone) {
            // The blank line may be split between two reads, so the search goes back three bytes:
            // with 500 bytes held before, it starts at 497.
            const std::size_t from = before >= 3 ? before - 3 : 0;
            const std::size_t blankLine = buffer->find("\r\n\r\n", from);
            if (blankLine == std::string::npos) {
                if (buffer->size() > HttpsLimits::kMaxHeaderBytes) return FetchCode::Failed;
                continue;
            }
            // Reads come in steps of up to 16 KiB: a header that ends past
            // 64 KiB is refused even when its end arrived in the same step.
            if (blankLine + 4 > HttpsLimits::kMaxHeaderBytes) return FetchCode::Failed;
            FetchCode code = FetchCode::Failed;
            if (!takeHeader(*buffer, blankLine, maxBody, r, &code)) return code;
        }
        if (buffer->size() > r->limit) return FetchCode::TooLarge;
    }
}

}  // namespace

ssl_ctx_st* makeLogoClientContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    setDefaultVerifyPaths(context);
    // Without a callback of its own, OpenSSL ends the handshake when the certificate does not
    // verify.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

void freeLogoClientContext(ssl_ctx_st* context) {
    if (context != nullptr) SSL_CTX_free(context);
}

// One request without following redirects. Done with a 3xx status means that location is to be
// judged by the caller; status stays 0 when no complete header was taken in.
FetchCode httpsFetchOnce(ssl_ctx_st* context, const HttpsTarget& target, const std::string& accept,
                         std::size_t maxBody, const Deadline& deadline, int* status, std::string* location,
                         HttpsResponse* response) {
    *status = 0;
    location->clear();
    // Redirect targets pass through here too, so the port rule holds for each hop.
    if (target.port != "443" && target.port != "8443") return FetchCode::Failed;
    if (context == nullptr) return FetchCode::Failed;
    const int fd = connectPublic(target, deadline);
    if (fd < 0) return FetchCode::Failed;

    std::string buffer;
    Reading reading;
    FetchCode code = FetchCode::Failed;
    {
        // From here on tls owns fd, so the early return closes it as well.
        TlsConnection tls(fd, deadline);
        if (!tls.handshake(context, target.host) || !tls.writeAll(requestText(target, accept))) {
            return FetchCode::Failed;
        }
        code = readResponse(tls, maxBody, deadline, &buffer, &reading);
    }
    if (!reading.headerDone) return code;
    *status = reading.header.status;
    *location = reading.header.location;
    response->contentType = reading.header.contentType;
    if (code != FetchCode::Done || *status < 200 || *status > 299) return code;

    const std::string_view raw = std::string_view(buffer).substr(reading.bodyStart);
    if (reading.header.chunked) {
        if (!decodeChunked(raw, &response->body)) return FetchCode::Failed;
        if (response->body.size() > maxBody) return FetchCode::TooLarge;
        return FetchCode::Done;
    }
    // Bytes that arrived beyond the stated length are dropped.
    response->body.assign(reading.header.hasLength ? raw.substr(0, reading.header.contentLength) : raw);
    return FetchCode::Done;
}

FetchCode httpsGet(ssl_ctx_st* context, const std::string& url, const std::string& accept, std::size_t maxBody,
                   HttpsResponse* response, const SteadyNow& now) {
    // Made once, outside the loop: redirects share the time and do not extend it.
    const Deadline deadline(now, HttpsLimits::kDeadline);
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        HttpsTarget target;
        // Each new address is split and checked like the first, so a redirect that is not a valid
        // https URL ends the fetch.
        if (!splitHttpsUrl(current, &target)) return FetchCode::Failed;
        *response = HttpsResponse{};
        int status = 0;
        std::string location;
        const FetchCode code =
            httpsFetchOnce(context, target, accept, maxBody, deadline, &status, &location, response);
        if (code != FetchCode::Done || status < 300 || status > 399) return code;
        // redirects counts those already followed: with a limit of 3, a fourth redirect fails
        // after four requests.
        if (location.empty() || redirects >= HttpsLimits::kMaxRedirects) return FetchCode::Failed;
        current = redirectUrl(target, location);
    }
}

}  // namespace sarv
