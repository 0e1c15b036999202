// Clocks, sleeping and the kernel thread id, the only time sources of the
// receiver side.
#pragma once

#include <cstdint>

namespace zovizid::platform {

// Sleeps for ms milliseconds; 0 returns at once. A signal does not shorten
// the sleep: it resumes for the remainder.
void sleepMs(unsigned ms);

// System (wall) clock in microseconds since the Unix epoch; stamps error and
// event records.
int64_t wallClockMicros();

// Monotonic clock in nanoseconds with an arbitrary origin; time-outs that must
// not jump with the wall clock are measured with it.
int64_t steadyNow();

// Kernel thread id of the caller (gettid), carried by every log line.
int threadId();

}  // namespace zovizid::platform
