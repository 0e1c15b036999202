/*
 * Sends a complete HTTP answer in one call, the head through mg_printf and then the body.
 */
#include "server/web/PlainAnswer.h"

#include <cstring>

#include "civetweb.h"

namespace sarv {

void answerPlain(mg_connection* conn, const char* statusLine, const char* body, bool headOnly) {
    const size_t length = std::strlen(body);
    mg_printf(conn,
              "HTTP/1.1 %s\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
              "Content-Length: %u\r\nConnection: close\r\n\r\n",
              statusLine, static_cast<unsigned>(length));
    // Content-Length counts the body even when headOnly leaves it out.
    if (!headOnly) mg_write(conn, body, length);
}

}  // namespace sarv
