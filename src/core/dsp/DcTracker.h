// Tracking and removal of the tuner's DC offset in the int16 planes: a
// first-order smoother that slows to a twentieth once the offset has stopped
// moving over a settling window.
#pragma once

#include <cstdint>

namespace zovizid::dsp {

class DcTracker {
public:
    // alpha0 = 3000 / fsHz; period = fsHz * 64 / 2,000,000 packets.
    void setSampleRate(double fsHz);
    // Back to alpha0, not settled, empty window, zero estimates.
    void restart();
    // Tracks and removes the DC of count samples of each plane in place (q
    // may be null: Q and its estimate are left alone). Returns enable.
    bool track(std::int16_t* i, std::int16_t* q, std::uint32_t count, bool reset, bool enable,
               std::uint32_t packets);
    // (1 - alpha)^n, kept while alpha and n stay as they are: a block has
    // whole chunks and at most one shorter one, of the same lengths each time.
    struct Decay {
        double alpha = -1.0;
        std::uint32_t n = 0;
        double value = 1.0;
        double of(double a, std::uint32_t length);
    };
    struct Decays {
        Decay chunk, rest;
    };
    // The block path for one channel; decays may be null (worked out afresh).
    static void trackBlock(std::int16_t* samples, std::uint32_t count, double& estimate, double alpha,
                           Decays* decays = nullptr);

    // The block path, which moves the estimate once per 256 samples, instead
    // of the per-sample tracker. The server's service runs every stream so.
    bool blockTracking = false;
    double alpha = 0.0015;   // coefficient in use
    double alpha0 = 0.0015;  // coefficient for the rate
    std::int32_t period = 64;      // settling window, packets
    std::int32_t threshold = 150;  // settling threshold, LSB
    double estI = 0.0;
    double estQ = 0.0;
    double snapshot = 0.0;  // estI at the start of the window
    std::int32_t windowCount = 0;
    bool speedUp = true;
    bool settled = false;
    Decays decays;

private:
    void checkSettled(std::uint32_t packets);
};

}  // namespace zovizid::dsp
