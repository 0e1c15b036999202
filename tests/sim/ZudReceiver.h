#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "sim/EmulatedDevice.h"
#include "sim/SimSignalParts.h"
#include "sim/ZudModels.h"

namespace vs_sim {

// The signal an emulated receiver puts into its stream: a tone at an offset
// over noise, with a DC offset and IQ imbalance. The tone's level follows
// the programmed gain reduction (dB for dB, relative to referenceGrDb).
struct SimSignal {
    double sampleRateHz = 2e6;
    double toneOffsetHz = 100e3;
    double toneDbfs = -20.0;       // at referenceGrDb
    int referenceGrDb = 40;
    double noiseDbfs = -60.0;      // per component, RMS
    double dcI = 0.01, dcQ = -0.02;  // fractions of full scale
    double gainImbalance = 1.02;   // Q amplitude over I amplitude
    double phaseErrorRad = 0.01;
    // While the bridge word's HDR bit (0x400 of register 0x08) is set, the
    // RSPdx's converter sees the antenna directly: a real tone at this RF
    // in the I plane, Q zero.
    double hdrToneHz = 1010e3;
    // RSPduo: tuner B's tone offset, and the IF both tuners' real signals
    // sit at while the stream carries the two tuners (A in I, B in Q): the
    // one the driver tunes for, 1.58 MHz at 6 MHz with a narrow filter.
    double toneBOffsetHz = -250e3;
    double duoIfHz = 1580e3;
    // RSPduo: tuner B's tone level at referenceGrDb; NaN: toneDbfs.
    double toneBDbfs = std::numeric_limits<double>::quiet_NaN();
    // An antenna signal far too strong for the front end: the tone is
    // clipped at full scale whatever the gain reduction.
    bool clipping = false;
};

// One emulated ZUD receiver: descriptors, boot loader, bridge registers and
// the packet stream. Thread safe; every method takes the receiver's lock.
class ZudReceiver final : public EmulatedDevice {
public:
    ZudReceiver(const ZudModel& model, std::string serial, bool inBootLoader);

    // Descriptor view.
    uint16_t vendorId() const override { return kZudVendorId; }
    uint16_t productId() const override { return model_.productId; }
    uint16_t deviceVersion() const override;
    uint8_t serialIndex() const override { return 3; }
    const ZudModel& model() const { return model_; }
    std::string serial() const;

    // Endpoint 0. Returns bytes moved or a negative libusb code.
    int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length) override;
    int setAltSetting(int interface, int alt) override;
    int stringDescriptor(uint8_t index, uint8_t* buffer, int length) override;

    // Stream: whether the bridge sends, and the next `n` bytes of its byte stream.
    bool receiving() const override;
    bool stalled() const override;
    bool halted() const override;
    uint8_t altSetting() const;
    // The payload format of the packets it sends now (0-4).
    int payloadFormat() const;
    void readStream(uint8_t* dst, size_t n) override;
    double streamBytesPerSecond() const override;

    // Boot loader: an accepted restart makes the bus re-enumerate the device.
    bool takeRestart() override;
    std::vector<uint8_t> uploadedImage() const;
    void setEeprom(uint16_t address, const std::vector<uint8_t>& bytes);

    // Observation.
    std::vector<ControlRecord> controlLog() const;
    void clearControlLog();
    uint32_t registerValue(uint8_t reg) const;
    // The byte last written to a GPIO port through a request (0x49 to 0x4B),
    // or -1 when none was. The bridge's latch writes (wValue 0x0000 and
    // 0x0100) are ports 0x00 and 0x01.
    int gpioByte(uint8_t request, uint8_t port) const;
    // Whether the model's bias-T is on (its active-low bit written clear);
    // false for a model without one and before any write.
    bool biasTOn() const;
    // The ADC rate the clock words in registers 0x04 and 0x03 make, Hz; 0
    // before a clock word was written.
    double programmedSampleRateHz() const;
    int gainReductionDb() const;
    // RSPduo: a tuner's (1 A, 2 B) programmed gain reduction, the tuners the
    // select field reaches now (1 A, 2 B, 3 both, 0 none) and whether the
    // stream carries both tuners (the path bits of the two dual expanders differ).
    int tunerGainReductionDb(int tuner) const;
    int selectedTuners() const;
    bool dualStream() const;
    uint64_t packetsSent() const;
    double sampleRateHz() const;

