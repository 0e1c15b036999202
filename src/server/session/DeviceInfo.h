// The "info" message: what the drivers of RTL-SDR, Airspy and Airspy HF+
// receivers report beyond the parameter blocks.
#pragma once

#include <string>

namespace sarv {

class Session;

// Empty when the session has no receiver or its receiver is none of these.
std::string deviceInfoJson(Session& session);

}  // namespace sarv
