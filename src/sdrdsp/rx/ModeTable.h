// The receiver's modes and the rules that follow from them: channel rate and
// decimation, passband, audio resampler edges, notch coefficients.
#pragma once

namespace sdrdsp_rx {

// 0 AM, 1 narrow-band FM, 2 broadcast FM, 3 USB, 4 LSB, 5 CW, 6 IQ output.
using Mode = int;

// Default bandwidth in Hz (0 for a number outside 0..6).
double modeDefaultBandwidth(int mode);

// Target channel rate in Hz (12,000 for a number outside 0..6).
double modeTargetRate(int mode);

// The largest 2/3/5-smooth factor not above floor(inputRate / target); 1
// when the input rate is below twice the target.
int chooseDecimation(double inputRateHz, int mode);

struct Passband {
    double bandwidthHz = 0.0;
    double transitionHz = 0.0;
    double lowHz = 0.0;  // relative to the tuned frequency
    double highHz = 0.0;
};

// The mode's bandwidth limits, channel-filter transition and edges, with the
// passband shift applied where the mode takes one.
Passband modePassband(int mode, double userBandwidthHz, double channelRateHz, double sidebandLowCutHz,
                      double passbandShiftHz);

// Shift of the IQ output, clamped to keep the channel within ±23 kHz.
double iqShiftApplied(double requestedHz, double bandwidthHz);

struct ResamplerEdges {
    double passHz = 0.0;
    double stopHz = 0.0;
};

// Pass and stop edges of the resampler to 48 kHz.
ResamplerEdges modeResamplerEdges(int mode, double bandwidthHz, double sidebandLowCutHz, double bfoPitchHz);

// An audio notch at 48 kHz: y = c0 (x + x2) + c1 x1 - c2 y1 - c3 y2.
struct Notch {
    bool on = false;
    double frequencyHz = 0.0;  // signed
    double widthHz = 100.0;
    bool bypass = true;
    float c0 = 1.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
    float c3 = 0.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
};

// The notch's coefficients and bypass flag for the mode (its audio frequency
// depends on the mode; modes without one bypass it).
void designNotch(Notch& notch, int mode, double bfoPitchHz);

}  // namespace sdrdsp_rx
