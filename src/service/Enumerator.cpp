/*
 * Scans USB for receivers and other supported devices, and keeps a table of slots whose indexes
 * stay stable between scans. A scan first uploads firmware to receivers that need it, waits for
 * them to come back, then fills records_ and recordCount_. refreshDeviceList merges those records
 * into slots_ by serial number, and getDevices builds the caller's list from the slots, so the
 * three steps run in that order. openDriver and closeDriver move a slot's USB handle in and out,
 * and getDevices also uses them briefly to read a code from the EEPROM. One recursive mutex guards
 * this state, so these methods can call each other while holding it.
 */
#include "service/Enumerator.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/device/common/ModelCatalogue.h"
#include "core/platform/AsciiCase.h"
#include "core/platform/Clock.h"
#include "service/FirmwareUpload.h"

namespace zovizid::service {
namespace {

constexpr int kDetail = 1, kWarning = 2, kError = 3;
// A receiver reporting this version is still in its boot loader: it is not counted as returned and
// gets no scan record.
constexpr uint16_t kBootLoaderVersion = 0x0200;
// Covers the pauses between polls, not the time spent listing and opening devices.
constexpr int kReEnumerationBudgetMs = 15000;
constexpr uint16_t kVariantEepromAddress = 17;
constexpr const char* kSourceFile = "src/service/Enumerator";

// Both the vendor and the product must match, so an unlisted product of the same vendor is neither
// expected back nor evaluated.
bool isKnownZovizid(const platform::UsbDeviceInfo& d) {
    return d.vendorId == device::kZovizidVendorId && device::modelForProductId(d.productId) != nullptr;
}

}  // namespace

Enumerator::Enumerator(Deps deps) : deps_(std::move(deps)) {
    // Guarantees a callable sleep, which waitForReEnumeration uses without checking.
    if (!deps_.sleep) deps_.sleep = [](int ms) { platform::sleepMs(static_cast<unsigned>(ms)); };
}

Enumerator::~Enumerator() = default;

void Enumerator::log(int level, const char* tag, const char* format, ...) {
    if (!deps_.logger) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in a serial number is not taken as a
    // format. Text beyond 1023 characters is cut off.
    deps_.logger->log(level, tag, "%s", text);
}

void Enumerator::logBackendOnce() {
    // The flag is set after these checks, so a scan without a backend or logger does not use up
    // the single report.
    if (versionLogged_ || !deps_.usb || !deps_.logger) return;
    versionLogged_ = true;
    const platform::UsbBackendVersion v = deps_.usb->versionInfo();
    log(kDetail, "logBackendOnce", "libusb version %d.%d.%d (0x%08x)", v.major, v.minor, v.micro, v.apiVersion);
    log(kDetail, "logBackendOnce", "libusb does%s have hotplug capability", v.hasHotplug ? "" : "n't");
    log(kDetail, "logBackendOnce", "libusb does%s support kernel detach capability",
        v.canDetachKernelDriver ? "" : "n't");
}

// Fills the scan records and leaves the slots alone; the device table changes when
// refreshDeviceList runs afterwards.
int Enumerator::scanUsbDevices() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int err = scanDevicesLocked();
    log(kDetail, "scanUsbDevices", "device scan: err = %d numDevices = %d", err, recordCount_);
    return err;
}

// Polls until the expected number of receivers is back or the budget is spent, and leaves the
// newest listing in list. The first pause is 1000 ms and later ones 500 ms, so 15000 ms allows at
// most 1 + 28 = 29 rounds. With expected 0 it returns at once and list is unchanged.
int Enumerator::waitForReEnumeration(std::vector<platform::UsbDeviceInfo>& list, int expected) {
    int budget = kReEnumerationBudgetMs;
    int found = 0;
    for (int round = 0; budget > 0 && found < expected; ++round) {
        const int pause = round == 0 ? 1000 : 500;
        budget -= pause;
        deps_.sleep(pause);
        list = deps_.usb->listDevices(device::kZovizidVendorId, false);
        // Each round counts afresh, because a receiver seen in the last listing may be gone from
        // this one.
        found = 0;
        for (const auto& d : list) {
            if (!isKnownZovizid(d)) continue;
            log(kDetail, "scanDevicesLocked", "found device %d with fw=0x%04x after reset (%d)", found + 1,
                d.deviceVersion, budget);
            if (d.deviceVersion == kBootLoaderVersion) continue;
            int err = 0;
            // A trial open: the handle is closed again at the end of this pass, so evaluateDevice
            // can open the device later.
            auto dev = deps_.usb->open(d, &err);
            if (dev) {
                ++found;
            } else {
                log(kError, "scanDevicesLocked", "libusb_open() %d", err);
                // Counted: the device is there, only not ours to open.
                if (err == platform::kUsbErrorAccess) ++found;
            }
        }
    }
    return found;
}

