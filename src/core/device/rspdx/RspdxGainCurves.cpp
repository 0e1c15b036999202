#include "core/device/rspdx/RspdxGainCurves.h"

namespace zovizid::device::rspdx {

namespace {

// A group of curve rows as data: its breakpoints run evenly from lowMHz to
// highMHz; each row's gains are given by the values at LNA states 0, 1, 2 and
// 27, with the states between 2 and 27 on a straight line. A group's rows
// move linearly from its first anchor to its last.
struct Anchor {
    float s0, s1, s2, s27;
};

struct GroupSpec {
    uint8_t count;
    float lowMHz, highMHz;
    Anchor first, last;
};

// The measured rows quoted for the models are exact: RSPdx row 0 (0 MHz),
// RSPdx row 40 (300 MHz) and VIDodE2 row 0; all other values are smooth
// approximations of the front end's response. // approx.
constexpr GroupSpec kRspDxGroups[kCurveGroups] = {
    {6, 0.0f, 0.45f, {97.9f, 94.9f, 92.0f, 38.8f}, {98.4f, 95.4f, 92.5f, 39.4f}},
    {7, 0.5f, 1.95f, {98.5f, 95.5f, 92.6f, 39.6f}, {99.2f, 96.2f, 93.3f, 40.3f}},
    {7, 2.0f, 11.5f, {99.3f, 96.3f, 93.4f, 40.4f}, {100.1f, 97.1f, 94.2f, 41.2f}},
    {3, 12.0f, 29.0f, {100.2f, 97.2f, 94.3f, 37.4f}, {100.6f, 97.6f, 94.7f, 37.8f}},
    {3, 30.0f, 49.0f, {100.7f, 97.7f, 94.8f, 37.9f}, {101.0f, 98.0f, 95.1f, 38.2f}},
    {2, 50.0f, 59.0f, {101.1f, 98.1f, 95.2f, 26.0f}, {101.2f, 98.2f, 95.3f, 26.1f}},
    {4, 60.0f, 118.0f, {102.0f, 99.1f, 96.2f, 23.0f}, {102.8f, 99.9f, 97.0f, 23.8f}},
    {4, 120.0f, 248.0f, {103.0f, 100.1f, 97.2f, 22.5f}, {104.0f, 101.1f, 98.2f, 21.5f}},
    {4, 250.0f, 298.0f, {104.1f, 101.2f, 98.4f, 21.3f}, {104.5f, 101.7f, 98.9f, 21.0f}},
    {5, 300.0f, 378.0f, {104.6f, 101.8f, 99.0f, 20.9f}, {104.0f, 101.2f, 98.4f, 20.3f}},
    {4, 380.0f, 418.0f, {103.9f, 101.1f, 98.3f, 20.2f}, {103.6f, 100.8f, 98.0f, 19.9f}},
    {8, 420.0f, 990.0f, {103.5f, 100.7f, 97.9f, 30.5f}, {99.0f, 96.2f, 93.4f, 26.0f}},
    {9, 1000.0f, 2000.0f, {98.8f, 96.0f, 93.2f, 31.2f}, {90.0f, 87.2f, 84.4f, 22.4f}},
    {7, 0.0f, 2.0f, {99.0f, 96.0f, 93.0f, 39.0f}, {99.6f, 96.6f, 93.6f, 39.6f}},
};

constexpr GroupSpec kVidodE2Groups[kCurveGroups] = {
    {6, 0.0f, 0.45f, {94.2f, 91.0f, 88.1f, 33.5f}, {94.7f, 91.5f, 88.6f, 34.0f}},
    {7, 0.5f, 1.95f, {94.8f, 91.6f, 88.7f, 34.1f}, {95.5f, 92.3f, 89.4f, 34.8f}},
    {7, 2.0f, 11.5f, {95.6f, 92.4f, 89.5f, 34.9f}, {96.4f, 93.2f, 90.3f, 35.7f}},
    {3, 12.0f, 29.0f, {96.5f, 93.3f, 90.4f, 32.0f}, {96.9f, 93.7f, 90.8f, 32.4f}},
    {3, 30.0f, 49.0f, {97.0f, 93.8f, 90.9f, 32.5f}, {97.3f, 94.1f, 91.2f, 32.8f}},
    {2, 50.0f, 59.0f, {97.4f, 94.2f, 91.3f, 21.0f}, {97.5f, 94.3f, 91.4f, 21.1f}},
    {4, 60.0f, 118.0f, {98.3f, 95.2f, 92.3f, 18.5f}, {99.1f, 96.0f, 93.1f, 19.3f}},
    {4, 120.0f, 248.0f, {99.3f, 96.2f, 93.3f, 18.0f}, {100.3f, 97.2f, 94.3f, 17.0f}},
    {4, 250.0f, 298.0f, {100.4f, 97.3f, 94.5f, 16.8f}, {100.8f, 97.8f, 95.0f, 16.5f}},
    {5, 300.0f, 378.0f, {100.9f, 97.9f, 95.1f, 16.4f}, {100.3f, 97.3f, 94.5f, 15.8f}},
    {4, 380.0f, 418.0f, {100.2f, 97.2f, 94.4f, 15.7f}, {99.9f, 96.9f, 94.1f, 15.4f}},
    {8, 420.0f, 990.0f, {99.8f, 96.8f, 94.0f, 26.0f}, {95.3f, 92.3f, 89.5f, 21.5f}},
    {9, 1000.0f, 2000.0f, {95.1f, 92.1f, 89.3f, 26.7f}, {86.3f, 83.3f, 80.5f, 17.9f}},
    {10, 0.0f, 2.0f, {95.3f, 92.1f, 89.2f, 34.6f}, {95.9f, 92.7f, 89.8f, 35.2f}},
};

float lerp(float a, float b, float t) { return a + (b - a) * t; }

std::array<float, kCurveColumns> rowFrom(float mhz, const Anchor& a) {
    std::array<float, kCurveColumns> r{};
    r[0] = mhz;
    r[1] = a.s0;
    r[2] = a.s1;
    for (int32_t s = 2; s < 28; ++s) r[s + 1] = lerp(a.s2, a.s27, static_cast<float>(s - 2) / 25.0f);
    return r;
}

GainCurves build(const GroupSpec (&groups)[kCurveGroups]) {
    GainCurves c{};
    for (int32_t g = 0; g < kCurveGroups; ++g) {
        const GroupSpec& spec = groups[g];
        c.counts[g] = spec.count;
        for (int32_t k = 0; k < spec.count; ++k) {
            const float t = spec.count > 1 ? static_cast<float>(k) / static_cast<float>(spec.count - 1) : 0.0f;
            // The anchors are taken as written at the group's ends, so quoted rows stay exact.
            const Anchor a = k == 0 ? spec.first
                             : k == spec.count - 1
                                 ? spec.last
                                 : Anchor{lerp(spec.first.s0, spec.last.s0, t), lerp(spec.first.s1, spec.last.s1, t),
                                          lerp(spec.first.s2, spec.last.s2, t),
                                          lerp(spec.first.s27, spec.last.s27, t)};
            const float mhz = k == 0 ? spec.lowMHz : k == spec.count - 1 ? spec.highMHz
                                                                         : lerp(spec.lowMHz, spec.highMHz, t);
            c.rows.push_back(rowFrom(mhz, a));
        }
    }
    c.rowCount = static_cast<int32_t>(c.rows.size());
    return c;
}

// The notch's loss (dB) at 0, 5 ... 330 MHz: it rises to its peak at
// 190 MHz (band III) and falls away above. // approx. except the quoted
// points (0.0, 0.025, 0.05 at the start, 63.7 at 190 MHz, 1.7 at 330 MHz).
constexpr double kDabNotchLossDb[67] = {
    0.0,  0.025, 0.05, 0.08, 0.11, 0.15, 0.19, 0.24, 0.3,  0.37, 0.45, 0.54, 0.65, 0.78,
    0.93, 1.1,   1.3,  1.55, 1.85, 2.2,  2.6,  3.1,  3.7,  4.4,  5.2,  6.2,  7.4,  8.8,
    10.5, 12.5,  15.0, 18.0, 21.5, 25.5, 30.5, 36.5, 43.5, 52.0, 63.7, 52.0, 40.0, 31.0,
    24.0, 18.5,  14.5, 11.5, 9.2,  7.5,  6.2,  5.2,  4.5,  3.9,  3.5,  3.15, 2.9,  2.7,
    2.52, 2.37,  2.24, 2.13, 2.04, 1.96, 1.89, 1.83, 1.78, 1.74, 1.7,
};

}  // namespace

const GainCurves& gainCurves(bool isR2) {
    static const GainCurves kRspDx = build(kRspDxGroups);
    static const GainCurves kVidodE2 = build(kVidodE2Groups);
    return isR2 ? kVidodE2 : kRspDx;
}

const double* dabNotchTable() { return kDabNotchLossDb; }

}  // namespace zovizid::device::rspdx
