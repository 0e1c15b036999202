// The web server's own short answers: a plain-text status that ends the
// connection (a refused request, a refused WebSocket upgrade).
#pragma once

struct mg_connection;

namespace sarv {

// Writes the status line, the headers (text/plain, no-store, the exact
// length, Connection: close) and, unless headOnly, the body.
void answerPlain(mg_connection* conn, const char* statusLine, const char* body, bool headOnly);

}  // namespace sarv