// The caller must hold mutex_. The return value is 0 on every path, and what was found shows in
// recordCount_, which is cleared first so that an early return means an empty scan.
int Enumerator::scanDevicesLocked() {
    recordCount_ = 0;
    if (!deps_.usb) return 0;
    logBackendOnce();
    std::vector<platform::UsbDeviceInfo> zovizid = deps_.usb->listDevices(device::kZovizidVendorId, false);
    std::vector<platform::UsbDeviceInfo> others;
    int watched = 0;
    // Devices of these vendors are kept when the catalogue has a name for their vendor and product
    // pair.
    const uint16_t* vendors = device::watchedVendorIds(&watched);
    for (int v = 0; v < watched; ++v)
        for (auto& d : deps_.usb->listDevices(vendors[v], false))
            if (d.vendorId == vendors[v] && device::usbDeviceName(d.vendorId, d.productId)) others.push_back(d);

    // Counted before the upload and including receivers in the boot loader, as this is the number
    // to wait for afterwards.
    const int expected = static_cast<int>(std::count_if(zovizid.begin(), zovizid.end(), isKnownZovizid));
    int toEvaluate = 0;
    if (zovizid.empty()) {
        if (others.empty()) return 0;
    } else {
        bool failed = false;
        const bool uploaded = firmwareUploadAll(zovizid, &failed);
        // A receiver whose upload failed stays in its boot loader; it is
        // skipped below and the other receivers are still listed.
        if (failed) log(kWarning, "scanDevicesLocked", "firmware upload failed; skipping that receiver");
        // Without an upload nothing was reset, so there is no need to wait and the first listing
        // is still good. After one, zovizid is replaced by the listing taken once the receivers
        // returned.
        toEvaluate = uploaded ? waitForReEnumeration(zovizid, expected) : expected;
    }
    if (toEvaluate > kMaxDevices) {
        log(kWarning, "scanDevicesLocked", "Found more devices than expected (%d) - will only evaluate first %d devices",
            toEvaluate, kMaxDevices);
        toEvaluate = kMaxDevices;
    }
    if (toEvaluate == 0 && others.empty()) return 0;

    std::vector<platform::UsbDeviceInfo> evaluation;
    for (const auto& d : zovizid) {
        // The limit applies to accepted receivers, so one skipped for its boot loader version does
        // not use up a place.
        if (static_cast<int>(evaluation.size()) >= toEvaluate) break;
        if (isKnownZovizid(d) && d.deviceVersion != kBootLoaderVersion) evaluation.push_back(d);
    }
    // Receivers come first, so when there are more devices than records it is the other vendors'
    // devices that drop out.
    evaluation.insert(evaluation.end(), others.begin(), others.end());

    int k = 0;
    // evaluateDevice advances k when it keeps a device, so the records have no gaps. With three
    // devices and the second one skipped, records 0 and 1 are filled and recordCount_ becomes 2.
    for (const auto& d : evaluation) {
        if (k >= kMaxDevices) break;
        evaluateDevice(d, k);
    }
    recordCount_ = k;
    return 0;
}

