// The vendor protocol of the Airspy HF+ over one opened USB device: the
// opening sequence (alternate setting, rate list with its low-IF flags,
// attenuator steps, calibration block, identity, version, bias-T outputs),
// tuning with the calibration and a residual software shift, rate choice,
// the receiver, AGC, attenuator, preamplifier and bias-T switches, and the
// conversion of the bulk stream's 16-bit pairs into corrected complex floats.
//
// Results are 0 or -1; nothing here logs. The driver calls the control side
// with its device mutex held and convertSamples from its stream thread;
// mutex_ keeps a block's conversion whole against a retune or rate change.
// USB requests run without mutex_.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/device/airspyhf/IqBalancer.h"

namespace zovizid::platform {
class UsbDevice;
}

namespace zovizid::device::airspyhf {

inline constexpr uint8_t kStreamEndpoint = 0x81;
inline constexpr uint32_t kFallbackRateHz = 768'000;
inline constexpr uint32_t kMaxListedRates = 100;
inline constexpr uint32_t kMaxAttenuatorSteps = 64;
inline constexpr int kMaxBiasTees = 8;
inline constexpr uint32_t kCalibrationMagic = 0xA5CA71B0;
inline constexpr size_t kCalibrationBytes = 256;
inline constexpr size_t kBoardIdBytes = 20;
inline constexpr size_t kTextBytes = 64;
inline constexpr uint32_t kZeroIfFloorKhz = 180;
inline constexpr uint32_t kLowIfFloorKhz = 84;
inline constexpr double kLoOffsetHz = 5000.0;  // the LO sits this far above on zero-IF rates
inline constexpr float kInitialPhase = 0.00006f;
inline constexpr float kInitialAmplitude = -0.0045f;

// Vendor requests as the firmware numbers them.
enum Request : uint8_t {
    kReceiverMode = 1,
    kSetFrequency = 2,
    kGetSampleRates = 3,
    kSetSampleRate = 4,
    kConfigRead = 5,
    kGetSerialNumberBoardId = 7,
    kGetVersionString = 9,
    kSetAgc = 10,
    kSetAgcThreshold = 11,
    kSetAttenuator = 12,
    kSetLna = 13,
    kGetSampleRateArchitectures = 14,
    kGetFilterGain = 15,
    kGetFrequencyDelta = 16,
    kSetVctcxoCalibration = 17,
    kSetFrontendOptions = 18,
    kGetAttenuationSteps = 19,
    kGetBiasTeeCount = 20,
    kGetBiasTeeName = 21,
    kSetBiasTee = 22,
};

inline constexpr float kDefaultAttenuatorStepsDb[] = {0, 6, 12, 18, 24, 30, 36, 42, 48};

class Context {
public:
    explicit Context(platform::UsbDevice& usb);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    int vendorWrite(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length);
    int vendorRead(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length);
    int clearHalt(uint8_t endpoint);

    // Only a refused alternate setting fails it; every other read falls
    // back to defaults.
    int open();
    void readRates();
    void readAttenuatorSteps();
    void readCalibration();

    int setFrequency(double hz);
    // x above 100: a listed rate in Hz; else an index into the list.
    int setSampleRate(uint32_t x);
    int setPpm(double ppm, bool retune);
    int setReceiverMode(uint8_t mode);
    int startReceiver();
    int stopReceiver();
    int setAgc(uint8_t on);
    int setAgcThreshold(uint8_t high);
    int setAttenuationStep(uint8_t index);
    int setAttenuationDb(float db);
    int setPreamp(uint8_t on);
    int setBiasTee(uint8_t on);
    void setCorrectionEnabled(int on);
    void setOptimalPoint(float w);

    // count raw samples (4 bytes each, Q word first) into out: scaled by the
    // filter gain, IQ-corrected on zero-IF rates, shifted by shiftHz. The
    // corrector is made for blocks of kBalancerFftSize.
    void convertSamples(const uint8_t* raw, HfComplex* out, int count);

    const char* biasTeeName(int output) const;

    // Read access for the driver (the control side, under its mutex).
    const std::vector<uint32_t>& rates() const { return rates_; }
    const std::vector<uint8_t>& lowIfByRate() const { return lowIfByRate_; }
    const std::vector<float>& attenuatorStepsDb() const { return attenuatorStepsDb_; }
    uint32_t currentRate() const;
    bool lowIf() const;
    uint32_t loKhz() const { return loKhz_; }
    int32_t calibrationPpb() const { return calibrationPpb_; }
    uint16_t calibrationSetting8() const { return calibrationSetting8_; }
    uint32_t calibrationSetting12() const { return calibrationSetting12_; }
    double frequencyDelta() const { return frequencyDelta_; }
    double shiftHz() const;
    float filterGain() const;
    uint32_t serialHigh() const;  // the board identity's word at offset 4
    uint32_t serialLow() const;   // and at offset 8
    const char* version() const { return version_; }
    int biasTeeCount() const { return biasTeeCount_; }

private:
    void restartBalancerLocked();

    platform::UsbDevice& usb_;
    // Written only by the control side.
    std::vector<uint32_t> rates_;        // Hz, in the device's order
    std::vector<uint8_t> lowIfByRate_;   // non-zero: that rate runs low-IF
    std::vector<float> attenuatorStepsDb_;
    uint32_t loKhz_ = 0;                 // last LO sent; 0: none since opening
    double frequencyDelta_ = 0.0;        // Hz, the device's tuning remainder
    int32_t calibrationPpb_ = 0;
    uint16_t calibrationSetting8_ = 0;
    uint32_t calibrationSetting12_ = 0;
    double userPpb_ = 0.0;
    uint8_t boardId_[kBoardIdBytes] = {};
    char version_[kTextBytes] = {};
    int biasTeeCount_ = 0;
    std::vector<std::array<char, kTextBytes>> biasTeeNames_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    uint32_t currentRate_ = 0;
    uint8_t lowIf_ = 0;
    float filterGain_ = 1.0f;
    double wantedFrequency_ = 0.0;  // Hz, before correction
    double shiftHz_ = 0.0;
    int correctionEnabled_ = 1;
    float optimalPoint_ = 0.0f;
    float phasorRe_ = 1.0f, phasorIm_ = 0.0f;
    hf_iq_balancer* balancer_ = nullptr;  // owned
};

}  // namespace zovizid::device::airspyhf
