// The one format of every log line of the receiver side. Free functions, so
// that code without a Logger builds the same lines.
#pragma once

#include <cstdarg>
#include <string>

namespace zovizid::platform {

// Log levels (the receiver API's debug levels).
constexpr int kLevelDetail = 1;
constexpr int kLevelWarning = 2;
constexpr int kLevelError = 3;
constexpr int kLevelMessage = 4;

// printf-style formatting into a string, never cut.
std::string formatMessage(const char* format, va_list args);

// "[tid]: component: function: PREFIX: message", no newline.
std::string formatLogLine(int threadId, const std::string& component, int level,
                          const char* function, const std::string& message);

// Level 2 -> 4, level 3 -> 3, any other -> 6.
int priorityForLevel(int level);

}  // namespace zovizid::platform
