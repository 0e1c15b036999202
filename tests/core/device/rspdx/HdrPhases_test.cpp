// The oscillator's phase chain, guessed and checked in groups, against the
// chain taken one addition at a time: every phase the same bit for bit, for
// steps whose turns repeat exactly, nearly or not at all, with history that
// starts empty and blocks of every size.
#include "core/device/rspdx/HdrPhases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numbers>

#include "HdrKernelChoice.h"

namespace zovizid::device::rspdx {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(HdrPhaseSequence, EveryPhaseIsTheChainsOwn) {
    const struct {
        double frequencyHz;
        double rateHz;
    } cases[] = {
        {1000000, 8e6},  // eight samples a turn, exactly
        {1125000, 8e6},  // a table frequency
        {999000, 8e6},   // a broadcast raster: turns nearly repeat
        {531000, 10e6},  // another raster and rate
        {1234567, 9e6},  // no short repeat at all
        {10227, 8e6},    // a small step: many binades a turn
        {1999999, 2e6},  // nearly a whole turn a sample
        {1, 8e6},        // a tiny step that never wraps here
        {0, 8e6},        // no step at all
    };
    const uint32_t sizes[] = {1, 7, 8, 9, 31, 33, 1024, 1000, 17, 1023, 512};
    for (const KernelChoice& choice : everyKernelChoice()) {
        choice.install();
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << choice.name << ", " << c.frequencyHz << " Hz at " << c.rateHz);
            const double step = c.frequencyHz * kTwoPi / c.rateHz;
            HdrPhaseSequence seq;
            seq.reset(step);
            double p = 0.0;
            uint64_t total = 0, mismatches = 0;
            for (int round = 0; round < 120; ++round) {
                for (uint32_t n : sizes) {
                    const double* got = seq.next(n);
                    for (uint32_t k = 0; k < n; ++k) {
                        mismatches += bitsOf(got[k]) != bitsOf(p);
                        p = hdrNextPhase(p, step);
                    }
                    total += n;
                    ASSERT_EQ(bitsOf(seq.phase()), bitsOf(p)) << "after " << total << " samples";
                }
            }
            EXPECT_EQ(mismatches, 0u);
            // With vectors to check them in, most phases are guesses.
            if (choice.set == dsp::avx2Kernels()) {
                EXPECT_GT(seq.guessed(), total * 8 / 10);
            }
        }
    }
    removeKernelOverrides();
}

TEST(HdrPhaseSequence, ResetForgetsTheOldStepsHistory) {
    // A sequence reset to a new step must not guess from phases of the old one.
    HdrPhaseSequence seq;
    seq.reset(0.7);
    for (int k = 0; k < 10; ++k) seq.next(1024);
    seq.reset(0.3);
    double p = 0.0;
    for (int block = 0; block < 4; ++block) {
        const double* got = seq.next(1024);
        for (uint32_t k = 0; k < 1024; ++k) {
            ASSERT_EQ(bitsOf(got[k]), bitsOf(p)) << "block " << block << " sample " << k;
            p = hdrNextPhase(p, 0.3);
        }
    }
}

}  // namespace
}  // namespace zovizid::device::rspdx
