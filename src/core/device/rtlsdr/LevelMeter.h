// The software AGC's decisions: from each block's bytes, whether to step
// the tuner gain down (overload, clipping) or up (a quiet signal for two
// one-second windows), and by how many dB. Pure: the driver applies the
// steps. Times are in milliseconds of samples, levels in dBFS.
#pragma once

#include <array>
#include <cstdint>

namespace zovizid::device::rtlsdr {

class LevelMeter {
public:
    static constexpr double kHoldoffMs = 200.0;
    static constexpr double kFloorDb = -99.0;

    LevelMeter() { reset(); }

    // Back to the hold-off, with no overload time, window or history.
    void reset();
    // One block of n samples (2n bytes) at fsHz: the step to take now in dB,
    // negative down, positive up, 0 for none. A step down resets the meter.
    double measure(const uint8_t* bytes, uint32_t samples, double fsHz);

    double levelDb() const { return levelDb_; }

private:
    double stepDown(double db);

    double holdoffMs_ = kHoldoffMs;
    double overloadMs_ = 0.0;
    double windowMs_ = 0.0;
    double windowPeakDb_ = kFloorDb;
    double levelDb_ = kFloorDb;
    std::array<double, 5> peakHistory_{};
    int historyCount_ = 0;
};

// The gain index a step of db dB leads to on an ascending list of gains in
// tenths of dB, starting from index current. Down: the highest index below
// whose gain is at least the step lower (0 when none is). Up: the highest
// index whose gain is at most the step higher. A negative current counts as
// 0 for a step up and drops a step down (the result is then current).
int gainIndexAfterStep(const int32_t* gains, int count, int current, double db);

}  // namespace zovizid::device::rtlsdr
