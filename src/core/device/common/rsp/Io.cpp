/*
 * Formats a printf-style message into an error report for the device's Io.
 */
#include "core/device/common/rsp/Io.h"

#include <cstdio>

namespace zovizid::device::common::rsp {

void reportFormatted(Io* io, const char* file, const char* function, int32_t line, int32_t kind,
                     const char* format, va_list args) {
    if (io == nullptr) return;
    // Longer messages are cut to 1023 characters; the buffer lives only until this function
    // returns.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    ErrorReport r;
    r.file = file;
    r.function = function;
    r.line = line;
    r.message = text;
    r.kind = kind;
    io->reportError(r);
}

}  // namespace zovizid::device::common::rsp
