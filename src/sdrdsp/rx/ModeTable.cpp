/*
 * Turns a mode number and the user's settings into the figures for decimation, channel filter,
 * audio resampler and notch. The functions keep no state; only designNotch writes to its argument.
 * The channel rate that follows from chooseDecimation bounds the bandwidth in modePassband, so a
 * change to a target rate also moves the widest passband.
 */
#include "sdrdsp/rx/ModeTable.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sdrdsp_rx {

namespace {

struct ModeRow {
    double defaultBandwidthHz;
    double targetRateHz;
};

// Indexed by mode number, so the order of rows is fixed, and known must change with the number of
// rows.
constexpr ModeRow kModes[] = {
    {8000.0, 48000.0},    // AM
    {12500.0, 48000.0},   // narrow-band FM
    {180000.0, 240000.0}, // broadcast FM
    {2700.0, 12000.0},    // USB
    {2700.0, 12000.0},    // LSB
    {500.0, 12000.0},     // CW
    {12000.0, 96000.0},   // IQ output
};

bool known(int mode) { return mode >= 0 && mode <= 6; }

// Where an upper limit falls below the lower one, the upper one wins.
double limit(double value, double low, double high) { return std::min(std::max(value, low), high); }

// Divides out 2, 3 and 5; only a smooth number ends at 1. n must be at least 1, since 0 would
// divide for ever.
bool smooth235(int n) {
    for (int p : {2, 3, 5}) {
        while (n % p == 0) {
            n /= p;
        }
    }
    return n == 1;
}

}  // namespace

double modeDefaultBandwidth(int mode) { return known(mode) ? kModes[mode].defaultBandwidthHz : 0.0; }

double modeTargetRate(int mode) { return known(mode) ? kModes[mode].targetRateHz : 12000.0; }

int chooseDecimation(double inputRateHz, int mode) {
    const double ratio = std::floor(inputRateHz / modeTargetRate(mode));
    // The cap keeps the cast within int. For AM, 2,048,000 Hz gives floor(42.67) = 42; 42 and 41
    // are not smooth, so the result is 40 and the channel rate 51,200 Hz.
    int n = ratio >= 1.0 ? static_cast<int>(std::min(ratio, 1e9)) : 1;
    while (n > 1 && !smooth235(n)) {
        --n;
    }
    return std::max(n, 1);
}

Passband modePassband(int mode, double userBandwidthHz, double channelRateHz, double sidebandLowCutHz,
                      double passbandShiftHz) {
    // Zero or a negative bandwidth asks for the mode's default.
    const double b0 = userBandwidthHz > 0.0 ? userBandwidthHz : modeDefaultBandwidth(mode);
    const double r = channelRateHz;
    Passband p;
    bool shifted = true;
    switch (mode) {
    case 0:
    case 1:
        p.bandwidthHz = limit(b0, 500.0, std::min(0.7 * r, 40000.0));
        p.transitionHz = std::max(300.0, 0.15 * p.bandwidthHz);
        p.lowHz = -p.bandwidthHz / 2.0;
        p.highHz = p.bandwidthHz / 2.0;
        shifted = (mode == 0);
        break;
    case 2:
        p.bandwidthHz = limit(b0, 30000.0, std::min(0.75 * r, 220000.0));
        p.transitionHz = 0.15 * p.bandwidthHz;
        p.lowHz = -p.bandwidthHz / 2.0;
        p.highHz = p.bandwidthHz / 2.0;
        shifted = false;
        break;
    case 3:
    case 4: {
        const double l = sidebandLowCutHz;
        // The channel rate leaves 0.4 r - l for the sideband, but never less than 300 Hz. At r =
        // 12,000 and l = 300 the limit is 4,500, so the default 2,700 stands and USB runs from 300
        // to 3,000 Hz, LSB from -3,000 to -300.
        p.bandwidthHz = std::min(std::max(0.4 * r - l, 300.0), std::max(b0, 300.0));
        p.transitionHz = l <= 50.0 ? 50.0 : std::min(l, 200.0);
        if (mode == 3) {
            p.lowHz = l;
            p.highHz = l + p.bandwidthHz;
        } else {
            p.lowHz = -(l + p.bandwidthHz);
            p.highHz = -l;
        }
        break;
    }
    case 6:
        p.bandwidthHz = limit(b0, 1000.0, std::min(0.6 * r, 46000.0));
        p.transitionHz = std::max(500.0, 0.08 * p.bandwidthHz);
        p.lowHz = -p.bandwidthHz / 2.0;
        p.highHz = p.bandwidthHz / 2.0;
        shifted = false;
        break;
    default:  // CW and any other number
        p.bandwidthHz = limit(b0, 50.0, 0.3 * r);
        p.transitionHz = std::max(100.0, 0.2 * p.bandwidthHz);
        p.lowHz = -p.bandwidthHz / 2.0;
        p.highHz = p.bandwidthHz / 2.0;
        break;
    }
    if (shifted) {
        // At most one bandwidth either way; both edges move together, so the width stays.
        const double s = std::clamp(passbandShiftHz, -p.bandwidthHz, p.bandwidthHz);
        p.lowHz += s;
        p.highHz += s;
    }
    return p;
}

