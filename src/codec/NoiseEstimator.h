// The band's noise floor, from a 1024-point power spectrum of the codec's
// output taken about ten times a second and a robust low statistic of it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace iqpush {

struct NoiseEstimator {
    static constexpr int kSize = 1024;

    explicit NoiseEstimator(double outputRate);

    // Feeds a packet of `frames` interleaved I, Q values; runs update() when
    // one falls due.
    void feed(const int16_t* values, int frames);
    void feed(const int32_t* values, int frames);
    // Whether a feed of `frames` frames now reads them (or runs update(),
    // which only a feed that reads them does). One that does not only
    // counts them, leaving the floor as it is: countFrames.
    bool feedReads(int frames) const;
    // The feed of frames that feedReads says are not read.
    void countFrames(int frames);
    // Computes the spectrum and, when it can, `noiseFloor`.
    void update();

    int32_t interval = 1;     // output frames between spectrum updates
    int32_t count = 0;
    int32_t index = 0;
    bool full = false;
    bool averaged = false;
    double snrDb = 60.0;
    double noiseFloor = 0.0;  // power per complex frame
    double windowPower = 0.0;
    double edge = 0.0;        // one-sided passband edge, fraction of the output rate
    std::vector<double> groups;
    std::array<double, kSize> window{};
    std::array<double, kSize / 2> cosTable{};
    std::array<double, kSize / 2> sinTable{};
    std::array<double, kSize> ringI{};
    std::array<double, kSize> ringQ{};
    std::array<double, kSize> spectrum{};
    std::array<double, kSize> re{};
    std::array<double, kSize> im{};
    std::array<double, kSize> sorted{};
    std::array<int32_t, kSize> bitReverse{};

private:
    template <typename T>
    void feedValues(const T* values, int frames);
    void transform();
    double flatRegionFloor() const;
};

}  // namespace iqpush
