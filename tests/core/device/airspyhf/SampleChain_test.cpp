// The HF+ chain's rounding of a converted component to a 16-bit sample: it
// must give what nearbyint and a clamp give, ties to even, for every value a
// block can hold.
#include "core/device/airspyhf/SampleChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace zovizid::device::airspyhf {
namespace {

int16_t byNearbyint(float v) {
    const float x = std::nearbyint(32768.0f * v);
    if (x >= 32767.0f) return 32767;
    if (x <= -32768.0f) return -32768;
    return static_cast<int16_t>(x);
}

TEST(HfSampleRounding, GivesNearbyintClampedForEveryKindOfValue) {
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 1e6f, -1e6f, 3e38f, -3e38f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::min()};
    // Every half-way point between two samples, where ties go to the even one,
    // and its neighbours a float step away on either side.
    for (int n = -32770; n <= 32770; ++n) {
        const float tie = (static_cast<float>(n) + 0.5f) / 32768.0f;
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 2.0f));
        values.push_back(std::nextafter(tie, -2.0f));
    }
    // Around the bound where the rounding trick takes over from clamping.
    for (float edge : {65536.0f, 4194304.0f, 8388608.0f}) {
        for (float s : {1.0f, -1.0f}) {
            const float y = s * edge / 32768.0f;
            values.push_back(y);
            values.push_back(std::nextafter(y, 0.0f));
            values.push_back(std::nextafter(y, 1e9f * s));
        }
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.2f, 1.2f);
    for (int k = 0; k < 200000; ++k) values.push_back(d(rng));
    for (float v : values) {
        ASSERT_EQ(toInt16(v), byNearbyint(v)) << "for " << v;
    }
}

}  // namespace
}  // namespace zovizid::device::airspyhf
