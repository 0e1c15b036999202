// The IQ corrector's control loops and their convergence on a stream with
// gain and phase imbalance.
#include "core/dsp/IqCorrector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/dsp/ProcessorRun.h"

namespace zovizid::dsp {
namespace {

TEST(IqCorrector, LoopStepsOutOfTheDeadBand) {
    struct Step {
        float sumI, sumQ;
        std::int32_t integrator, mode, gain;
    };
    // From balance, I larger: 32806 and 32844 stay in the dead band, 32882
    // (deviation 114) starts to scale I.
    const Step steps[] = {
        {10.0f, 5.0f, 32806, 0, 32767}, {10.0f, 5.0f, 32844, 0, 32767}, {10.0f, 5.0f, 32882, 1, 32654}};
    IqCorrector iq;
    iq.reset();
    for (std::size_t k = 0; k < std::size(steps); ++k) {
        SCOPED_TRACE(k);
        iq.sums[0] = steps[k].sumI;
        iq.sums[2] = steps[k].sumQ;
        iq.updateStage(0);
        EXPECT_EQ(iq.integrator[0], steps[k].integrator);
        EXPECT_EQ(iq.mode[0], steps[k].mode);
        EXPECT_EQ(iq.gain[0], steps[k].gain);
        EXPECT_EQ(iq.sums[0], 0.0f);
        EXPECT_EQ(iq.sums[2], 0.0f);
        EXPECT_EQ(iq.integrator[1], 32768) << "the other stage is untouched";
    }
    // d of -0.5 truncates to 0, which counts as I larger.
    iq.sums[0] = 10.0f;
    iq.sums[2] = 10.5f;
    iq.updateStage(0);
    EXPECT_EQ(iq.integrator[0], 32920);
    // d of -1 is Q larger; NaN too.
    iq.sums[0] = 10.0f;
    iq.sums[2] = 11.0f;
    iq.updateStage(0);
    EXPECT_EQ(iq.integrator[0], 32882);
    iq.sums[0] = NAN;
    iq.updateStage(0);
    EXPECT_EQ(iq.integrator[0], 32844);
    EXPECT_EQ(iq.mode[0], 0);
    EXPECT_EQ(iq.gain[0], 32654) << "mode 0 keeps the old gain";
}

TEST(IqCorrector, LoopLimitsAtTheEndsOfItsRange) {
    IqCorrector iq;
    iq.reset();
    for (int k = 0; k < 2000; ++k) {
        iq.sums[1] = 0.0f;
        iq.sums[3] = 100.0f;
        iq.updateStage(1);
    }
    EXPECT_EQ(iq.integrator[1], 0);
    EXPECT_EQ(iq.mode[1], 2);
    EXPECT_EQ(iq.gain[1], 0) << "the Q channel is muted at the end of the range";
    for (int k = 0; k < 4000; ++k) {
        iq.sums[1] = 100.0f;
        iq.sums[3] = 0.0f;
        iq.updateStage(1);
    }
    EXPECT_EQ(iq.integrator[1], 65536);
    EXPECT_EQ(iq.mode[1], 1);
    EXPECT_EQ(iq.gain[1], 0);
}

TEST(IqCorrector, DisabledLeavesTheSamplesButHonoursTheReset) {
    IqCorrector iq;
    iq.integrator = {40000, 20000};
    std::vector<std::int16_t> i(8, 1000), q(8, -200);
    EXPECT_FALSE(iq.process(i.data(), q.data(), 8, true, false));
    EXPECT_EQ(i, std::vector<std::int16_t>(8, 1000));
    EXPECT_EQ(iq.integrator[0], 32768);
    EXPECT_EQ(iq.integrator[1], 32768);
}

// Image rejection of a complex tone received with 10% more gain on I and 5
// degrees of phase error: poor at first, far better once the loops settled.
TEST(IqCorrector, StreamImbalanceConvergesToTheDeadBand) {
    constexpr double kCycles = 0.0371;
    StreamProcessor p;
    p.dcEnable = false;
    p.reset(2.0);
    vs_test::PacketStream stream(0, vs_test::tone(kCycles, 9000.0, 5.0 * M_PI / 180.0, 1.10));
    const vs_test::ProcessorOutput first = vs_test::runBlocks(p, stream, 2);
    const double imageBefore = vs_test::toneAmplitude(first, -kCycles, 0) / vs_test::toneAmplitude(first, kCycles, 0);
    vs_test::runBlocks(p, stream, 800);
    const vs_test::ProcessorOutput settled = vs_test::runBlocks(p, stream, 40);
    const double imageAfter =
        vs_test::toneAmplitude(settled, -kCycles, 0) / vs_test::toneAmplitude(settled, kCycles, 0);
    EXPECT_GT(20 * std::log10(imageBefore), -30.0);
    EXPECT_LT(20 * std::log10(imageAfter), -45.0);
    // Both loops sit within a step of their dead band's edge, or inside it.
    double sumI = 0.0, sumQ = 0.0;
    for (std::size_t k = 0; k < settled.i.size(); ++k) {
        sumI += std::fabs(settled.i[k]);
        sumQ += std::fabs(settled.q[k]);
    }
    EXPECT_NEAR(sumI / sumQ, 1.0, (114.0 + 2 * 38.0) / 32768.0 + 0.002);
}

}  // namespace
}  // namespace zovizid::dsp