// Adds scan record k for one device when it can be identified; false when skipped.
bool Enumerator::evaluateDevice(const platform::UsbDeviceInfo& d, int& k) {
    log(kDetail, "scanDevicesLocked", "vid=0x%.4x pid=0x%.4x", d.vendorId, d.productId);
    DeviceRecord& rec = records_[static_cast<size_t>(k)];
    int err = 0;
    auto dev = deps_.usb->open(d, &err);
    if (!dev) {
        log(kError, "scanDevicesLocked", "libusb_open() %d", err);
        // A receiver that is open elsewhere (by our own driver, usually)
        // keeps its place from the slot that knows it.
        for (const DeviceSlot& s : slots_) {
            // Address, vendor and product must all agree, so a different device that now sits at
            // the same address does not inherit the slot's serial.
            if (!s.serial[0] || s.location != d.busAddress || s.vid != d.vendorId || s.pid != d.productId) continue;
            rec.vid = s.vid, rec.pid = s.pid, rec.rev = s.rev;
            std::memcpy(rec.serial, s.serial, sizeof rec.serial);
            rec.usbId = s.usbId;
            rec.path = s.path;
            rec.serialText = s.serialText;
            rec.location = d.busAddress;
            rec.devAvail = 0;
            rec.hwVer = s.hwVer, rec.valid = s.valid, rec.bus = s.bus, rec.port = s.port;
            ++k;
            return true;
        }
        return false;
    }
    // Records are reused from scan to scan, so old values must be cleared before fields are set
    // one by one.
    rec = DeviceRecord{};
    rec.usbId = UsbId{d.vendorId, d.productId, d.deviceVersion, d.bus, d.port, d.address, d.serialIndex};
    rec.path = d.path;
    rec.serialText = d.serial;
    rec.location = d.busAddress;
    rec.bus = d.bus, rec.port = d.port;
    // Claiming and releasing the interface tests whether the device is free. If the claim fails
    // the device is still listed, with devAvail left at 0.
    if (dev->claimInterface(0) == 0) {
        rec.devAvail = 1;
        dev->releaseInterface(0);
    }
    log(kDetail, "scanDevicesLocked", "desc.iSerialNumber = %x", d.serialIndex);

    const bool isZovizid = d.vendorId == device::kZovizidVendorId;
    // Another vendor's device with string index 0 has no serial to read and goes to the else
    // branch; a receiver is asked in either case.
    if (d.serialIndex != 0 || isZovizid) {
        const int n = dev->getStringDescriptorAscii(d.serialIndex, reinterpret_cast<uint8_t*>(rec.serial),
                                                    static_cast<int>(sizeof rec.serial));
        if (n < 0 && isZovizid) {
            // Without its serial a receiver cannot be told apart: skip it,
            // but keep listing the others.
            log(kError, "scanDevicesLocked", "libusb_get_string_descriptor_ascii() %d", n);
            rec = DeviceRecord{};
            return false;
        }
        // A string that fills the buffer has no room for a terminator at n, so the last byte is
        // cleared as well.
        if (n >= 0 && n < static_cast<int>(sizeof rec.serial)) rec.serial[n] = 0;
        rec.serial[sizeof rec.serial - 1] = 0;
        // A failed read passes length 0, so the device gets its bus and port as its serial instead
        // of being skipped.
        if (!isZovizid) appendVariantCode(rec, n < 0 ? 0 : n, k);
    } else {
        rec.serial[0] = 0;
        appendVariantCode(rec, 0, k);
    }
    rec.vid = d.vendorId, rec.pid = d.productId, rec.rev = d.deviceVersion;
    const device::ModelInfo* model = device::identifyUsbDevice(d.vendorId, d.productId);
    // Version 0 marks a device for which the catalogue has no model.
    rec.hwVer = model ? model->hwVersion : 0;
    log(kDetail, "scanDevicesLocked", "Dev%d:vid=%04x pid=%04x rev=%04x serno=%s bus=%03d port=%03d devAvail=%d", k,
        rec.vid, rec.pid, rec.rev, rec.serial, rec.bus, rec.port, rec.devAvail);
    rec.valid = 1;
    ++k;
    return true;
}

// Makes a serial unique by adding bus and port; refreshDeviceList needs this because it tells
// devices apart by serial. On bus 1, port 4, a missing serial becomes "1-4" and a repeated "ABC"
// becomes "ABC-1-4". A serial not yet seen among the first count records is left as it is, so the
// first of several equal devices keeps its plain serial.
void Enumerator::appendVariantCode(DeviceRecord& record, int length, int count) {
    const char* prefix = nullptr;
    if (length > 0) {
        if (count <= 0) return;
        for (int i = 0; i < count && i < kMaxDevices; ++i)
            if (std::memcmp(record.serial, records_[static_cast<size_t>(i)].serial, sizeof record.serial) == 0) {
                prefix = "-";
                break;
            }
        if (!prefix) return;
    } else {
        prefix = "";
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%s%u-%u", prefix, static_cast<unsigned>(record.bus),
                  static_cast<unsigned>(record.port));
    // Shortens the serial when needed so that the whole suffix fits in 63 characters. For a 62
    // character serial and "-1-4", keep is min(62, 63 - 4) = 59, and the result is exactly 63
    // long.
    const int keep = std::min(std::max(length, 0), 63 - static_cast<int>(std::strlen(suffix)));
    record.serial[keep] = 0;
    std::strncat(record.serial, suffix, sizeof record.serial - 1 - static_cast<size_t>(keep));
}

