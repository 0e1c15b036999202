#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
};

// Faults the tests switch on. Counts are in transfers or packets of the stream.
struct SimFaults {
    bool noEcho = false;            // toggles never follow the writes
    uint32_t echoDelayPackets = 4;  // packets between a write and its echo
    int failRequest = -1;           // bRequest answered with failRequestCode
    int failRequestCode = -9;       // a stall by default
    bool failOpen = false;
    int failOpenCode = -3;
    bool failClaim = false;
    int failClaimCode = -6;
    bool failSerial = false;
    bool stalled = false;           // the bridge stops answering: transfers time out
    bool halted = false;            // the stream endpoint is halted: transfers end with a stall
    uint32_t shortBulkEvery = 0;    // every Nth bulk transfer ends early...
    uint32_t shortBulkBytes = 512 * 3;  // ...after this many bytes (a multiple of 512)
    uint32_t errorEvery = 0;        // every Nth transfer completes with status 1
    uint32_t timeoutEvery = 0;      // every Nth transfer times out
    uint32_t oddIsoEvery = 0;       // every Nth iso transfer has short/empty packets
    uint32_t startOffsetBytes = 0;  // the stream starts this far inside a packet
    int restartAnswer = -4;         // what the CPU restart request returns (the bridge drops off)
    int absentListings = 1;         // listings a restarting bridge is missing from
    bool neverReturn = false;       // a restarted bridge never comes back
};

struct ControlRecord {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    std::vector<uint8_t> data;  // host-to-device data stage
};

// One emulated ZUD receiver: descriptors, boot loader, bridge registers and
// the packet stream. Thread safe; every method takes the receiver's lock.
class ZudReceiver {
public:
    ZudReceiver(const ZudModel& model, std::string serial, bool inBootLoader);

    // Descriptor view.
    uint16_t vendorId() const { return kZudVendorId; }
    uint16_t productId() const { return model_.productId; }
    uint16_t deviceVersion() const;
    uint8_t serialIndex() const { return 3; }
    const ZudModel& model() const { return model_; }
    std::string serial() const;

    // Endpoint 0. Returns bytes moved or a negative libusb code.
    int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length);
    int setAltSetting(int interface, int alt);
    int stringDescriptor(uint8_t index, uint8_t* buffer, int length);

    // Stream: whether the bridge sends, and the next `n` bytes of its byte stream.
    bool receiving() const;
    bool stalled() const;
    bool halted() const;
    uint8_t altSetting() const;
    // The payload format of the packets it sends now (0-4).
    int payloadFormat() const;
    void readStream(uint8_t* dst, size_t n);

    // Boot loader: an accepted restart makes the bus re-enumerate the device.
    bool takeRestart();
    std::vector<uint8_t> uploadedImage() const;
    void setEeprom(uint16_t address, const std::vector<uint8_t>& bytes);

    // Observation.
    std::vector<ControlRecord> controlLog() const;
    void clearControlLog();
    uint32_t registerValue(uint8_t reg) const;
    int gainReductionDb() const;
    uint64_t packetsSent() const;
    double sampleRateHz() const;

    SimFaults faults() const;
    void setFaults(const SimFaults& f);
    void setSignal(const SimSignal& s);
    void setStatusByte(uint8_t status);

private:
    void applyRegisterLocked(uint8_t reg, uint32_t value);
    void scheduleEchoLocked(int kind);
    void makePacketLocked();
    int payloadFormatLocked() const;
    void encodePayloadLocked(uint8_t* payload, int format);
    void nextSampleLocked(double& i, double& q);

    const ZudModel model_;
    mutable std::mutex mutex_;
    // Everything below is guarded by mutex_.
    std::string serial_;
    bool bootLoader_;
    bool restartPending_ = false;
    std::vector<uint8_t> ram_;
    std::array<uint8_t, 256> eeprom_{};
    std::array<uint32_t, 64> registers_{};
    std::array<uint8_t, 6> gpio_{};  // per expander request, registers 0x12 and 0x13
    uint8_t statusByte_ = 0x01;
    uint8_t alt_ = 0;
    bool receiving_ = false;
    int grDb_;
    SimFaults faults_;
    SimSignal signal_;
    std::vector<ControlRecord> log_;
    // Toggle echo: the value in the header now, and flips not yet visible.
    std::array<uint8_t, 3> toggles_{};
    std::vector<std::pair<uint64_t, int>> echoes_;  // (packet index at which it shows, kind)
    // Stream state.
    uint64_t packetIndex_ = 0;
    uint64_t sampleNumber_ = 0;
    double phase_ = 0.0;
    uint64_t noiseState_ = 0x9E3779B97F4A7C15ull;
    std::array<uint8_t, 1024> packet_{};
    size_t packetPos_ = 1024;  // consumed bytes of packet_
};

// Number of samples one packet of format 0..4 carries.
int simSamplesPerPacket(int format);

}  // namespace vs_sim
