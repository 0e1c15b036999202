// A bound for a wait that has none of its own: a thread's join, or a call
// that blocks until the code under test wakes it. Should the wait still be on
// when the bound passes, the guard prints which test it was and what did not
// happen, and ends the test program at once, so that the test fails with that
// message instead of hanging until CTest's timeout.
//
//   {
//       vs_test::HangGuard guard("the stream thread did not end after its stop");
//       stream.join();
//   }
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vs_test {

class HangGuard {
public:
    // Generous: these waits end in milliseconds; the bound is for a wait
    // that never ends, on a loaded machine under a sanitizer.
    static constexpr std::chrono::seconds kDefaultBound{60};

    explicit HangGuard(std::string whatDidNotHappen, std::chrono::milliseconds bound = kDefaultBound);
    // The wait ended in time: wakes the guard's thread and joins it.
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    void watch();

    const std::string what_;
    const std::chrono::milliseconds bound_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;  // guarded by mutex_
    std::thread thread_;
};

// The result of a call running on another thread, under a HangGuard.
template <typename T>
T getWithin(std::future<T>& result, std::string whatDidNotHappen,
            std::chrono::milliseconds bound = HangGuard::kDefaultBound) {
    HangGuard guard(std::move(whatDidNotHappen), bound);
    return result.get();
}

}  // namespace vs_test