// Either pointer is enough: during a short open from getDevices the slot has a USB handle without
// a device.
bool Enumerator::inUse(const DeviceSlot& s) { return s.device != nullptr || s.usbDevice != nullptr; }

void Enumerator::clearSlot(DeviceSlot& s) {
    // The device goes first, while the USB handle still exists. Resetting the record part then
    // empties the serial, and an empty serial is what marks a slot as free.
    s.device.reset();
    s.usbDevice.reset();
    static_cast<DeviceRecord&>(s) = DeviceRecord{};
}

// Removes slots whose serial was not in the last scan, then updates or adds the rest. With A and B
// in slots 0 and 1 and a scan that finds B and C, A is removed, B stays in slot 1 and C takes slot
// 0. Returns 1 when no slot is free, and the records after that point are not merged.
int Enumerator::refreshDeviceList() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (int i = 0; i < kMaxDevices; ++i) {
        const DeviceSlot& s = slots_[static_cast<size_t>(i)];
        if (s.serial[0])
            log(kDetail, "refreshDeviceList", "IN Dev%d SerNo=%s HwVer=%d tuner=%.1x rspDuoMode=%.1x DevAvail=%d ", i,
                s.serial, s.hwVer, s.tunersInUse, s.rspDuoMode, s.devAvail);
    }
    const int records = std::min(recordCount_, kMaxDevices);
    for (int r = 0; r < records; ++r) {
        const DeviceRecord& rec = records_[static_cast<size_t>(r)];
        log(kDetail, "refreshDeviceList", "Dev%d SerNo=%s HwVer=%d DevAvail=%d", r, rec.serial, rec.hwVer, rec.devAvail);
    }

    // Removal runs before adding, so a place freed here can be taken by a new device in the same
    // refresh.
    for (int i = 0; i < kMaxDevices; ++i) {
        DeviceSlot& s = slots_[static_cast<size_t>(i)];
        if (!s.serial[0]) continue;
        bool seen = false;
        for (int r = 0; r < records && !seen; ++r) seen = platform::equalsIgnoringAsciiCase(s.serial, records_[static_cast<size_t>(r)].serial);
        if (seen) continue;
        // Called while the slot still has its device and serial, and with mutex_ held; the
        // callback may use this class again on the same thread.
        if (s.device && onSlotGone) onSlotGone(i);
        clearSlot(s);
        log(kDetail, "refreshDeviceList", "Removed device at pos=%d", i);
    }

    for (int r = 0; r < records; ++r) {
        const DeviceRecord& rec = records_[static_cast<size_t>(r)];
        DeviceSlot* match = nullptr;
        for (DeviceSlot& s : slots_)
            if (s.serial[0] && platform::equalsIgnoringAsciiCase(s.serial, rec.serial)) {
                match = &s;
                break;
            }
        if (match) {
            // Identity fields such as serial and hwVer stay; what a replug can change, such as
            // path and location, is taken from the scan.
            match->valid = rec.valid;
            // A receiver this service has open stays unavailable, whatever a
            // scan's claim test said.
            match->devAvail = inUse(*match) ? 0 : rec.devAvail;
            match->usbId = rec.usbId;
            match->path = rec.path;
            match->serialText = rec.serialText;
            match->location = rec.location;
            continue;
        }
        int free = -1;
        for (int i = 0; i < kMaxDevices && free < 0; ++i)
            if (!slots_[static_cast<size_t>(i)].serial[0]) free = i;
        if (free < 0) {
            log(kDetail, "refreshDeviceList", "Device list full!");
            if (deps_.reportError) deps_.reportError(kSourceFile, "refreshDeviceList", 347, "Device list full");
            return 1;
        }
        // Assigns just the record part, because a slot holds more than a scan record does.
        static_cast<DeviceRecord&>(slots_[static_cast<size_t>(free)]) = rec;
        log(kDetail, "refreshDeviceList", "Added device at pos=%d", free);
    }

    for (int i = 0; i < kMaxDevices; ++i) {
        const DeviceSlot& s = slots_[static_cast<size_t>(i)];
        if (s.serial[0])
            log(kDetail, "refreshDeviceList", "OUT Dev%d SerNo=%s HwVer=%d tuner=%.1x rspDuoMode=%.1x DevAvail=%d", i,
                s.serial, s.hwVer, s.tunersInUse, s.rspDuoMode, s.devAvail);
    }
    return 0;
}

