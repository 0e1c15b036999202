#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/usb/UsbEnumerator.h"
#include "sim/EmulatedDevice.h"
#include "sim/ZudReceiver.h"

namespace vs_sim {

class SimTransfer;

// The emulated USB bus: the receivers plugged into it, their addresses, and
// the asynchronous transfers waiting to complete. Transfers complete only in
// handleEvents, on the caller's thread, as libusb's do.
class SimBus {
public:
    struct Slot {
        std::shared_ptr<EmulatedDevice> device;
        uint8_t bus = 1;
        uint8_t port = 1;
        // Read without the bus lock by every call on an opened device: the
        // bus thread holds that lock while it makes a transfer's data, and
        // an unpaced stream would keep a control transfer waiting for it.
        std::atomic<uint8_t> address{0};
        std::atomic<bool> present{true};  // false once unplugged or while re-enumerating
        bool unplugged = false;
        int absentListings = 0;  // listings left before a restarted bridge is back
        int opens = 0;
        // The opened device holding interface 0: as the kernel does, a claim
        // through any other handle is refused with LIBUSB_ERROR_BUSY.
        std::atomic<const void*> claimedBy{nullptr};
        std::atomic<int> claims{0};  // successful claims of interface 0, for SimFaults::claimsAllowed
        // Stream pacing: when the bridge will have produced its next bytes.
        std::chrono::steady_clock::time_point streamClock{};
        uint64_t transfers = 0;  // completed transfers, for the every-Nth faults
    };

    // speed: stream time runs this many times faster than real time; 0 delivers at once.
    explicit SimBus(double speed = 0.0);
    ~SimBus();

    std::shared_ptr<ZudReceiver> plug(const char* model, const std::string& serial, bool bootLoader,
                                      uint8_t bus = 1, uint8_t port = 1);
    // A device that only answers its descriptors (a dongle of another vendor).
    void plugPlain(uint16_t vendorId, uint16_t productId, const std::string& serial, uint8_t serialIndex,
                   uint8_t bus, uint8_t port);
    // Any emulated device; it gets the next address.
    void plugDevice(std::shared_ptr<EmulatedDevice> device, uint8_t bus = 1, uint8_t port = 1);
    void unplug(const std::shared_ptr<EmulatedDevice>& device);
    void setSpeed(double speed);

    std::vector<zovizid::platform::UsbDeviceInfo> list(uint16_t vendorId) { return listImpl(true, vendorId); }
    std::vector<zovizid::platform::UsbDeviceInfo> listAll() { return listImpl(false, 0); }
    std::shared_ptr<Slot> find(uint64_t busAddress);
    int opens(const std::shared_ptr<EmulatedDevice>& device);
    // Whether an opened device at that address has left the bus.
    bool gone(const Slot& slot, uint8_t address);

    int submit(SimTransfer& t);
    int cancel(SimTransfer& t);
    void forget(SimTransfer& t);
    int handleEvents(unsigned ms);
    void interrupt();
    // Lets the cancelled transfers that a holdCancelled fault kept back complete.
    void releaseHeld();
    // Transfers submitted and not yet completed.
    size_t pendingCount();
    // Waits until no transfer is pending and no completion callback is
    // running (a callback may submit again); false when limit passes first.
    bool waitSettled(std::chrono::milliseconds limit);

private:
    std::vector<zovizid::platform::UsbDeviceInfo> listImpl(bool byVendor, uint16_t vendorId);
    bool completeOneLocked(SimTransfer*& done);
    void fillLocked(Slot& s, SimTransfer& t);

    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    std::vector<std::shared_ptr<Slot>> slots_;
    std::vector<SimTransfer*> pending_;  // submission order
    int callbacksRunning_ = 0;
    std::condition_variable settled_;  // pending_ empty and no callback running
    uint8_t nextAddress_ = 2;
    bool interrupted_ = false;
    double speed_;
};

class SimTransfer final : public zovizid::platform::UsbTransfer {
public:
    SimTransfer(SimBus& bus, std::shared_ptr<SimBus::Slot> slot) : bus_(bus), slot_(std::move(slot)) {}
    ~SimTransfer() override { bus_.forget(*this); }

private:
    friend class SimBus;
    SimBus& bus_;
    std::shared_ptr<SimBus::Slot> slot_;
    bool pending_ = false;
    bool cancelled_ = false;
    bool held_ = false;  // cancelled under holdCancelled: completes only after releaseHeld
    std::chrono::steady_clock::time_point submitted_{};
};

// An opened emulated device.
class SimDevice final : public zovizid::platform::UsbDevice {
public:
    SimDevice(SimBus& bus, std::shared_ptr<SimBus::Slot> slot);
    ~SimDevice() override;  // closing a handle gives up its claim

    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, unsigned timeoutMs) override;
    int claimInterface(int interface) override;
    int releaseInterface(int interface) override;
    int setInterfaceAltSetting(int interface, int altSetting) override;
    int getStringDescriptorAscii(uint8_t index, uint8_t* buffer, int length) override;
    int setConfiguration(int configuration) override;
    int kernelDriverActive(int interface) override;
    int probeOpen() override;
    std::unique_ptr<zovizid::platform::UsbTransfer> allocTransfer(int isoPackets) override;
    int submitTransfer(zovizid::platform::UsbTransfer& transfer) override;
    int cancelTransfer(zovizid::platform::UsbTransfer& transfer) override;
    int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeoutMs) override;

private:
    bool gone() const;

    SimBus& bus_;
    std::shared_ptr<SimBus::Slot> slot_;
    uint8_t address_;
    bool claimed_ = false;
};

// The in-process face of the emulator: a UsbEnumerator over a SimBus.
class SimEnumerator final : public zovizid::platform::UsbEnumerator {
public:
    explicit SimEnumerator(SimBus& bus) : bus_(bus) {}

    std::vector<zovizid::platform::UsbDeviceInfo> listDevices(uint16_t vendorId, bool readSerial) override;
    std::unique_ptr<zovizid::platform::UsbDevice> open(const zovizid::platform::UsbDeviceInfo& info,
                                                       int* error) override;
    std::unique_ptr<zovizid::platform::UsbDevice> wrapFd(intptr_t, int* error) override;
    zovizid::platform::UsbBackendVersion versionInfo() override;
    int handleEvents(unsigned ms) override { return bus_.handleEvents(ms); }
    void interruptEvents() override { bus_.interrupt(); }

private:
    SimBus& bus_;
};

}  // namespace vs_sim
