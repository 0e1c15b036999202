/*
 * Formats client log lines and hands them to the installed sink, or to a console sink while none
 * is installed. log and logGuarded share writeLeveled, which filters by level; logInfo skips that
 * filter. The installed pointer is atomic, so it can be swapped while other threads log.
 */
#include "client/LogForwarding.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "client/ClientState.h"
#include "client/ServiceConnection.h"
#include "core/platform/Clock.h"
#include "core/platform/LogFormat.h"

namespace zovizid::client {

namespace {

std::atomic<platform::LogSink*>& installedSink() {
    // Being local to the function, the pointer is initialised on first use, whatever the order in
    // which other files' statics are built.
    static std::atomic<platform::LogSink*> sink{nullptr};
    return sink;
}

int writeLeveled(int level, const char* function, const char* format, va_list args) {
    DebugLevel* threshold = connection().debugLevel.load(std::memory_order_acquire);
    if (threshold == nullptr || !threshold->enabled(level)) return -1;
    // Levels outside 1 to 4 are refused even when the threshold would let them through. Both tests
    // precede the formatting, so a filtered line costs no string work.
    if (level < 1 || level > 4) return -1;
    const std::string message = platform::formatMessage(format, args);
    const std::string line =
        platform::formatLogLine(platform::threadId(), "zovizid_api", level, function, message);
    forwardingSink().write(platform::priorityForLevel(level), line);
    return 0;
}

}  // namespace

ForwardingSink::ForwardingSink() : fallback_(platform::makeConsoleLogSink()) {}

ForwardingSink::~ForwardingSink() = default;

void ForwardingSink::write(int priority, const std::string& line) {
    // Loaded once, so the null test and the call see the same sink even if installLogSink runs in
    // between.
    platform::LogSink* sink = installedSink().load(std::memory_order_acquire);
    if (sink != nullptr) {
        sink->write(priority, line);
    } else if (fallback_) {
        fallback_->write(priority, line);
    }
}

ForwardingSink& forwardingSink() {
    // Never destroyed: device threads may log while the process exits.
    static ForwardingSink* sink = new ForwardingSink();
    return *sink;
}

void installLogSink(platform::LogSink* sink) {
    installedSink().store(sink, std::memory_order_release);
}

int log(int level, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = writeLeveled(level, function, format, args);
    va_end(args);
    return result;
}

int logGuarded(int level, const char* function, const char* format, ...) {
    // This mutex is not recursive: a thread already holding connectionLock must call log instead.
    std::lock_guard<std::mutex> lock(connectionLock());
    va_list args;
    va_start(args, format);
    const int result = writeLeveled(level, function, format, args);
    va_end(args);
    return result;
}

void logInfo(const char* text) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[%d]: ", platform::threadId());
    forwardingSink().write(platform::kPriorityInfo, std::string(prefix) + (text != nullptr ? text : ""));
}

}  // namespace zovizid::client
