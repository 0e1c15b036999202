#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/Logger.h"
#include "core/platform/usb/UsbEnumerator.h"
#include "zovizid_api.h"

namespace zovizid::service {

class ServiceDevice;

// Finds the receivers on USB and keeps the service's table of them: 16 slots
// in which a receiver stays for as long as it is plugged in (matched by its
// serial number). Every public operation takes the table's recursive mutex.
class Enumerator {
public:
    static constexpr int kMaxDevices = 16;

    struct Deps {
        platform::UsbEnumerator* usb = nullptr;  // not owned; null: no USB back end
        platform::Logger* logger = nullptr;      // not owned; may be null
        std::function<void(int ms)> sleep;       // empty: platform::sleepMs
        std::string firmwareDir;
        std::string firmwareSet;
        std::string ownFirmwareDir;
        std::function<void(const char* file, const char* function, int line, const std::string& message)>
            reportError;
    };

    // The first ten bytes of a platform::UsbDeviceInfo.
    struct UsbId {
        uint16_t vendorId, productId, deviceVersion;
        uint8_t bus, port, address, serialIndex;
    };

    struct DeviceRecord {
        uint32_t vid = 0, pid = 0, rev = 0;
        char serial[64] = {};
        UsbId usbId = {};
        std::string path;
        std::string serialText;
        uint64_t location = 0;  // bus << 8 | address
        uint8_t devAvail = 0;   // interface 0 could be claimed at the scan
        uint8_t hwVer = 0;
        uint8_t tunersInUse = 0;
        uint8_t rspDuoMode = 0;
        uint32_t masterMissed = 0, slaveMissed = 0;
        uint8_t noHeartbeat = 0;
        uint8_t masterGone = 0;
        uint8_t valid = 0;
        uint8_t bus = 0, port = 0;
        uint8_t kernelDetached = 0;
    };

    // A slot is free while its serial is empty.
    struct DeviceSlot : DeviceRecord {
        std::unique_ptr<platform::UsbDevice> usbDevice;  // between openDriver and closeDriver
        std::shared_ptr<ServiceDevice> device;           // while selected
    };

    explicit Enumerator(Deps deps);
    ~Enumerator();
    Enumerator(const Enumerator&) = delete;
    Enumerator& operator=(const Enumerator&) = delete;

    int scanUsbDevices();
    int scanDevicesLocked();
    int refreshDeviceList();
    int getDevices(zovizid_api_DeviceT* devices, unsigned maxDevices, unsigned* count);
    // The record of an RSPduo opened in master mode whose other tuner a
    // slave may take (EnumeratorSlaveRow.cpp); false for any other slot.
    static bool slaveRow(const DeviceSlot& slot, zovizid_api_DeviceT& out);
    int findBySerial(const char* serial);
    int openDriver(int slot);
    void closeDriver(int slot);
    void logBackendOnce();
    void appendVariantCode(DeviceRecord& record, int serialLength, int count);
    bool firmwareUploadAll(std::vector<platform::UsbDeviceInfo>& devices, bool* failed);

    std::recursive_mutex& mutex() { return mutex_; }
    // The caller holds mutex().
    DeviceSlot& slot(int index) { return slots_[static_cast<size_t>(index)]; }
    const DeviceRecord& scanRecord(int index) const { return records_[static_cast<size_t>(index)]; }
    int scanCount() const { return recordCount_; }

    // Set by the service core; called with the mutex held.
    std::function<void(int slot)> onSlotGone;

private:
    void log(int level, const char* tag, const char* format, ...) __attribute__((format(printf, 4, 5)));
    int waitForReEnumeration(std::vector<platform::UsbDeviceInfo>& list, int expected);
    bool evaluateDevice(const platform::UsbDeviceInfo& info, int& k);
    void clearSlot(DeviceSlot& s);
    // Whether this service has the slot's receiver open (selected, or opened
    // for a moment by a listing).
    static bool inUse(const DeviceSlot& s);

    Deps deps_;
    std::array<DeviceRecord, kMaxDevices> records_;
    std::array<DeviceSlot, kMaxDevices> slots_;
    int recordCount_ = 0;
    bool versionLogged_ = false;
    // Guards everything above; re-entered by the hooks and by getDevices.
    std::recursive_mutex mutex_;
};

}  // namespace zovizid::service
