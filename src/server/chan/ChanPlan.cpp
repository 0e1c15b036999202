/*
 * Tries the slot counts a band allows and keeps the one whose channels add up to the least output.
 * planChannels caps the count by the largest requested rate, then has channelHalvings say how far
 * each channel can be halved at each candidate. An empty list or a rate that is not positive
 * leaves slotCount at 0.
 */
#include "server/chan/ChanPlan.h"

#include <algorithm>
#include <cmath>

#include "sdrdsp/chan/FilterBankSize.h"
#include "sdrdsp/chan/Smooth235.h"

namespace sarv {
namespace {

constexpr int64_t kMaxSlots = 4096;
constexpr int kMaxHalvings = 12;
constexpr int kCoarseBins = 128;
// Lets an exact fit of a rate pass despite rounding.
constexpr double kFitSlack = 0.999999999;

}  // namespace

int channelHalvings(double rate, double slotRateHz) {
    if (!(rate > 0.0)) return 0;
    int c = 0;
    for (int t = 1; t <= kMaxHalvings; ++t) {
        // At a slot rate of 48,000 and a rate of 12,000, t = 2 just fits and t = 3 gives 6,000, so
        // c ends at 2.
        if (rate * kFitSlack <= slotRateHz / static_cast<double>(1 << t)) c = t;
    }
    return c;
}

ChanPlan planChannels(const std::vector<ChanReq>& list, double rateHz, double minSlotRateHz) {
    ChanPlan chosen;
    if (list.empty() || !(rateHz > 0.0)) return chosen;
    double largest = 0.0;
    for (const ChanReq& req : list) largest = std::max(largest, req.rate);
    const double most = std::floor(rateHz / std::max(minSlotRateHz, largest) * 1.000000001);
    // Compared as a double first, so a huge quotient is capped before the cast could overflow.
    const int64_t k = most > static_cast<double>(kMaxSlots) ? kMaxSlots : static_cast<int64_t>(most);
    if (k <= 1) return chosen;
    double chosenTotal = 0.0;
    std::vector<int> halvings(list.size());
    for (int64_t s = 2; s <= k; ++s) {
        if (!sdrdsp_chan::isSmooth235(s)) continue;
        const double g = rateHz / static_cast<double>(s);
        if (sdrdsp_chan::chooseFilterBankFftSize(rateHz, g, g / kCoarseBins) <= 0) continue;
        double total = 0.0;
        for (size_t i = 0; i < list.size(); ++i) {
            halvings[i] = channelHalvings(list[i].rate, g);
            total += g / static_cast<double>(1 << halvings[i]);
        }
        // Counts rise, so this slack lets the later, larger one win a tie despite rounding.
        if (chosen.slotCount == 0 || total <= chosenTotal * 1.000000000001) {
            chosen.slotCount = s;
            chosen.halvings = halvings;
            chosenTotal = total;
        }
    }
    return chosen;
}

}  // namespace sarv
