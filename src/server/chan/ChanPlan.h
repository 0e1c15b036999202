// How a tuner's band is cut for a channel list: the number of equal slots and
// each channel's halvings of the slot rate.
#pragma once

#include <cstdint>
#include <vector>

#include "server/chan/ChanRequest.h"

namespace sarv {

struct ChanPlan {
    int64_t slotCount = 0;       // S; slot rate R / S; 0: no plan
    std::vector<int> halvings;   // c per channel, list order; output rate R / (S·2^c)
};

// The slot count (2/3/5-smooth, 2..4,096, with a coarse bank that can be
// built) that gives the smallest total output rate, the larger count on a
// tie; each channel takes the most halvings that keep its rate.
ChanPlan planChannels(const std::vector<ChanReq>& list, double rateHz, double minSlotRateHz);

// The most halvings (0..12) of slotRate that keep at least rate.
int channelHalvings(double rate, double slotRateHz);

}  // namespace sarv