double iqShiftApplied(double requestedHz, double bandwidthHz) {
    // Room left beside the channel: 17,000 Hz at a bandwidth of 12,000, none from 46,000 up.
    const double s = 23000.0 - bandwidthHz / 2.0;
    return s > 0.0 ? std::clamp(requestedHz, -s, s) : 0.0;
}

ResamplerEdges modeResamplerEdges(int mode, double bandwidthHz, double sidebandLowCutHz, double bfoPitchHz) {
    const double bw = bandwidthHz;
    ResamplerEdges e;
    switch (mode) {
    case 0:
        e.passHz = bw / 2.0;
        e.stopHz = e.passHz + std::max(500.0, 0.25 * e.passHz);
        break;
    case 1:
        e.passHz = std::clamp(0.3 * bw, 2500.0, 15000.0);
        e.stopHz = 1.3 * e.passHz;
        break;
    case 2:
        e.passHz = 15000.0;
        e.stopHz = 19000.0;
        break;
    case 3:
    case 4:
        e.passHz = bw + sidebandLowCutHz;
        e.stopHz = e.passHz + 500.0;
        break;
    case 6:
        e.passHz = bw / 2.0;
        // The first bound mirrors the pass edge about 24 kHz, so what folds at 48 kHz stays out of
        // the passband. A bandwidth of 46,000 gives pass 23,000 and stop 25,000 instead of 26,450.
        e.stopHz = std::min(48000.0 - e.passHz, e.passHz + std::max(500.0, 0.15 * e.passHz));
        break;
    default:
        e.passHz = bw / 2.0 + bfoPitchHz + 100.0;
        e.stopHz = e.passHz + 500.0;
        break;
    }
    return e;
}

void designNotch(Notch& notch, int mode, double bfoPitchHz) {
    // Set first, so that each early return leaves the notch bypassed.
    notch.bypass = true;
    if (!notch.on) {
        return;
    }
    double f = 0.0;
    switch (mode) {
    case 0:
        f = std::fabs(notch.frequencyHz);
        break;
    case 3:
        f = notch.frequencyHz;
        break;
    case 4:
        // LSB audio runs opposite to the signed offset, so only a negative frequency gives a notch
        // here.
        f = -notch.frequencyHz;
        break;
    case 5:
        f = std::fabs(bfoPitchHz + notch.frequencyHz);
        break;
    default:
        return;
    }
    // Written as a negated test so that NaN is turned away too.
    if (!(f > 0.0 && f < 23520.0 && notch.widthHz > 0.0)) {
        return;
    }
    const double w = 2.0 * std::numbers::pi * f / 48000.0;
    const double q = f / notch.widthHz;
    // The floor of 1 limits how wide a low notch gets. With f = 1,000 and width 100, q is 10 and d
    // is 20.
    const double d = q > 0.5 ? 2.0 * q : 1.0;
    const double a = std::sin(w) / d;
    notch.c0 = static_cast<float>(1.0 / (1.0 + a));
    notch.c1 = static_cast<float>(-2.0 * std::cos(w) / (1.0 + a));
    notch.c2 = static_cast<float>(-2.0 * std::cos(w) / (1.0 + a));
    notch.c3 = static_cast<float>((1.0 - a) / (1.0 + a));
    notch.bypass = false;
}

}  // namespace sdrdsp_rx
