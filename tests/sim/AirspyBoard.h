#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/EmulatedDevice.h"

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
class AirspyBoard final : public EmulatedDevice {
public:
    static constexpr uint16_t kVendorId = 0x1D50;
    static constexpr uint16_t kProductId = 0x60A1;

    explicit AirspyBoard(std::string serial, AirspyKnobs knobs = {});

    uint16_t vendorId() const override { return kVendorId; }
    uint16_t productId() const override { return kProductId; }
    uint16_t deviceVersion() const override { return 0x0100; }
    uint8_t serialIndex() const override { return 3; }
    int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length) override;
    int setAltSetting(int interface, int alt) override;
    int stringDescriptor(uint8_t index, uint8_t* buffer, int length) override;
    bool receiving() const override;
    bool stalled() const override;
    bool halted() const override;
    void readStream(uint8_t* dst, size_t n) override;
    double streamBytesPerSecond() const override;
    SimFaults faults() const override;

    void setFaults(const SimFaults& f);
    void setKnobs(const AirspyKnobs& k);
    void setSignal(const AirspySignal& s);
    // Lets the control transfers held by holdControl through (and clears it).
    void releaseControl();
    // Blocks until at least n control transfers are being held.
    void waitHeldControls(int n);

    // Observation.
    std::vector<ControlRecord> controlLog() const;
    void clearControlLog();
    uint32_t sampleRateHz() const;  // the complex rate selected (real samples at twice it)
    uint32_t frequencyHz() const;
    bool packing() const;
    bool biasTee() const;
    // LNA, mixer and VGA registers and the two AGC switches, as last set.
    std::array<int, 5> gains() const;
    uint64_t streamedSamples() const;

    // The 12-bit sample stream k = 0, 1, ... of a signal at a real rate, as
    // the board digitises it (also for tests that build expectations).
    static void generate(const AirspySignal& signal, double realRateHz, uint64_t first, size_t count,
                         uint16_t* out);

private:
    int vendorIn(uint8_t request, uint16_t index, uint8_t* data, uint16_t length);
    int vendorOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length);
    void nextSamplesLocked(size_t count);

    const std::string serial_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    // Everything below is guarded by mutex_.
    AirspyKnobs knobs_;
    AirspySignal signal_;
    SimFaults faults_;
    std::vector<ControlRecord> log_;
    bool receiving_ = false;
    bool packing_ = false;
    uint32_t rateHz_ = 0;
    uint32_t frequencyHz_ = 0;
    std::array<int, 5> gains_{};
    std::array<uint8_t, 256> gpio_{};
    uint64_t streamPos_ = 0;  // real samples since plugging in
    std::vector<uint16_t> samples_;
    int heldControls_ = 0;
};

}  // namespace vs_sim