    SimFaults faults() const override;
    void setFaults(const SimFaults& f);
    void setSignal(const SimSignal& s);
    void setStatusByte(uint8_t status);
    SimSignal signal() const;
    // Appends every control transfer to this file as it happens, one line
    // each: "TYPE REQUEST VALUE INDEX LENGTH [DATA]" in hexadecimal.
    void setControlLogFile(std::string path);

private:
    void applyRegisterLocked(uint8_t reg, uint32_t value);
    bool failsLocked(uint8_t request, uint16_t value);
    double paceRateHzLocked() const;
    void scheduleEchoLocked(int kind);
    void makePacketLocked();
    int payloadFormatLocked() const;
    void encodePayloadLocked(uint8_t* payload, int format);
    // What stays fixed over one packet's samples (the lock is held for the
    // whole packet): amplitudes, the tones' rotations and the phases they end at.
    struct SignalPlan {
        enum class Mode { Single, Hdr, Dual } mode = Mode::Single;
        double sigma = 0.0;          // noise RMS per component
        double ampI = 0.0;           // tone amplitude in I (dual: tuner A)
        double ampQ = 0.0;           // in Q: imbalanced single tone, or dual tuner B
        double cosErr = 1.0, sinErr = 0.0;  // the single tone's IQ phase error
        ToneRotor a, b;
        double* phaseA = nullptr;    // the phases advanced at the packet's end
        double* phaseB = nullptr;
        double stepA = 0.0, stepB = 0.0;  // rad per sample
        size_t samples = 0;
    };
    SignalPlan planSignalLocked();
    void nextSampleLocked(SignalPlan& plan, double& i, double& q);
    void finishSignalLocked(const SignalPlan& plan);
    int selectedTunersLocked() const;
    bool dualStreamLocked() const;

    const ZudModel model_;
    mutable std::mutex mutex_;
    // Everything below is guarded by mutex_.
    std::string serial_;
    bool bootLoader_;
    bool restartPending_ = false;
    std::vector<uint8_t> ram_;
    std::array<uint8_t, 256> eeprom_{};
    std::array<uint32_t, 64> registers_{};
    // Per GPIO request (0x49 + n) and port: the byte written last, -1 before.
    std::array<std::array<int16_t, 256>, 3> gpio_{};
    uint32_t failMatches_ = 0;  // requests that matched the failure so far
    uint32_t clockWord_ = 0;    // the last ADC clock pair written: register 0x03's word...
    uint32_t clockFrac_ = 0;    // ...and register 0x04's fraction
    uint8_t statusByte_ = 0x01;
    uint8_t alt_ = 0;
    bool receiving_ = false;
    int grDb_;
    int tunerGrDb_[2] = {40, 40};
    SimFaults faults_;
    SimSignal signal_;
    std::vector<ControlRecord> log_;
    std::string logFile_;  // empty: none
    // Toggle echo: the value in the header now, and flips not yet visible.
    std::array<uint8_t, 3> toggles_{};
    std::vector<std::pair<uint64_t, int>> echoes_;  // (packet index at which it shows, kind)
    // Stream state.
    uint64_t packetIndex_ = 0;
    uint64_t sampleNumber_ = 0;
    double phase_ = 0.0;
    double hdrPhase_ = 0.0;
    double phaseB_ = 0.0;
    double duoPhaseA_ = 0.0;
    double duoPhaseB_ = 0.0;
    size_t noisePos_ = 0;  // next pair of NoiseTable
    std::array<uint8_t, 1024> packet_{};
    size_t packetPos_ = 1024;  // consumed bytes of packet_
};

// Number of samples one packet of format 0..4 carries.
int simSamplesPerPacket(int format);

}  // namespace vs_sim
