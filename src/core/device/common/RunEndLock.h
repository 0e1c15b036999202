// The one step of a stream's run check and its commit, from the side that
// ends the run. A driver's stream thread holds a delivery mutex from its
// check that a block belongs to the current run until the sink has the block
// (or has it back); a call that ends the run (uninit, a restart, a stop)
// takes the same mutex after the run's state changed, so once that call
// returns no block of the old run reaches the sink.
#pragma once

#include <mutex>

namespace zovizid::platform {
class Logger;
}

namespace zovizid::device::common {

// The delivery mutex, for a call that ends the run. When the stream thread is
// delivering a block, the wait for it is logged (level 1, under `function`,
// "waiting for the block being delivered"). logger may be null.
std::unique_lock<std::mutex> lockForRunEnd(std::mutex& delivery, platform::Logger* logger, const char* function);

}  // namespace zovizid::device::common
