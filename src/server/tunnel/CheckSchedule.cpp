/*
 * Each result either sets the time of the next check or ends the run. The first success switches
 * for good from the time-window rule to counting failures in a row.
 */
#include "server/tunnel/CheckSchedule.h"

namespace sarv {

void CheckSchedule::found(int64_t nowMs) {
    foundMs_ = nowMs;
    nextMs_ = nowMs + kFirstCheckMs;
}

CheckSchedule::Verdict CheckSchedule::record(bool answered, int64_t nowMs) {
    if (answered) {
        const bool first = !answeredOnce_;
        answeredOnce_ = true;
        failuresInRow_ = 0;
        nextMs_ = nowMs + kRecheckMs;
        return first ? Verdict::FirstAnswer : Verdict::Answered;
    }
    if (answeredOnce_) {
        // A success clears the count, so two failures, an answer and a failure leave it at 1.
        if (++failuresInRow_ >= kFailuresToEnd) return Verdict::EndRun;
    } else if (nowMs - foundMs_ > kFirstAnswerWindowMs) {
        return Verdict::EndRun;
    }
    nextMs_ = nowMs + kRetryMs;
    return Verdict::Failed;
}

}  // namespace sarv
