#include "sdrdsp/rx/NoiseBlanker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sdrdsp_rx {
namespace {

// A blanker at 1 MHz: delay 4, extension 8, longest burst 1000 samples,
// averaging over 20 ms; warm-up floor(2 / coefficient) samples.
NoiseBlanker blanker() {
    NoiseBlanker b;
    b.configure(4, 8, 1000, static_cast<float>(1.0 - std::exp(-1.0 / 20000.0)));
    b.setThresholdRatio(31.6f);
    return b;
}

TEST(NoiseBlanker, IsolatedImpulseZeroesDelayPlusExtensionAroundIt) {
    NoiseBlanker b = blanker();
    const std::size_t n = 60000;
    const std::size_t impulse = 50000;  // after the warm-up of 40,000
    std::vector<float> i(n, 0.1f);
    std::vector<float> q(n, 0.0f);
    i[impulse] = 1.0f;  // 100 times the average power
    std::vector<float> inI = i;
    EXPECT_EQ(b.process(i.data(), q.data(), n), 12u);
    // Output k is input k - 4; the zeros run from 4 samples before the
    // impulse (in input time) to 8 after it.
    for (std::size_t k = impulse; k < impulse + 12; ++k) {
        EXPECT_EQ(i[k], 0.0f) << k;
    }
    EXPECT_EQ(i[impulse - 1], 0.1f);
    EXPECT_EQ(i[impulse + 12], inI[impulse + 12 - 4]);
    for (std::size_t k = 4; k < impulse; ++k) {
        ASSERT_EQ(i[k], 0.1f) << k;
    }
}

TEST(NoiseBlanker, NewCarrierIsBlankedForOneMillisecondThenPasses) {
    NoiseBlanker b = blanker();
    const std::size_t on = 45000;
    const std::size_t n = 50000;
    std::vector<float> i(n, 0.1f);
    std::vector<float> q(n, 0.0f);
    for (std::size_t k = on; k < n; ++k) {
        i[k] = 1.0f;  // 20 dB up
    }
    b.process(i.data(), q.data(), n);
    std::size_t zeros = 0;
    for (std::size_t k = on; k < n; ++k) {
        zeros += i[k] == 0.0f ? 1 : 0;
    }
    EXPECT_GE(zeros, 1000u);
    EXPECT_LE(zeros, 1000u + 12u);
    EXPECT_EQ(i[n - 1], 1.0f);
    EXPECT_NEAR(b.average(), 1.0f, 0.01f);
}

TEST(NoiseBlanker, NothingBlankedDuringWarmUp) {
    NoiseBlanker b = blanker();
    std::vector<float> i(100, 0.1f);
    std::vector<float> q(100, 0.0f);
    i[50] = 10.0f;
    EXPECT_EQ(b.process(i.data(), q.data(), i.size()), 0u);
    EXPECT_EQ(i[54], 10.0f);
}

}  // namespace
}  // namespace sdrdsp_rx
