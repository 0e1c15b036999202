#include "support/HangGuard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vs_test {

HangGuard::HangGuard(std::string whatDidNotHappen, std::chrono::milliseconds bound)
    : what_(std::move(whatDidNotHappen)), bound_(bound), thread_([this] { watch(); }) {}

HangGuard::~HangGuard() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
    }
    done_.notify_all();
    thread_.join();
}

void HangGuard::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (done_.wait_for(lock, bound_, [this] { return over_; })) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Written straight to the descriptor: the test's own threads are stuck,
    // and gtest would report the failure only once the test returned.
    std::fflush(stdout);
    std::fprintf(stderr, "\n%s.%s: FAILED: %s (gave up after %lld ms)\n", test ? test->test_suite_name() : "?",
                 test ? test->name() : "?", what_.c_str(), static_cast<long long>(bound_.count()));
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace vs_test
