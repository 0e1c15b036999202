// Where a driver reports the receiver API's events (gain change, power
// overload change, RSPduo mode change). Drivers call it with their own
// device lock released, from whichever thread noticed the event.
#pragma once

#include "zovizid_api.h"

namespace zovizid::device {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void onEvent(int eventId, int tuner, const zovizid_api_EventParamsT* params) = 0;
};

}  // namespace zovizid::device
