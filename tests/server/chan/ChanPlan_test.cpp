/*
 * Checks channel planning at two levels: whole lists go through planChannels for one shared slot
 * count and a halving count per channel, and single rates go through channelHalvings. The slot
 * rate is the input rate over the slot count, and each halving divides it by two.
 */
#include "server/chan/ChanPlan.h"

#include <gtest/gtest.h>

#include <vector>

namespace sarv {
namespace {

std::vector<ChanReq> rates(std::vector<double> r) {
    std::vector<ChanReq> list;
    uint32_t id = 0;
    for (double rate : r) list.push_back({id++, 100e6, rate});
    return list;
}

// In the mixed row 2 MHz over 10 slots gives 200 kHz: the 200 kHz channel takes it whole, and the
// 12 kHz one halves it 4 times to 12,500 Hz.
TEST(ChanPlan, SlotCountAndHalvings) {
    const struct {
        const char* what;
        std::vector<double> rates;
        double rateHz;
        int64_t slots;
        std::vector<int> halvings;
    } cases[] = {
        // 5, 10 and 20 slots all give 12,500 Hz: the larger count wins the tie.
        {"one 12 kHz channel at 2 MS/s", {12'000}, 2e6, 20, {3}},
        // 3, 6 and 12 slots tie at 10,416.67 Hz.
        {"ten 10 kHz channels", std::vector<double>(10, 10'000), 2e6, 12, std::vector<int>(10, 4)},
        {"largest rate above R/2", {12'000, 1'000'001}, 2e6, 0, {}},
        {"largest rate exactly R/2", {1'000'000}, 2e6, 2, {0}},
        {"empty list", {}, 2e6, 0, {}},
        {"no rate", {12'000}, 0.0, 0, {}},
        {"mixed rates share one slot count", {200'000, 12'000}, 2e6, 10, {0, 4}},
        {"10 MS/s, 48 kHz", {48'000}, 10e6, 100, {1}},
    };
    for (const auto& c : cases) {
        const ChanPlan plan = planChannels(rates(c.rates), c.rateHz, 100'000);
        EXPECT_EQ(plan.slotCount, c.slots) << c.what;
        // A slot count of 0 means no plan, so the halvings are not compared.
        if (c.slots != 0) {
            EXPECT_EQ(plan.halvings, c.halvings) << c.what;
        }
    }
}

// 25,000.01 Hz gets one halving, to 50 kHz, because a second would leave 25,000 Hz, just below the
// rate.
TEST(ChanPlan, HalvingsKeepTheRateAndLetAnExactFitPass) {
    const struct {
        double rate, slotRate;
        int halvings;
    } cases[] = {
        {25'000, 100'000, 2},     // exactly g/4
        {25'000.01, 100'000, 1},
        {100'000, 100'000, 0},
        {100'001, 100'000, 0},     // above g: no halving, the plan's K keeps it from happening
        {0, 100'000, 0},
        {1, 100'000, 12},          // at most 12
    };
    for (const auto& c : cases) EXPECT_EQ(channelHalvings(c.rate, c.slotRate), c.halvings) << c.rate;
}

}  // namespace
}  // namespace sarv
