/*
 * Builds log text in two stages: formatMessage expands a printf-style format, and formatLogLine
 * puts the thread id, component, function and level prefix in front of the result.
 * priorityForLevel maps the same levels to sink priorities, so text and priority come from one
 * level value.
 */
#include "core/platform/LogFormat.h"

#include <cstdio>
#include <vector>

#include "core/platform/LogSink.h"

namespace zovizid::platform {

namespace {

const char* levelPrefix(int level) {
    switch (level) {
    case kLevelError:
        return "ERROR: ";
    case kLevelWarning:
        return "WARNING: ";
    case kLevelMessage:
        return "MSG: ";
    default:
        return "";
    }
}

}  // namespace

std::string formatMessage(const char* format, va_list args) {
    if (format == nullptr) {
        return std::string();
    }
    char buffer[512];
    va_list copy;
    // A va_list cannot be reused after vsnprintf has walked it, so the first pass consumes a copy.
    va_copy(copy, args);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    if (length < 0) {
        return std::string();
    }
    // The length leaves out the terminator: 511 characters just fit, while 512 were cut and take
    // the second pass.
    if (static_cast<size_t>(length) < sizeof(buffer)) {
        return std::string(buffer, static_cast<size_t>(length));
    }
    // Longer messages are formatted a second time, whole, with the caller's
    // own list (the first pass used a copy).
    std::vector<char> whole(static_cast<size_t>(length) + 1);
    const int again = std::vsnprintf(whole.data(), whole.size(), format, args);
    if (again < 0) {
        return std::string();
    }
    return std::string(whole.data(), static_cast<size_t>(length));
}

std::string formatLogLine(int threadId, const std::string& component, int level,
                          const char* function, const std::string& message) {
    std::string line;
    line.reserve(32 + component.size() + message.size());
    line += '[';
    line += std::to_string(threadId);
    line += "]: ";
    line += component;
    line += ": ";
    // A null function leaves its field empty but keeps both separators, as in "[7]: usb: : MSG:
    // ready".
    if (function != nullptr) {
        line += function;
    }
    line += ": ";
    line += levelPrefix(level);
    line += message;
    return line;
}

int priorityForLevel(int level) {
    switch (level) {
    case kLevelWarning:
        return kPriorityWarning;
    case kLevelError:
        return kPriorityError;
    default:
        return kPriorityInfo;
    }
}

}  // namespace zovizid::platform
