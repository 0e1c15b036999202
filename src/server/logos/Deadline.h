// A steady-clock deadline on a clock that tests can replace.
#pragma once

#include <chrono>
#include <functional>

namespace sarv {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// The real steady clock.
SteadyNow realSteadyNow();

class Deadline {
public:
    Deadline(SteadyNow now, std::chrono::milliseconds span);
    // Whole milliseconds left; 0 when less than one is left or it has passed.
    int msLeft() const;
    bool passed() const { return msLeft() < 1; }

private:
    SteadyNow now_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace sarv
