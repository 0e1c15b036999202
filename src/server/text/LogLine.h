// The server's log line: "vantrel-sarv: " and the formatted text (cut at 511
// bytes), one line on standard error.
#pragma once

namespace sarv {

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sarv
