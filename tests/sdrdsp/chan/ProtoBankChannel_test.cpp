/*
 * Checks a channel that is cut out of a shared forward transform and filtered with taps given by
 * the caller. A bank with only its transform set up is passed to build, which either accepts the
 * taps, offset and rate or leaves the channel with size 0. Accepted channels are then run over
 * blocks of noise and compared with a reference that filters, shifts and decimates the same input.
 */
#include "sdrdsp/chan/ProtoBankChannel.h"

#include "BankHarness.h"
#include "sdrdsp/chan/FilterBank.h"
#include "sdrdsp/chan/KaiserLowpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace sdrdsp_chan {
namespace {

// A bank with only its forward transform: 2 MHz in 2560 bins of 781.25 Hz.
FilterBank transformOnly() {
    FilterBank bank;
    EXPECT_TRUE(bank.setupFft(2560, 2.0e6));
    return bank;
}

TEST(ProtoBankChannel, BuildLimits) {
    FilterBank bank = transformOnly();
    const double rate128 = 128 * 781.25;  // 128 bins
    struct Case {
        std::string name;
        std::size_t taps;
        double offsetHz;
        double rateHz;
        bool accepted;
    };
    // The output rate must be a whole number of bins with no prime factor above 5, which rules out
    // 112 = 16·7. With 128 bins a quarter is 32, so 33 taps, reaching 32 samples back, still fit
    // and 34 do not. The channel's upper edge may touch half the input rate: an offset of 950 kHz
    // plus 50 kHz is exactly 1 MHz, and 1 Hz more is refused.
    const Case cases[] = {
        {"taps fill the quarter", 33, 0.0, rate128, true},
        {"one tap too many", 34, 0.0, rate128, false},
        {"six bins", 3, 0.0, 6 * 781.25, false},
        {"not whole bins", 3, 0.0, 128.5 * 781.25, false},
        {"seven-smooth bins", 3, 0.0, 112 * 781.25, false},
        {"at the band edge", 9, 1.0e6 - rate128 / 2, rate128, true},
        {"past the band edge", 9, 1.0e6 - rate128 / 2 + 1.0, rate128, false},
        {"no taps", 0, 0.0, rate128, false},
        {"no rate", 3, 0.0, 0.0, false},
        {"offset not a number", 3, std::nan(""), rate128, false},
    };
    for (const Case& c : cases) {
        ProtoBankChannel tap;
        EXPECT_EQ(tap.build(bank, std::vector<float>(c.taps, 1.0f / static_cast<float>(std::max<std::size_t>(c.taps, 1))),
                            c.offsetHz, c.rateHz),
                  c.accepted)
            << c.name;
        EXPECT_EQ(tap.size() > 0, c.accepted) << c.name;
    }
    // A bank on which no transform was set up has no bins to take, so even a single unit tap is
    // refused.
    FilterBank none;
    ProtoBankChannel tap;
    EXPECT_FALSE(tap.build(none, {1.0f}, 0.0, rate128));
}

// The caller's taps run at the output rate; a design whose stop band starts
// inside the channel's band edge makes the tap agree with filtering, shifting
// and decimating.
TEST(ProtoBankChannel, MatchesNumpyFilterShiftDecimate) {
    struct Case {
        std::string name;
        int bins;
        double offsetHz;
        bool pffft;
        double pass;  // edges and attenuation of the caller's design, as fractions of the output rate
        double stop;
        double attenuationDb;
    };
    const Case cases[] = {
        {"128 bins pffft", 128, 333333.3, true, 0.25, 0.45, 80.0},
        {"128 bins mixed", 128, -123456.0, false, 0.25, 0.45, 80.0},
        // PFFFT does not take 40; eleven taps need a wider transition.
        {"40 bins", 40, 5000.0, true, 0.1, 0.45, 60.0},
        {"640 bins", 640, -700000.0, true, 0.25, 0.45, 80.0},
    };
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    std::vector<test::ReferenceChannel> refs;
    std::vector<std::size_t> skips;
    for (const Case& c : cases) {
        FilterBank bank = transformOnly();
        const double rate = c.bins * 781.25;
        // The design makes an even request odd, so 128 bins ask for 32 taps and get 33, the
        // largest count that build accepts for that size.
        const auto taps = designKaiserLowpass(c.bins / 4, rate, c.pass * rate, c.stop * rate, c.attenuationDb);
        ProtoBankChannel tap;
        tap.setUsePffft(c.pffft);
        ASSERT_TRUE(tap.build(bank, taps, c.offsetHz, rate)) << c.name;
        // Symmetric taps delay by half their length less one: 33 taps give 16 output samples.
        EXPECT_EQ(tap.delay(), static_cast<int>(taps.size() - 1) / 2);
        EXPECT_EQ(tap.tap().usesPffft(), c.pffft && c.bins != 40) << c.name;
        inputs.push_back(test::noise(4 * static_cast<std::size_t>(bank.hop()), 5));
        outputs.push_back(test::runBlocks(bank, tap, inputs.back()));
        test::ReferenceChannel ref;
        ref.inRateHz = bank.inRate();
        ref.offsetHz = c.offsetHz;
        ref.decimation = bank.fftSize() / c.bins;
        ref.taps = taps;
        ref.tapRateHz = rate;
        ref.limitHz = rate / 2;
        // An offset need not fall on a bin: 333333.3 Hz is about 426.7 bins. The reference
        // therefore takes the centre bin the channel reports.
        ref.centreBin = tap.tap().centreBin();
        refs.push_back(ref);
        skips.push_back(static_cast<std::size_t>(c.bins - c.bins / 4));
    }
    std::vector<const std::vector<float>*> in;
    // The pointers are gathered only now because each push_back on inputs could have moved its
    // elements. The reference then handles the cases together in one call.
    for (const auto& x : inputs) {
        in.push_back(&x);
    }
    const auto expected = test::reference(refs, in);
    for (std::size_t i = 0; i < refs.size(); ++i) {
        EXPECT_GE(test::passbandAgreementDb(outputs[i], expected[i], skips[i], cases[i].pass), 60.0) << cases[i].name;
    }
}

}  // namespace
}  // namespace sdrdsp_chan
