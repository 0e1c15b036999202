// The page's "spectrum" and "zoom" messages read into settings, with the
// rules that make a message valid. An invalid message changes nothing.
#pragma once

#include "server/text/Json.h"

namespace sarv {

struct SpectrumSettings {
    unsigned bins = 0;        // 1..8192
    unsigned fft = 0;         // a power of two, 256..32768
    unsigned windowBins = 0;  // 0 (no window) or 2..32768: the whole band at the window's resolution
    double fps = 0.0;         // frames per second, 0..50; 0 stops the frames
    double alpha = 0.35;      // averaging factor, (0, 1]
    double step = 0.5;        // dB per quantisation step: 0.5 or 0.25
    double loHz = 0.0;        // window bounds, absolute Hz: 0 <= lo < hi <= 1e11
    double hiHz = 0.0;
};

struct ZoomSettings {
    double centreHz = 0.0;  // absolute, finite
    double spanHz = 0.0;    // 0 (off) or at least 100
    int bins = 0;           // 64..8192 when the span is above 0, else 0
};

// "tuner": a whole number of the 32-bit range that is 0 or 1.
bool readSpectrumTuner(const JsonValue& message, int* tuner);
// Each false for an invalid message (out untouched then).
bool readSpectrumMessage(const JsonValue& message, SpectrumSettings* out);
bool readZoomMessage(const JsonValue& message, ZoomSettings* out);
bool validSpectrumSettings(const SpectrumSettings& s);

}  // namespace sarv
