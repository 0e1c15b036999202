#include "sdrdsp/rx/BandPeaks.h"

#include <gtest/gtest.h>

#include <vector>

namespace sdrdsp_rx {
namespace {

// A flat band of 2b + 1 bins at 500 Hz with carriers three bins wide.
std::vector<double> bandWith(int b, const std::vector<std::pair<int, double>>& carriers) {
    std::vector<double> band(static_cast<std::size_t>(2 * b + 1), 1.0);
    for (const auto& [bin, power] : carriers) {
        band[static_cast<std::size_t>(bin + b)] += power;
        band[static_cast<std::size_t>(bin + b - 1)] += power / 4.0;
        band[static_cast<std::size_t>(bin + b + 1)] += power / 4.0;
    }
    return band;
}

TEST(BandPeaks, CarriersCloserThanEightKilohertzGiveOnePeak) {
    struct Case {
        int spacingBins;
        std::size_t peaks;
    };
    const Case cases[] = {{12, 1}, {18, 2}};  // 6 kHz and 9 kHz
    for (const Case& c : cases) {
        const int b = 200;
        const std::vector<double> band = bandWith(b, {{40, 1000.0}, {40 + c.spacingBins, 400.0}});
        const auto peaks = findBandPeaks(band, b, 500.0, 1.0);
        ASSERT_EQ(peaks.size(), c.peaks) << c.spacingBins;
        EXPECT_NEAR(peaks[0].offsetHz, 20000.0, 1.0);  // the stronger first
        EXPECT_NEAR(peaks[0].levelDb, 30.0, 0.1);
        if (c.peaks == 2) {
            EXPECT_NEAR(peaks[1].offsetHz, 29000.0, 1.0);
        }
    }
}

TEST(BandPeaks, RefinesToThePowerCentreAndNeedsTenTimesTheFloor) {
    const int b = 200;
    std::vector<double> band(static_cast<std::size_t>(2 * b + 1), 1.0);
    band[static_cast<std::size_t>(b - 30)] = 100.0;  // a carrier between bins -30 and -29
    band[static_cast<std::size_t>(b - 29)] = 100.0;
    band[static_cast<std::size_t>(b + 60)] = 9.0;  // below 10 times the floor
    const auto peaks = findBandPeaks(band, b, 500.0, 1.0);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].offsetHz, -29.5 * 500.0, 1.0);  // a plateau starts at its left, refined to the middle
    // An empty band gives no peak.
    EXPECT_TRUE(findBandPeaks(std::vector<double>(401, 1.0), b, 500.0, 1.0).empty());
}

// No more than eight, strongest first.
TEST(BandPeaks, AtMostEight) {
    const int b = 400;
    std::vector<std::pair<int, double>> carriers;
    for (int k = 0; k < 12; ++k) {
        carriers.push_back({-360 + 60 * k, 100.0 + 10.0 * k});
    }
    const auto peaks = findBandPeaks(bandWith(b, carriers), b, 500.0, 1.0);
    ASSERT_EQ(peaks.size(), 8u);
    for (std::size_t k = 1; k < peaks.size(); ++k) {
        EXPECT_GT(peaks[k - 1].levelDb, peaks[k].levelDb);
    }
}

}  // namespace
}  // namespace sdrdsp_rx
