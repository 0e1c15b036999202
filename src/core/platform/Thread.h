// A named thread that can be waited for with a time limit.
#pragma once

#include <functional>
#include <memory>

namespace zovizid::platform {

// 0 is the normal priority; every thread of the system passes 0.
enum class ThreadPriority : int { Normal = 0 };

class Thread {
public:
    // Starts fn on a new thread named after name (null or empty: unnamed).
    // Returns null only when the system refused a new thread.
    static std::unique_ptr<Thread> start(std::function<void()> fn, const char* name,
                                         ThreadPriority priority);

    // Joins a thread that is still joinable; destroyed on its own thread, the
    // thread is detached and the shared state lives on until the body ends.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The work of the destructor, without freeing the object.
    void join();

    // Waits at most ms milliseconds for the body to finish and joins it.
    // 1: joined (or nothing left to join); 0: still running, or called on the
    // thread itself. 0xFFFFFFFF waits without a limit.
    int waitExit(unsigned ms);

    struct State;  // shared between the object and the running body

private:
    explicit Thread(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

// Names the calling thread with the first 15 characters of name.
void setThreadName(const char* name);

// The priority hook: nothing to do on this platform; returns 0.
int applyThreadPriority();

}  // namespace zovizid::platform
