/*
 * Filters by level, then formats and writes on the calling thread. log() wraps its arguments for
 * logv(), which repeats the test because it can also be called directly; info() skips the
 * threshold and builds a shorter line without the component.
 */
#include "core/platform/Logger.h"

#include <utility>

#include "core/platform/Clock.h"

namespace zovizid::platform {

Logger::Logger(LogSink* sink, std::string component, int threshold)
    : sink_(sink), component_(std::move(component)), threshold_(threshold) {}

bool Logger::enabled(int level) const {
    // Loaded once, so both tests see one value even if setThreshold runs meanwhile. Threshold 2
    // passes warnings (2), errors (3) and messages (4) and drops detail (1).
    const int threshold = threshold_.load(std::memory_order_relaxed);
    return threshold != 0 && level >= threshold;
}

void Logger::log(int level, const char* function, const char* format, ...) {
    // The level test comes before anything that formats or allocates: most
    // detail lines are dropped here.
    if (sink_ == nullptr || !enabled(level)) {
        return;
    }
    va_list args;
    va_start(args, format);
    logv(level, function, format, args);
    va_end(args);
}

void Logger::logv(int level, const char* function, const char* format, va_list args) {
    if (sink_ == nullptr || !enabled(level)) {
        return;
    }
    const std::string message = formatMessage(format, args);
    sink_->write(priorityForLevel(level),
                 formatLogLine(threadId(), component_, level, function, message));
}

void Logger::info(const char* format, ...) {
    if (sink_ == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string message = formatMessage(format, args);
    va_end(args);
    std::string line = "[" + std::to_string(threadId()) + "]: ";
    line += message;
    sink_->write(kPriorityInfo, line);
}

}  // namespace zovizid::platform
