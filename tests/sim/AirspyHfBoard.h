#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sim/VendorBoard.h"

namespace vs_sim {

// What an emulated Airspy HF+ says about itself, and which requests it refuses.
struct AirspyHfKnobs {
    bool refuseAltSetting = false;
    std::vector<uint32_t> rates = {912'000, 768'000, 456'000, 384'000, 256'000, 192'000};  // Hz, its order
    std::vector<uint8_t> lowIf = {0, 0, 0, 0, 1, 1};  // per rate; missing entries are 0
    bool overrideRateCount = false;  // answer rateCount to the count request
    uint32_t rateCount = 0;
    std::vector<float> attenuatorStepsDb = {0, 6, 12, 18, 24, 30, 36, 42, 48};
    bool calibrated = true;  // the calibration block carries the magic
    int32_t calibrationPpb = 0;
    uint16_t calibrationSetting8 = 0x1234;
    uint32_t calibrationSetting12 = 0xABCD5678;
    uint32_t serialHigh = 0x3652C0DE;
    uint32_t serialLow = 0x00F1AB42;
    std::string version = "R3.0.7-CD";
    std::vector<std::string> biasTees = {"HF"};
    // The tuning remainder: the LO actually sits at kHz x 1000 - v x 1000 / 2^s.
    uint8_t deltaShift = 0;
    int32_t deltaValue = 0;  // signed 24 bits
    uint8_t filterAttenuationDb = 0;
    std::set<int> refused;  // vendor requests answered with a stall
    bool holdControl = false;  // control transfers wait until releaseControl()
    int heldRequest = -1;      // with holdControl: only this request waits (-1: every one)
};

// The HF signal at the antenna and the receiver's imperfections.
struct AirspyHfSignal {
    struct Carrier {
        double rfHz;
        double amplitude;  // of full scale
    };
    std::vector<Carrier> carriers;
    double gainImbalanceDb = 0.0;     // Q path against I
    double phaseImbalanceDeg = 0.0;   // Q path's skew
    double dcI = 0.0, dcQ = 0.0;      // of full scale
    double noiseRms = 0.0;            // of full scale, per part
};

// An emulated Airspy HF+: alternate setting 1, vendor requests 1-5, 7 and
// 9-22, the standard CLEAR_FEATURE(ENDPOINT_HALT), and the bulk stream of
// complex samples at the selected rate as two little-endian int16 words,
// Q first. The carriers come out at their offset from the true LO (the kHz
// LO less the remainder request 16 reports). Thread safe.
class AirspyHfBoard final : public VendorBoard<AirspyHfKnobs, AirspyHfSignal> {
public:
    static constexpr uint16_t kVendorId = 0x03EB;
    static constexpr uint16_t kProductId = 0x800C;

    explicit AirspyHfBoard(std::string serial, AirspyHfKnobs knobs = {});

    uint16_t vendorId() const override { return kVendorId; }
    uint16_t productId() const override { return kProductId; }
    uint16_t deviceVersion() const override { return 0x0100; }
    int setAltSetting(int interface, int alt) override;
    void readStream(uint8_t* dst, size_t n) override;
    double streamBytesPerSecond() const override;

    // Observation.
    int altSetting() const;
    uint32_t loKhz() const;
    double trueLoHz() const;
    bool agc() const;
    bool agcHighThreshold() const;
    int attenuatorStep() const;
    bool preamp() const;
    bool biasTee() const;

private:
    bool vendorReply(uint8_t request, uint16_t index, std::vector<uint8_t>& reply) override;
    int vendorOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length) override;
    double trueLoHzLocked() const;

    // Guarded by mutex_.
    int alt_ = 0;
    uint32_t loKhz_ = 0;
    bool agc_ = false, agcHigh_ = false, preamp_ = false, biasTee_ = false;
    int attenuator_ = 0;
};

}  // namespace vs_sim
