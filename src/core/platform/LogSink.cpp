/*
 * Prints finished lines to standard error behind a one-letter severity tag. Priorities other than
 * error and warning show as I, so an unknown value still gets its line out.
 */
#include "core/platform/LogSink.h"

#include <cstdio>

namespace zovizid::platform {

namespace {

const char* severityLetter(int priority) {
    switch (priority) {
    case kPriorityError:
        return "E";
    case kPriorityWarning:
        return "W";
    default:
        return "I";
    }
}

}  // namespace

void ConsoleLogSink::write(int priority, const std::string& line) {
    std::fprintf(stderr, "[vantrel] %s %s\n", severityLetter(priority), line.c_str());
}

std::unique_ptr<LogSink> makeConsoleLogSink() {
    return std::make_unique<ConsoleLogSink>();
}

}  // namespace zovizid::platform
