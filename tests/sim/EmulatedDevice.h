#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vs_sim {

// Faults the tests switch on. Counts are in transfers or packets of the stream.
struct SimFaults {
    bool noEcho = false;            // toggles never follow the writes
    uint32_t echoDelayPackets = 4;  // packets between a write and its echo
    int failRequest = -1;           // bRequest answered with failRequestCode
    int failRequestCode = -9;       // a stall by default
    int failRequestPort = -1;       // ZUD: only requests with this wValue high byte (-1: any)
    uint32_t failRequestAt = 0;     // ZUD: only the Nth matching request fails (0: every one)
    bool failOpen = false;
    int failOpenCode = -3;
    bool failClaim = false;
    int failClaimCode = -6;
    int claimsAllowed = -1;         // claims of interface 0 that succeed; later ones find it busy (-1: all)
    bool failSerial = false;
    bool stalled = false;           // the bridge stops answering: transfers time out
    bool halted = false;            // the stream endpoint is halted: transfers end with a stall
    uint32_t shortBulkEvery = 0;    // every Nth bulk transfer ends early...
    uint32_t shortBulkBytes = 512 * 3;  // ...after this many bytes
    uint32_t errorEvery = 0;        // every Nth transfer completes with status 1
    uint32_t timeoutEvery = 0;      // every Nth transfer times out
    uint32_t oddIsoEvery = 0;       // every Nth iso transfer has short/empty packets
    uint32_t startOffsetBytes = 0;  // the stream starts this far inside a packet
    int restartAnswer = -4;         // what the CPU restart request returns (the bridge drops off)
    int absentListings = 1;         // listings a restarting bridge is missing from
    bool neverReturn = false;       // a restarted bridge never comes back
    bool holdCancelled = false;     // a cancelled transfer does not complete until the bus releases it
};

struct ControlRecord {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    std::vector<uint8_t> data;  // host-to-device data stage
};

// What the emulated bus needs of a device plugged into it: its descriptors,
// endpoint 0, and the byte stream of its bulk (or isochronous) endpoint with
// the pace at which it produces it. Implementations are thread safe.
class EmulatedDevice {
public:
    virtual ~EmulatedDevice() = default;

    virtual uint16_t vendorId() const = 0;
    virtual uint16_t productId() const = 0;
    virtual uint16_t deviceVersion() const = 0;
    virtual uint8_t serialIndex() const = 0;

    // Endpoint 0. Returns bytes moved or a negative libusb code.
    virtual int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length) = 0;
    virtual int setAltSetting(int interface, int alt) = 0;
    virtual int stringDescriptor(uint8_t index, uint8_t* buffer, int length) = 0;

    // Stream: whether the device sends, whether it stopped answering or its
    // endpoint is halted, its next n bytes, and how many bytes a second it
    // produces (0: as fast as they are asked for).
    virtual bool receiving() const = 0;
    virtual bool stalled() const { return false; }
    virtual bool halted() const { return false; }
    virtual void readStream(uint8_t* dst, size_t n) = 0;
    virtual double streamBytesPerSecond() const = 0;

    // A device that restarted leaves the bus and comes back; true once per restart.
    virtual bool takeRestart() { return false; }
    virtual SimFaults faults() const = 0;
};

// A device that only answers its descriptors (a dongle of another vendor).
class PlainDevice final : public EmulatedDevice {
public:
    PlainDevice(uint16_t vendorId, uint16_t productId, std::string serial, uint8_t serialIndex)
        : vendorId_(vendorId), productId_(productId), serial_(std::move(serial)), serialIndex_(serialIndex) {}

    uint16_t vendorId() const override { return vendorId_; }
    uint16_t productId() const override { return productId_; }
    uint16_t deviceVersion() const override { return 0x0100; }
    uint8_t serialIndex() const override { return serialIndex_; }
    int control(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t) override { return -9; }
    int setAltSetting(int, int) override { return -5; }
    int stringDescriptor(uint8_t index, uint8_t* buffer, int length) override;
    bool receiving() const override { return false; }
    void readStream(uint8_t*, size_t) override {}
    double streamBytesPerSecond() const override { return 0.0; }
    SimFaults faults() const override { return {}; }

private:
    const uint16_t vendorId_, productId_;
    const std::string serial_;
    const uint8_t serialIndex_;
};

}  // namespace vs_sim
