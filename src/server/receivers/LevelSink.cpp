/*
 * Filters log lines by priority before passing them to a sink it owns; the class stays local, so
 * callers hold just the interface.
 */
#include "server/receivers/LevelSink.h"

namespace sarv {
namespace {

class LevelSink final : public zovizid::platform::LogSink {
public:
    LevelSink(std::unique_ptr<zovizid::platform::LogSink> inner, int threshold)
        : inner_(std::move(inner)), threshold_(threshold) {}

    void write(int priority, const std::string& line) override {
        // Lower numbers are more urgent: threshold 4 passes 3 and 4 but drops 6.
        if (priority <= threshold_ && inner_) inner_->write(priority, line);
    }

private:
    std::unique_ptr<zovizid::platform::LogSink> inner_;
    const int threshold_;  // fixed before the sink is installed, so read without a lock
};

}  // namespace

std::unique_ptr<zovizid::platform::LogSink> makeLevelSink(
    std::unique_ptr<zovizid::platform::LogSink> inner, int threshold) {
    return std::make_unique<LevelSink>(std::move(inner), threshold);
}

}  // namespace sarv