// Fills at most min(maxDevices, kMaxDevices) rows, so devices must have room for that many. Rows
// are packed: row n need not come from slot n.
int Enumerator::getDevices(zovizid_api_DeviceT* devices, unsigned maxDevices, unsigned* count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const unsigned limit = std::min<unsigned>(maxDevices, kMaxDevices);
    unsigned n = 0;
    for (int i = 0; i < kMaxDevices && n < limit; ++i) {
        DeviceSlot& s = slots_[static_cast<size_t>(i)];
        // A receiver opened by a selection is not offered again, except for
        // the free tuner of an RSPduo in master mode.
        if (s.devAvail != 1) {
            // n grows when slaveRow reports a row; otherwise the next slot reuses the same place.
            if (slaveRow(s, devices[n])) ++n;
            continue;
        }
        zovizid_api_DeviceT& out = devices[n];
        std::memset(&out, 0, sizeof out);
        std::memcpy(out.SerNo, s.serial, sizeof out.SerNo);
        out.hwVer = s.hwVer;
        out.valid = s.valid;
        // For these serials a four byte code is read from the EEPROM into positions 59 to 62,
        // which needs the device open for a moment.
        if (s.vid == device::kZovizidVendorId && out.SerNo[9] == 'F') {
            if (openDriver(i) != 0) {
                // Taken since the scan, or not answering: this receiver is
                // left out of this listing, the others are still listed.
                log(kError, "getDevices", "Timeout expired for connection with the device");
                log(kError, "getDevices", "variant code of %s not read: not listed", s.serial);
                // n is not advanced, so the row already begun is overwritten by the next listed
                // device.
                continue;
            }
            if (s.usbDevice &&
                eepromRead(*s.usbDevice, kVariantEepromAddress, reinterpret_cast<uint8_t*>(out.SerNo + 59), 4,
                           deps_.logger) != 0) {
                std::memset(out.SerNo + 59, 0, 4);  // listed without a code rather than with a partial one
            }
            // Needed after a failed read too: a handle left in the slot would make it count as in
            // use, and the next openDriver would refuse it.
            closeDriver(i);
            // The buffer is zeroed and one byte longer than the copy, so the logged code is
            // terminated.
            char code[6] = {};
            std::strncpy(code, out.SerNo + 59, 5);
            log(kDetail, "getDevices", "Append variant code %s for serial number %s", code, s.serial);
        }
        out.rspDuoSampleFreq = 0;
        if (s.hwVer == 3) {
            out.rspDuoMode = static_cast<zovizid_api_RspDuoModeT>(7);
            out.tuner = static_cast<zovizid_api_TunerSelectT>(3);
        } else {
            out.rspDuoMode = static_cast<zovizid_api_RspDuoModeT>(0);
            out.tuner = static_cast<zovizid_api_TunerSelectT>(1);
        }
        ++n;
    }
    if (count) *count = n;
    return 0;
}

// Compares without regard to ASCII case and returns a slot index, or -1 for a null or unknown
// serial. The index can come to mean another device after a later refresh.
int Enumerator::findBySerial(const char* serial) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!serial) return -1;
    for (int i = 0; i < kMaxDevices; ++i)
        if (platform::equalsIgnoringAsciiCase(slots_[static_cast<size_t>(i)].serial, serial)) return i;
    return -1;
}

