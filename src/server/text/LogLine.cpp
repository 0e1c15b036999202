#include "server/text/LogLine.h"

#include <cstdarg>
#include <cstdio>

namespace sarv {

void logLine(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One fprintf per line: stdio locks the stream, so lines of different
    // threads never interleave.
    std::fprintf(stderr, "vantrel-sarv: %s\n", text);
}

}  // namespace sarv
