// A page's list of narrow channels for one tuner, and its checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/text/Json.h"

namespace sarv {

// One requested channel.
struct ChanReq {
    uint32_t id = 0;    // 0..255: names the channel in messages and packets
    double rfHz = 0.0;  // centre frequency, Hz, on the tuner's scale
    double rate = 0.0;  // lowest output rate the page accepts, Hz
};

// Most channels of one session over both tuners.
inline constexpr int kMaxSessionChannels = 33;

// Reads "fresh" and "list" of a "channels" message into list (cleared
// first); false with the refusal text in error when the list is refused.
bool parseChannelList(const JsonValue& message, std::vector<ChanReq>& list, bool& fresh, std::string& error);

}  // namespace sarv
