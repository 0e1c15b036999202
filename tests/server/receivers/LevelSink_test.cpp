// The level filter in front of the console sink.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "server/receivers/LevelSink.h"

namespace sarv {
namespace {

// Writes lines of several priorities through the level filter and compares the priorities that
// reach a recording sink behind it with those expected.
struct Recorder : zovizid::platform::LogSink {
    std::vector<int>* seen;
    explicit Recorder(std::vector<int>* s) : seen(s) {}
    void write(int priority, const std::string&) override { seen->push_back(priority); }
};

TEST(LevelSink, PassesLinesUpToTheThreshold) {
    struct Case {
        int threshold;
        std::vector<int> passed;
    };
    // A line passes when its priority number is at or below the threshold: 4 lets 3 and 4 through
    // and stops 6.
    const Case cases[] = {{4, {3, 4}}, {6, {3, 4, 6}}, {3, {3}}};
    for (const Case& c : cases) {
        std::vector<int> seen;
        auto sink = makeLevelSink(std::make_unique<Recorder>(&seen), c.threshold);
        for (int p : {3, 4, 6}) sink->write(p, "line");
        EXPECT_EQ(seen, c.passed) << "threshold " << c.threshold;
    }
}

}  // namespace
}  // namespace sarv
