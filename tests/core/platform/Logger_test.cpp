/*
 * Checks log output at three depths: the functions that build a line and choose a priority, the
 * Logger that filters and forwards lines, and the sink that prints to standard error. Most Logger
 * tests hand it a sink that keeps lines in memory, log through it, then compare the stored
 * priority and text. A call has to pass the threshold before its message is formatted into a line
 * and reaches the sink. Expected lines start with the calling thread's id, so they are built on
 * the thread that logged.
 */
#include "core/platform/Logger.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/platform/Clock.h"
#include "support/CaptureStderr.h"
#include "support/TempDir.h"

namespace zovizid::platform {
namespace {

// Stores lines instead of printing them. Writes are locked because one test logs from four threads
// into a single sink.
class CapturingSink final : public LogSink {
public:
    void write(int priority, const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(priority, line);
    }
    // Returns a copy taken under the lock, so a test can walk the result without holding the
    // mutex.
    std::vector<std::pair<int, std::string>> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

// Builds the prefix for the calling thread, so it matches only lines logged from that same thread.
std::string tid() {
    return "[" + std::to_string(threadId()) + "]: ";
}

struct LineCase {
    int thread;
    const char* component;
    int level;
    const char* function;
    const char* message;
    const char* expected;
};

TEST(LogFormat, LinesByteForByte) {
    // Levels 2, 3 and 4 add WARNING, ERROR and MSG; other levels add no tag. A null or empty
    // function name leaves its field blank but keeps the colon, as in "[7]: zovizid_api: : x".
    const LineCase cases[] = {
        {4242, "zovizid_apiService", 2, "openDriver", "x",
         "[4242]: zovizid_apiService: openDriver: WARNING: x"},
        {7, "zovizid_api", 1, nullptr, "x", "[7]: zovizid_api: : x"},
        {1, "c", 3, "f", "boom", "[1]: c: f: ERROR: boom"},
        {1, "c", 4, "f", "hello", "[1]: c: f: MSG: hello"},
        {-5, "c", 0, "f", "m", "[-5]: c: f: m"},
        {12, "c", 5, "f", "m", "[12]: c: f: m"},
        {12, "", -1, "", "", "[12]: : : "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatLogLine(c.thread, c.component, c.level, c.function, c.message), c.expected);
    }
}

TEST(LogFormat, PriorityForLevel) {
    // Only levels 2 and 3 have priorities of their own, 4 and 3. Other levels, including 0 and -1,
    // fall back to 6.
    const std::pair<int, int> cases[] = {{1, 6}, {2, 4}, {3, 3}, {4, 6}, {0, 6}, {5, 6}, {-1, 6}};
    for (const auto& [level, priority] : cases) {
        EXPECT_EQ(priorityForLevel(level), priority) << "level " << level;
    }
}

// formatMessage takes a va_list, so this wrapper makes one from ordinary arguments. The text is
// kept in a local because va_end has to run before the return.
std::string callFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatMessage(format, args);
    va_end(args);
    return text;
}

TEST(LogFormat, LongMessagesArriveWholeWithTheirArguments) {
    // The tail "|42|end" adds seven characters, so a body of 505 gives 512 in total and 506 gives
    // 513. Length 0 covers an empty first argument.
    for (size_t length : {size_t{0}, size_t{505}, size_t{506}, size_t{511}, size_t{600}, size_t{5000}}) {
        const std::string body(length, 'q');
        // The arguments after the long one must still be read correctly on
        // the second formatting pass.
        const std::string text = callFormat("%s|%d|%s", body.c_str(), 42, "end");
        EXPECT_EQ(text, body + "|42|end") << "length " << length;
    }
}

// The priority and prefix are compared only when written is true; the silent rows hold
// placeholders there.
struct ThresholdCase {
    int threshold;
    int level;
    bool written;
    int priority;
    const char* prefix;
};

TEST(Logger, ThresholdPrefixAndPriority) {
    // A line is written when its level is at least the threshold, so 3 lets 3 and 4 through and
    // stops 2. Threshold 0 is the exception: it silences log() even for level 4.
    const ThresholdCase cases[] = {
        {3, 1, false, 0, ""},       {3, 2, false, 0, ""},
        {3, 3, true, 3, "ERROR: "}, {3, 4, true, 6, "MSG: "},
        {0, 3, false, 0, ""},       {0, 4, false, 0, ""},
        {1, 1, true, 6, ""},        {1, 2, true, 4, "WARNING: "},
        {4, 3, false, 0, ""},       {2, 7, true, 6, ""},
    };
    for (const auto& c : cases) {
        CapturingSink sink;
        Logger logger(&sink, "comp", c.threshold);
        logger.log(c.level, "fn", "value %d", 9);
        const auto lines = sink.lines();
        EXPECT_EQ(logger.enabled(c.level), c.written);
        if (!c.written) {
            EXPECT_TRUE(lines.empty()) << "threshold " << c.threshold << " level " << c.level;
            // Nothing was stored, so reading lines[0] below would go past the end of an empty
            // vector.
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << "threshold " << c.threshold << " level " << c.level;
        EXPECT_EQ(lines[0].first, c.priority);
        EXPECT_EQ(lines[0].second, tid() + "comp: fn: " + c.prefix + "value 9");
    }
}

TEST(Logger, InfoPassesEveryThreshold) {
    // Threshold 0 silences log(), yet info() must still write. Its line carries the thread id and
    // the text, without component or function.
    for (int threshold : {0, 1, 3, 4, 100}) {
        CapturingSink sink;
        Logger logger(&sink, "zovizid_apiService", threshold);
        logger.info("service log level: %d", threshold);
        const auto lines = sink.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, 6);
        EXPECT_EQ(lines[0].second, tid() + "service log level: " + std::to_string(threshold));
    }
}

TEST(Logger, FormatErrorStillWritesTheLineWithAnEmptyMessage) {
    // In the C locale a non-ASCII wide character cannot be converted, so
    // vsnprintf fails with EILSEQ.
    CapturingSink sink;
    Logger logger(&sink, "comp", 1);
    logger.log(3, "fn", "%ls", L"\u00e9t\u00e9");
    const auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, tid() + "comp: fn: ERROR: ");
}

TEST(Logger, NullSinkWritesNothingAndDoesNotCrash) {
    Logger logger(nullptr, "comp", 1);
    logger.log(3, "fn", "%s", "x");
    logger.info("%s", "x");
    // enabled() answers from the threshold alone, so a missing sink does not turn it false.
    EXPECT_TRUE(logger.enabled(3));
}

TEST(Logger, ThresholdChangesWhileThreadsLog) {
    CapturingSink sink;
    Logger logger(&sink, "comp", 3);
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kLines; ++i) {
                // Level 3 passes at threshold 1 and at 3, so none of these lines may be lost
                // whatever the changer does. The level 1 lines below come through or not depending
                // on timing.
                logger.log(3, "fn", "line %d", i);
                logger.log(1, "fn", "detail %d", i);
            }
        });
    }
    std::thread changer([&] {
        for (int i = 0; i < 200; ++i) {
            logger.setThreshold(i % 2 == 0 ? 1 : 3);
        }
        logger.setThreshold(3);
    });
    for (auto& t : threads) {
        t.join();
    }
    // Joining the writers and the changer first means the sink is complete when it is read.
    changer.join();
    int errors = 0;
    for (const auto& [priority, line] : sink.lines()) {
        // Level 1 lines arrive with priority 6 and are skipped, since their number varies. The
        // errors must come to 4 * 500 = 2000.
        if (priority == 3) {
            ++errors;
            EXPECT_NE(line.find("comp: fn: ERROR: line "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(errors, kThreads * kLines);
}

using vs_test::captureStderr;

TEST(ConsoleLogSink, WritesOneTaggedLinePerCall) {
    const std::string text = captureStderr([] {
        auto sink = makeConsoleLogSink();
        sink->write(3, "x");
        sink->write(4, "warn line");
        sink->write(5, "x");
        sink->write(6, "info");
        sink->write(7, "x");
        sink->write(0, "");
    });
    // Priority 3 prints as E and 4 as W; the others tried here, 0 included, print as I. An empty
    // message still gets its tag and newline.
    EXPECT_EQ(text,
              "[vantrel] E x\n"
              "[vantrel] W warn line\n"
              "[vantrel] I x\n"
              "[vantrel] I info\n"
              "[vantrel] I x\n"
              "[vantrel] I \n");
}

TEST(ConsoleLogSink, LoggerThroughConsole) {
    const std::string text = captureStderr([] {
        auto sink = makeConsoleLogSink();
        Logger logger(sink.get(), "zovizid_api", 3);
        logger.log(3, "zovizid_api_Open", "%s", "Could not open file mapping object");
        // Level 2 is below the threshold of 3, so this call must add nothing to the captured text.
        logger.log(2, "ignored", "dropped");
    });
    EXPECT_EQ(text, "[vantrel] E " + tid() +
                        "zovizid_api: zovizid_api_Open: ERROR: Could not open file mapping object\n");
}

}  // namespace
}  // namespace zovizid::platform
