// The conversion chain's stages for a device rate and a wanted rate, and
// that what goes in comes out at the wanted rate.
#include "core/device/airspy/SampleChain.h"

#include <gtest/gtest.h>

#include <vector>

namespace zovizid::device::airspy {
namespace {

TEST(SampleChain, StagesHalveThenMeetTheWantedRate) {
    struct Case {
        uint32_t deviceHz;
        double wantedHz;
        size_t stages;
    };
    const Case cases[] = {
        {10'000'000, 2e6, 3},    // 10 -> 5 -> 2.5 -> 2 MHz
        {2'500'000, 2.5e6, 0},   // as it comes
        {10'000'000, 6e6, 1},    // 10 -> 6 MHz
        {10'000'000, 5e6, 1},    // one halving
        {10'000'000, 600e3, 5},  // four halvings, then 625 -> 600 kHz
    };
    for (const Case& c : cases) {
        SampleChain chain;
        chain.configure(c.deviceHz, c.wantedHz, false);
        EXPECT_EQ(chain.stageCount(), c.stages) << c.deviceHz << " to " << c.wantedHz;
        // 0.1 s of plain bus bytes at the device rate: 2 real samples per complex one.
        const size_t realSamples = static_cast<size_t>(c.deviceHz / 10) * 2;
        std::vector<uint8_t> bytes(2 * realSamples);
        for (size_t k = 0; k < realSamples; ++k) bytes[2 * k + 1] = 0x08;  // mid-scale, 2048
        for (size_t pos = 0; pos < bytes.size(); pos += 32'768) {
            chain.process(bytes.data() + pos, std::min<size_t>(32'768, bytes.size() - pos));
        }
        EXPECT_NEAR(static_cast<double>(chain.available()), c.wantedHz / 10, c.wantedHz / 10 * 0.01)
            << c.deviceHz << " to " << c.wantedHz;
        std::vector<int16_t> i(100), q(100);
        const size_t before = chain.available();
        chain.take(100, i.data(), q.data());
        EXPECT_EQ(chain.available(), before - 100);
    }
}

}  // namespace
}  // namespace zovizid::device::airspy
