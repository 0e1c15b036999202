// A log sink that keeps every line, for checking what a component logged.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/platform/LogSink.h"

namespace vs_test {

class CaptureSink : public zovizid::platform::LogSink {
public:
    void write(int priority, const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({priority, line});
    }

    // How many lines contain the text.
    int count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const Line& line : lines_) {
            if (line.text.find(text) != std::string::npos) {
                ++n;
            }
        }
        return n;
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }

private:
    struct Line {
        int priority;
        std::string text;
    };
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace vs_test
