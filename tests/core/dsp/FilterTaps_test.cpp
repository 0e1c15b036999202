// Spectral masks of the fixed filters: a mistyped tap moves an edge or lifts
// the stop band, which these catch.
#include "core/dsp/FilterTaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <span>

namespace zovizid::dsp::taps {
namespace {

// Gain in dB at f (cycles per input sample) of taps / 2^shift.
double responseDb(std::span<const std::int32_t> h, std::uint32_t shift, double f) {
    std::complex<double> acc = 0.0;
    for (std::size_t k = 0; k < h.size(); ++k) {
        acc += static_cast<double>(h[k]) * std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(k));
    }
    return 20.0 * std::log10(std::abs(acc) / std::ldexp(1.0, static_cast<int>(shift)) + 1e-15);
}

// The highest level from f on, on a fine grid.
double stopBandDb(std::span<const std::int32_t> h, std::uint32_t shift, double from) {
    double worst = -400.0;
    for (double f = from; f <= 0.5; f += 0.0005) {
        worst = std::max(worst, responseDb(h, shift, f));
    }
    return worst;
}

// The first frequency where the gain falls below level.
double edge(std::span<const std::int32_t> h, std::uint32_t shift, double level, double from = 0.0) {
    for (double f = from; f <= 0.5; f += 0.0001) {
        if (responseDb(h, shift, f) < level) {
            return f;
        }
    }
    return 1.0;
}

TEST(FilterTaps, LowPassMasks) {
    struct Case {
        const char* name;
        std::span<const std::int32_t> taps;
        std::uint32_t shift;
        double minus6;    // -6 dB point, fraction of the input rate
        double stopFrom;  // stop band edge
        double stopDb;    // highest level allowed from there on
    };
    const Case cases[] = {
        {"half23", kHalf23, 15, 0.25, 0.37, -60.0},
        {"quarter51", kQuarter51, 15, 0.25, 0.30, -60.0},
        {"third58", kThird58, 15, 0.155, 0.192, -60.0},
        {"adsbLow51", kAdsbLow51, 15, 0.124, 0.25, -42.0},
        {"half31", kHalf31, 15, 0.25, 0.326, -60.0},
        {"final108a", kFinal108a, 15, 0.237, 0.25, -49.5},
        {"final108b", kFinal108b, 16, 0.25, 0.28, -60.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(edge(c.taps, c.shift, -6.0), c.minus6, 0.003);
        EXPECT_LT(stopBandDb(c.taps, c.shift, c.stopFrom), c.stopDb);
        EXPECT_NEAR(responseDb(c.taps, c.shift, 0.0), 0.0, 0.35);
    }
}

TEST(FilterTaps, BandPassEdges) {
    struct Case {
        const char* name;
        std::span<const std::int32_t> taps;
        double low, high;  // -3 dB edges
    };
    const Case cases[] = {{"adsbBand2", kAdsbBand2, 0.132, 0.368}, {"adsbBand3", kAdsbBand3, 0.068, 0.432}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(responseDb(c.taps, 15, 0.0), -30.0);
        EXPECT_NEAR(responseDb(c.taps, 15, 0.25), 0.0, 0.5);
        // From DC upwards the gain first rises above -3 dB at the low edge...
        double f = 0.0;
        while (f < 0.5 && responseDb(c.taps, 15, f) < -3.0) {
            f += 0.0001;
        }
        EXPECT_NEAR(f, c.low, 0.003);
        // ...and falls below it again at the high edge.
        EXPECT_NEAR(edge(c.taps, 15, -3.0, 0.25), c.high, 0.003);
    }
}

}  // namespace
}  // namespace zovizid::dsp::taps
