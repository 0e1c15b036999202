#include "core/platform/Thread.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>

#include "core/platform/Clock.h"

namespace zovizid::platform {

struct Thread::State {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable exitedCv;
    bool exited = false;  // guarded by mutex; set once the function returned
};

namespace {

// The body's own copy of what start() was given.
struct Body {
    std::function<void()> fn;
    std::string name;
    ThreadPriority priority;
};

void runBody(const std::shared_ptr<Thread::State>& state, Body& body) {
    if (!body.name.empty()) {
        setThreadName(body.name.c_str());
    }
    if (body.priority != ThreadPriority::Normal) {
        (void)applyThreadPriority();
    }
    body.fn();
    // Release the function (and whatever it captured) before reporting the
    // end, so a joiner never races the captures' destructors.
    body.fn = nullptr;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->exited = true;
    state->exitedCv.notify_all();
}

}  // namespace

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Thread> Thread::start(std::function<void()> fn, const char* name,
                                      ThreadPriority priority) {
    auto state = std::make_shared<State>();
    Body body{std::move(fn), name != nullptr ? std::string(name) : std::string(), priority};
    // std::thread reports a refused thread by throwing; that is the one
    // exception the system library gives us here, turned into a null result.
    try {
        state->thread = std::thread([state, body = std::move(body)]() mutable {
            runBody(state, body);
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::unique_ptr<Thread>(new Thread(std::move(state)));
}

Thread::~Thread() {
    if (state_ && isCurrent()) {
        // The last resort join() refuses: the body holds its own reference
        // to the state, so detaching leaves the mutex and the flag alive
        // until it has finished.
        state_->thread.detach();
        return;
    }
    join();
}

bool Thread::isCurrent() const {
    return state_ && state_->thread.get_id() == std::this_thread::get_id();
}

bool Thread::join() {
    if (!state_) {
        return true;
    }
    if (isCurrent()) {
        return false;
    }
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
    state_.reset();
    return true;
}

int Thread::waitExit(unsigned ms) {
    if (!state_ || !state_->thread.joinable()) {
        return 1;
    }
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        return 0;
    }
    if (ms == 0xFFFFFFFFu) {
        state_->thread.join();
        return 1;
    }
    std::unique_lock<std::mutex> lock(state_->mutex);
    const int64_t deadline = steadyNow() + static_cast<int64_t>(ms) * 1000000;
    while (!state_->exited) {
        const int64_t left = deadline - steadyNow();
        if (left <= 0) {
            return 0;
        }
        state_->exitedCv.wait_for(lock, std::chrono::nanoseconds(left));
    }
    lock.unlock();
    state_->thread.join();
    return 1;
}

void setThreadName(const char* name) {
    if (name == nullptr) {
        return;
    }
    // The kernel keeps 15 characters and the terminator; longer names make
    // pthread_setname_np fail with ERANGE instead of cutting them.
    char buffer[16];
    std::strncpy(buffer, name, sizeof(buffer) - 1);
    buffer[sizeof(buffer) - 1] = '\0';
    (void)pthread_setname_np(pthread_self(), buffer);
}

int applyThreadPriority() {
    return 0;
}

}  // namespace zovizid::platform
