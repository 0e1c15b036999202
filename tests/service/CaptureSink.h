#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/LogSink.h"

namespace vs_test {

// Keeps every line written to it.
class CaptureSink final : public zovizid::platform::LogSink {
public:
    void write(int, const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        if (watch_) watch_(line);
    }
    // Called with every line written from now on (on the writing thread,
    // with the sink's lock held); an empty function stops it.
    void watch(std::function<void(const std::string&)> fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        watch_ = std::move(fn);
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string s;
        for (const auto& l : lines_) s += l + "\n";
        return s;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::function<void(const std::string&)> watch_;
};

}  // namespace vs_test
