/*
 * Fixes an end time at construction and reports what is left of it, held within 0 to INT_MAX so
 * that it fits an int time-out.
 */
#include "server/logos/Deadline.h"

#include <climits>
#include <utility>

namespace sarv {

SteadyNow realSteadyNow() {
    return [] { return std::chrono::steady_clock::now(); };
}

// now_ is declared before end_, so the clock is in place when end_ is computed from it; an empty
// one becomes the real clock.
Deadline::Deadline(SteadyNow now, std::chrono::milliseconds span)
    : now_(now ? std::move(now) : realSteadyNow()), end_(now_() + span) {}

int Deadline::msLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - now_()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace sarv
