// A component's front to a log sink: builds the line and filters by level.
// Takes no lock: the sink and the component never change, the threshold is
// atomic, so one Logger serves any number of threads.
#pragma once

#include <atomic>
#include <cstdarg>
#include <string>

#include "core/platform/LogFormat.h"
#include "core/platform/LogSink.h"

namespace zovizid::platform {

class Logger {
public:
    // sink is not owned and may be null (then nothing is written); it must
    // outlive the Logger. threshold 0 writes nothing through log().
    Logger(LogSink* sink, std::string component, int threshold);

    void log(int level, const char* function, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void logv(int level, const char* function, const char* format, va_list args);

    // "[tid]: message" at priority 6, whatever the threshold.
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool enabled(int level) const;

    int threshold() const { return threshold_.load(std::memory_order_relaxed); }
    void setThreshold(int level) { threshold_.store(level, std::memory_order_relaxed); }
    LogSink* sink() const { return sink_; }
    const std::string& component() const { return component_; }

private:
    LogSink* const sink_;
    const std::string component_;
    std::atomic<int> threshold_;
};

}  // namespace zovizid::platform
