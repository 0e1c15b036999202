// Where finished log lines go. write() may be called from several threads at
// once; every sink must accept that.
#pragma once

#include <memory>
#include <string>

namespace zovizid::platform {

// Sink priorities, as syslog's.
constexpr int kPriorityError = 3;
constexpr int kPriorityWarning = 4;
constexpr int kPriorityInfo = 6;

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(int priority, const std::string& line) = 0;
};

// Writes "[vantrel] E|W|I line\n" to standard error, one fprintf per line so
// that the stream's own lock keeps lines whole.
class ConsoleLogSink final : public LogSink {
public:
    void write(int priority, const std::string& line) override;
};

std::unique_ptr<LogSink> makeConsoleLogSink();

}  // namespace zovizid::platform
