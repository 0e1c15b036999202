// Threads and sleeping of the OS shim.
#include "client/OsShim.h"
#include "core/platform/Clock.h"
#include "core/platform/Thread.h"

using zovizid::platform::Thread;
using zovizid::platform::ThreadPriority;

namespace {

using ThreadFunction = void* (*)(void*);

}  // namespace

int zovizid_ThreadCreate(void** thread, void* function, void* argument) {
    if (thread == nullptr || function == nullptr) {
        return 1;
    }
    auto fn = reinterpret_cast<ThreadFunction>(function);
    auto started = Thread::start([fn, argument] { (void)fn(argument); }, nullptr,
                                 ThreadPriority::Normal);
    *thread = started.release();
    return *thread != nullptr ? 0 : 1;
}

int zovizid_ThreadJoin(void* thread, uint64_t /*ms*/) {
    if (thread == nullptr) {
        return 0;
    }
    // The time-out is not applied: a thread that ends must be joined before
    // its object is freed.
    return static_cast<Thread*>(thread)->waitExit(0xFFFFFFFFu) == 1 ? 0 : 1;
}

int zovizid_ThreadClose(void** thread) {
    if (thread == nullptr || *thread == nullptr) {
        return 0;
    }
    auto* owned = static_cast<Thread*>(*thread);
    if (!owned->join()) {
        return 1;  // its own thread: whoever holds the handle joins it later
    }
    delete owned;
    *thread = nullptr;
    return 0;
}

void zovizid_Sleep(uint64_t ms) {
    while (ms > 0) {
        const unsigned piece = ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(ms);
        zovizid::platform::sleepMs(piece);
        ms -= piece;
    }
}
