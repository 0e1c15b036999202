// The engine's side of the hand-over: one input block into the sample ring
// and one entry into the work ring, or only a count of the time that passed
// while the worker wants no samples. Never allocates; waits at most for the
// sleeping worker's look at the counters (wakeWorker).
#include "sdrdsp/fm/BgChannels.h"

#include <algorithm>
#include <limits>

namespace sdrdsp_fm {

namespace {

std::uint32_t skipField(std::int64_t skipped) {
    return skipped > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                               : static_cast<std::uint32_t>(skipped);
}

}  // namespace

void BgChannels::push(const float* i, const float* q, int n) {
    if (!threadStarted_ || n <= 0 || (frequencyCount_ <= 0 && !bandEnabled_)) {
        return;
    }
    const std::int64_t written = workWritten_.load(std::memory_order_relaxed);
    const std::int64_t pendingEntries = written - workRead_.load(std::memory_order_acquire);
    if (!wantSamples_.load(std::memory_order_relaxed)) {
        pendingSkip_ += n;
        if (pendingEntries <= kWorkEntries - 1 && static_cast<double>(pendingSkip_) >= 0.01 * rate_) {
            work_[written & (kWorkEntries - 1)] = WorkEntry{0, skipField(pendingSkip_), settingsVersion_,
                                                            discontinuity_};
            pendingSkip_ = 0;
            discontinuity_ = 0;
            // The worker's clock moves only with the entries it takes: a due
            // scan or visit is noticed only when it is woken for them.
            workWritten_.store(written + 1, std::memory_order_seq_cst);
            wakeWorker();
        }
        return;
    }
    const std::int64_t writePos = ringWritePos_.load(std::memory_order_relaxed);
    const std::int64_t room = ringReadPos_.load(std::memory_order_acquire) - writePos + kRingSamples;
    if (room < n || pendingEntries > kWorkEntries - 1 || static_cast<std::uint32_t>(n) > kMaxBlock) {
        droppedSamples_.fetch_add(n, std::memory_order_relaxed);
        pendingSkip_ += n;
        discontinuity_ = 1;
        return;
    }
    const std::int64_t start = writePos & (kRingSamples - 1);
    const std::int64_t first = std::min<std::int64_t>(n, kRingSamples - start);
    std::complex<float>* ring = ring_.get();
    for (std::int64_t k = 0; k < first; ++k) {
        ring[start + k] = {i[k], q[k]};
    }
    for (std::int64_t k = first; k < n; ++k) {
        ring[k - first] = {i[k], q[k]};
    }
    work_[written & (kWorkEntries - 1)] =
        WorkEntry{static_cast<std::uint32_t>(n), skipField(pendingSkip_), settingsVersion_, discontinuity_};
    pendingSkip_ = 0;
    discontinuity_ = 0;
    ringWritePos_.store(writePos + n, std::memory_order_release);
    workWritten_.store(written + 1, std::memory_order_seq_cst);
    wakeWorker();
}

}  // namespace sdrdsp_fm
