// A log sink that keeps every line, for checking what a component logged:
// how many lines hold a text, all of them, and a watch that sees each line
// as it is written.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/LogSink.h"

namespace vs_test {

class CaptureSink final : public zovizid::platform::LogSink {
public:
    void write(int priority, const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({priority, line});
        if (watch_) watch_(line);
    }

    // Called with every line written from now on (on the writing thread,
    // with the sink's lock held); an empty function stops it.
    void watch(std::function<void(const std::string&)> fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        watch_ = std::move(fn);
    }

    // How many lines contain the text.
    int count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const Line& line : lines_) n += line.text.find(text) != std::string::npos;
        return n;
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }

    // Every line, each followed by a newline.
    std::string all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string s;
        for (const Line& line : lines_) s += line.text + "\n";
        return s;
    }

private:
    struct Line {
        int priority;
        std::string text;
    };
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    std::function<void(const std::string&)> watch_;
};

}  // namespace vs_test
