// Polls a condition that nothing signals (a waiter count in shared memory, an
// emulator's state), with a generous overall bound: true once it holds, false
// when the bound passes first, so that the test fails with its own message
// instead of hanging.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vs_test {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vs_test
