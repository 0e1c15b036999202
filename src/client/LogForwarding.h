// Client log lines: filtered by the connection's threshold and forwarded to
// whatever sink the server installed, or to the console.
#pragma once

#include <memory>
#include <string>

#include "core/platform/LogSink.h"

namespace zovizid::client {

class ForwardingSink final : public platform::LogSink {
public:
    ForwardingSink();
    ~ForwardingSink() override;
    void write(int priority, const std::string& line) override;

private:
    std::unique_ptr<platform::LogSink> fallback_;
};

ForwardingSink& forwardingSink();

// The caller keeps ownership and installs null before destroying its sink.
void installLogSink(platform::LogSink* sink);

// 0 written, -1 not written.
int log(int level, const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
int logGuarded(int level, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void logInfo(const char* text);

}  // namespace zovizid::client
