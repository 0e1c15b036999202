// The interface through which a long operation can learn that it must stop.
#pragma once

namespace zovizid::platform {

class StopSignal {
public:
    virtual ~StopSignal() = default;
    virtual bool stopRequested() = 0;
};

// A stop signal that never asks to stop.
class NeverStop final : public StopSignal {
public:
    bool stopRequested() override { return false; }
};

}  // namespace zovizid::platform
