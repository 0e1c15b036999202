// When a run's address is checked and what the results mean: the first check
// 5 s after the address is found, then every 60 s while it answers and every
// 5 s while it does not; an address that never answered within 120 s, or
// failed three times in a row after answering, ends the run.
#pragma once

#include <cstdint>

namespace sarv {

class CheckSchedule {
public:
    static constexpr int64_t kFirstCheckMs = 5'000;
    static constexpr int64_t kRetryMs = 5'000;
    static constexpr int64_t kRecheckMs = 60'000;
    static constexpr int64_t kFirstAnswerWindowMs = 120'000;
    static constexpr int kFailuresToEnd = 3;

    enum class Verdict {
        FirstAnswer,  // the run's first success: log it, the tunnel is up
        Answered,     // a later success
        Failed,       // try again soon
        EndRun,       // the address does not answer: end the run
    };

    void found(int64_t nowMs);
    bool due(int64_t nowMs) const { return foundMs_ >= 0 && nowMs >= nextMs_; }
    Verdict record(bool answered, int64_t nowMs);

private:
    int64_t foundMs_ = -1;  // -1: no address yet
    int64_t nextMs_ = 0;
    bool answeredOnce_ = false;
    int failuresInRow_ = 0;
};

}  // namespace sarv
