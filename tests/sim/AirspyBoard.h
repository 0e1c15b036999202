#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sim/VendorBoard.h"

namespace vs_sim {

// What an emulated Airspy says about itself, and which requests it refuses.
struct AirspyKnobs {
    std::vector<uint32_t> rates = {10'000'000, 2'500'000};  // Hz, in the order it lists them
    bool overrideRateCount = false;  // answer rateCount instead of rates.size() to the count request
    uint32_t rateCount = 0;
    std::string version = "AirSpy NOS v1.0.0-rc10-6 2023-06-02";
    uint32_t partId[2] = {0x6906002B, 0x00000030};
    uint32_t serialWords[4] = {0, 0, 0x12345678, 0x9ABCDEF0};
    std::set<int> refused;  // vendor requests answered with a stall
    bool holdControl = false;  // control transfers wait until releaseControl()
    int heldRequest = -1;      // with holdControl: only this request waits (-1: every one)
};

// The real signal it digitises: tones at offsets from a quarter of the real
// sample rate (above it for positive offsets), over white noise.
struct AirspySignal {
    struct Tone {
        double offsetHz;
        double amplitude;  // of full scale
    };
    std::vector<Tone> tones = {{500'000.0, 0.25}};
    double noiseRms = 0.001;  // of full scale
};

// An emulated Airspy R2 / Mini: vendor requests 1, 9-18, 21, 25 and 26, the
// standard CLEAR_FEATURE(ENDPOINT_HALT), and the bulk stream of 12-bit real
// samples at twice the selected rate, plain (one little-endian u16 each) or
// packed (eight in three little-endian u32 words, first sample in the top
// bits of the first word). Thread safe.
class AirspyBoard final : public VendorBoard<AirspyKnobs, AirspySignal> {
public:
    static constexpr uint16_t kVendorId = 0x1D50;
    static constexpr uint16_t kProductId = 0x60A1;

    explicit AirspyBoard(std::string serial, AirspyKnobs knobs = {});

    uint16_t vendorId() const override { return kVendorId; }
    uint16_t productId() const override { return kProductId; }
    uint16_t deviceVersion() const override { return 0x0100; }
    int setAltSetting(int interface, int alt) override;
    void readStream(uint8_t* dst, size_t n) override;
    double streamBytesPerSecond() const override;

    // Observation.
    uint32_t frequencyHz() const;
    bool packing() const;
    bool biasTee() const;
    // LNA, mixer and VGA registers and the two AGC switches, as last set.
    std::array<int, 5> gains() const;

    // The 12-bit sample stream k = 0, 1, ... of a signal at a real rate, as
    // the board digitises it (also for tests that build expectations).
    static void generate(const AirspySignal& signal, double realRateHz, uint64_t first, size_t count,
                         uint16_t* out);

private:
    bool vendorReply(uint8_t request, uint16_t index, std::vector<uint8_t>& reply) override;
    int vendorOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length) override;
    void nextSamplesLocked(size_t count);

    // Guarded by mutex_. The rate selected (sampleRateHz) is the complex
    // one: the board streams real samples at twice it, and streamedSamples
    // counts those real samples.
    bool packing_ = false;
    uint32_t frequencyHz_ = 0;
    std::array<int, 5> gains_{};
    std::array<uint8_t, 256> gpio_{};
    std::vector<uint16_t> samples_;
};

}  // namespace vs_sim
