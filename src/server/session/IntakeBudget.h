// What a connection's worker may spend on one page's frames: a share of one
// processor, with a burst. What a page makes it spend beyond that is paid
// back by waiting before its next frame is read, while the page's bytes stay
// in the socket: a page sending messages without pause (lists refused, pings,
// anything) gets no more of the processor that the receiver's pages share.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sarv {

class IntakeBudget {
public:
    // A tenth of a processor, after a burst of 100 ms of work: far more
    // than a page's messages cost at the pace of its user.
    static constexpr double kShare = 0.1;
    static constexpr int64_t kBurstNs = 100'000'000;

    // cpuNs: the worker's processor time for this page since the last
    // charge; nowNs: the steady clock. Returns how long to wait (ns) before
    // the page's next frame is read; 0 within the budget.
    int64_t charge(int64_t cpuNs, int64_t nowNs);
    // Waits ns, or until release().
    void pause(int64_t ns);
    // The session ends: no more waits.
    void release();

    // The calling thread's processor time in ns.
    static int64_t threadCpuNs();

private:
    double creditNs_ = static_cast<double>(kBurstNs);  // the worker's alone
    int64_t lastNs_ = -1;                               // the worker's alone
    std::mutex lock_;
    std::condition_variable wake_;
    bool released_ = false;  // guarded by lock_
};

}  // namespace sarv
