// Consuming a flag that another thread sets now and then and the stream
// thread looks at every block: a plain read first, so the common case (not
// set) writes nothing and takes no locked exchange, for every listener.
#pragma once

#include <atomic>

namespace sarv {

// True, clearing it, when the flag was set; a set that comes meanwhile is
// taken by the next call, as it would be after an exchange.
inline bool takeFlag(std::atomic<bool>& flag) {
    return flag.load(std::memory_order_relaxed) && flag.exchange(false);
}

}  // namespace sarv