// Opens the slot's device, selects configuration 1 and claims interface 0, detaching a kernel
// driver if one is in the way. Returns 0 with the handle stored in the slot, or 1 with the slot
// holding none. Until the claim succeeds the handle is a local, so each early return closes it.
int Enumerator::openDriver(int index) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (index < 0 || index >= kMaxDevices) return 1;
    DeviceSlot& s = slots_[static_cast<size_t>(index)];
    if (inUse(s)) {
        // Opening it again would tear the live device's handle away from it.
        log(kError, "openDriver", "device %s is already open", s.serial);
        return 1;
    }
    if (!deps_.usb) {
        log(kError, "openDriver", "libusb_open() %d", platform::kUsbErrorNoDevice);
        return 1;
    }
    platform::UsbDeviceInfo info;
    // Just the address is filled in, so the device is looked up by where the last refresh saw it,
    // and a stale location makes the open fail.
    info.busAddress = s.location;
    int err = 0;
    std::unique_ptr<platform::UsbDevice> dev = deps_.usb->open(info, &err);
    if (!dev) {
        log(kError, "openDriver", "libusb_open() %d", err);
        return 1;
    }
    log(kDetail, "openDriver",
        "Opened device with idVendor = 0x%.4x idProduct = 0x%.4x fwVersion = 0x%.4x busNum = %03d portNum = %03d",
        s.vid, s.pid, s.rev, s.bus, s.port);

    int config = 0;
    int r = dev->getConfiguration(&config);
    if (r != 0) {
        log(kError, "openDriver", "libusb_get_configuration() %d", r);
        return 1;
    }
    log(kDetail, "openDriver", "libusb_get_configuration() = %d", config);
    // Skipped when configuration 1 is already active, since setting it again can make libusb reset
    // the device.
    if (config != 1 && (r = dev->setConfiguration(1)) != 0) {
        log(kError, "openDriver", "libusb_set_configuration() %d", r);
        return 1;
    }

    // Cleared before the claim, so that closeDriver does not attach a kernel driver on the
    // strength of an earlier open.
    s.kernelDetached = 0;
    r = dev->claimInterface(0);
    if (r == 0) {
        s.usbDevice = std::move(dev);
        return 0;
    }
    log(kDetail, "openDriver", "libusb_claim_interface() %d", r);
    // Busy is the one error that a kernel driver holding the interface can explain; for others a
    // detach would not help.
    if (r != platform::kUsbErrorBusy) return 1;
    log(kDetail, "openDriver", "Checking if kernel driver has interface 0");
    r = dev->kernelDriverActive(0);
    if (r < 0) {
        log(kError, "openDriver", "libusb_kernel_driver_active() %d", r);
        return 1;
    }
    if (r == 0) {
        log(kError, "openDriver", "kernel driver not active - should have been able to claim interface!");
        return 1;
    }
    log(kDetail, "openDriver", "kernel driver has interface 0 - trying to detach");
    r = dev->detachKernelDriver(0);
    if (r != 0) {
        log(kError, "openDriver", "libusb_detach_kernel_driver() %d", r);
        return 1;
    }
    // Tells closeDriver to give the interface back to the kernel driver.
    s.kernelDetached = 1;
    log(kDetail, "openDriver", "kernel driver detached - trying again to claim interface 0");
    r = dev->claimInterface(0);
    if (r == 0) {
        s.usbDevice = std::move(dev);
        return 0;
    }
    log(kError, "openDriver", "libusb_claim_interface() %d", r);
    // The handle is not stored on this path, so closeDriver would do nothing; the kernel driver
    // has to be put back here, while dev is still open.
    s.kernelDetached = 0;
    r = dev->attachKernelDriver(0);
    if (r != 0) log(kError, "openDriver", "libusb_attach_kernel_driver() %d", r);
    return 1;
}

// Undoes openDriver in reverse: release the interface, re-attach the kernel driver, then drop the
// handle, which the first two steps need. Errors are logged and the handle is dropped anyway. A
// bad index or a slot without a handle is ignored.
void Enumerator::closeDriver(int index) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (index < 0 || index >= kMaxDevices) return;
    DeviceSlot& s = slots_[static_cast<size_t>(index)];
    if (!s.usbDevice) return;
    int r = s.usbDevice->releaseInterface(0);
    if (r != 0) log(kError, "closeDriver", "libusb_release_interface() %d", r);
    if (s.kernelDetached) {
        s.kernelDetached = 0;
        r = s.usbDevice->attachKernelDriver(0);
        if (r != 0)
            log(kError, "closeDriver", "libusb_attach_kernel_driver() %d", r);
        else
            log(kDetail, "closeDriver", "kernel driver re-attached to interface 0");
    }
    s.usbDevice.reset();
}

}  // namespace zovizid::service
