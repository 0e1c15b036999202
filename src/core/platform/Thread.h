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

    // Joins a thread that is still joinable. An owner never destroys its
    // Thread on that very thread (join() refuses there, so the owner keeps
    // it); if it does all the same, the thread is detached as a last resort
    // and the shared state lives on until the body ends.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Joins the thread when it is still joinable: true when nothing is left
    // to join. Called on the thread itself it cannot join and changes
    // nothing: false, and the Thread still owns its thread.
    bool join();
    // Whether the caller is this thread.
    bool isCurrent() const;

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
