/*
 * Implements the USB interfaces over libusb-1.0. The enumerator owns the context, lists devices as
 * plain values and opens one by looking its bus address up again; the device owns the open handle
 * and forwards calls to it. Asynchronous transfers are allocated and submitted through a device,
 * but they complete only while some thread runs handleEvents, which calls onLibusbTransfer to copy
 * the results and invoke the transfer's callback. Transfers must be finished and freed before
 * their device goes, and devices before the enumerator.
 */
#include "core/platform/usb/LibusbEnumerator.h"

#include <libusb.h>

#include <algorithm>

namespace zovizid::platform {
namespace {

// Owns the libusb transfer and frees it with itself. It must not be destroyed while submitted,
// since libusb still uses the raw transfer and its user_data points back here.
class LibusbTransfer final : public UsbTransfer {
public:
    explicit LibusbTransfer(libusb_transfer* t) : raw(t) {}
    ~LibusbTransfer() override { libusb_free_transfer(raw); }

    libusb_transfer* raw;
};

// Runs inside libusb_handle_events on the event thread.
void LIBUSB_CALL onLibusbTransfer(libusb_transfer* raw) {
    auto* t = static_cast<LibusbTransfer*>(raw->user_data);
    t->status = raw->status;
    t->actualLength = raw->actual_length;
    // The smaller count bounds the copy, and max keeps a negative count from becoming a huge
    // size_t. A bulk transfer was submitted with 0 packets, so nothing is copied for it.
    const size_t n = std::min(t->isoPackets.size(), static_cast<size_t>(std::max(raw->num_iso_packets, 0)));
    for (size_t i = 0; i < n; ++i) {
        t->isoPackets[i].length = raw->iso_packet_desc[i].length;
        t->isoPackets[i].actualLength = raw->iso_packet_desc[i].actual_length;
        t->isoPackets[i].status = raw->iso_packet_desc[i].status;
    }
    // Comes last: the callback finds the results complete, and may submit the transfer again
    // because nothing here touches it afterwards.
    if (t->callback) t->callback(t);
}

class LibusbDevice final : public UsbDevice {
public:
    explicit LibusbDevice(libusb_device_handle* h) : handle_(h) {}
    ~LibusbDevice() override {
        if (handle_) libusb_close(handle_);
    }

    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint16_t length, unsigned timeoutMs) override {
        return libusb_control_transfer(handle_, requestType, request, value, index, data, length, timeoutMs);
    }
    int claimInterface(int interface) override { return libusb_claim_interface(handle_, interface); }
    int releaseInterface(int interface) override { return libusb_release_interface(handle_, interface); }
    int setInterfaceAltSetting(int interface, int alt) override {
        return libusb_set_interface_alt_setting(handle_, interface, alt);
    }
    int clearHalt(uint8_t endpoint) override { return libusb_clear_halt(handle_, endpoint); }
    int getStringDescriptorAscii(uint8_t index, uint8_t* buffer, int length) override {
        return libusb_get_string_descriptor_ascii(handle_, index, buffer, length);
    }
    int getConfiguration(int* configuration) override {
        return libusb_get_configuration(handle_, configuration);
    }
    int setConfiguration(int configuration) override {
        return libusb_set_configuration(handle_, configuration);
    }
    int kernelDriverActive(int interface) override {
        return libusb_kernel_driver_active(handle_, interface);
    }
    int detachKernelDriver(int interface) override {
        return libusb_detach_kernel_driver(handle_, interface);
    }
    int attachKernelDriver(int interface) override {
        return libusb_attach_kernel_driver(handle_, interface);
    }
    // Tries a second open of the same device and closes it at once, so the result tells whether
    // opening works now while handle_ stays as it was.
    int probeOpen() override {
        libusb_device_handle* second = nullptr;
        const int r = libusb_open(libusb_get_device(handle_), &second);
        if (r == 0) libusb_close(second);
        return r;
    }
    uint8_t* devMemAlloc(size_t length) override { return libusb_dev_mem_alloc(handle_, length); }
    // The length must be the one given to devMemAlloc, as libusb does not look it up from the
    // pointer.
    void devMemFree(uint8_t* buffer, size_t length) override {
        if (buffer) libusb_dev_mem_free(handle_, buffer, length);
    }
    std::unique_ptr<UsbTransfer> allocTransfer(int isoPackets) override {
        if (isoPackets < 0) return nullptr;
        libusb_transfer* raw = libusb_alloc_transfer(isoPackets);
        if (!raw) return nullptr;
        auto t = std::make_unique<LibusbTransfer>(raw);
        // One entry per packet descriptor libusb has just allocated. submitTransfer takes its
        // packet count from this vector, so it must not grow later: the raw transfer has no room
        // for more.
        t->isoPackets.assign(static_cast<size_t>(isoPackets), UsbIsoPacket{});
        return t;
    }
    // Copies the request fields into the raw transfer at each submission, so one transfer can be
    // reused with another buffer or endpoint. The cast requires a transfer that came from this
    // back end's allocTransfer.
    int submitTransfer(UsbTransfer& transfer) override {
        auto& t = static_cast<LibusbTransfer&>(transfer);
        libusb_transfer* raw = t.raw;
        raw->flags = 0;
        raw->dev_handle = handle_;
        raw->endpoint = t.endpoint;
        raw->timeout = t.timeout;
        raw->buffer = t.buffer;
        raw->length = t.length;
        raw->user_data = &t;
        raw->callback = onLibusbTransfer;
        if (t.type != kUsbTransferIso) {
            raw->type = LIBUSB_TRANSFER_TYPE_BULK;
            raw->num_iso_packets = 0;
        } else {
            const int packets = static_cast<int>(t.isoPackets.size());
            if (packets == 0 || t.isoPacketLength <= 0) return LIBUSB_ERROR_INVALID_PARAM;
            raw->type = LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
            raw->num_iso_packets = packets;
            // Gives each packet the same length. The caller's buffer must cover them all: 8
            // packets of 1024 bytes take 8192.
            libusb_set_iso_packet_lengths(raw, static_cast<unsigned>(t.isoPacketLength));
        }
        // Cleared before submitting, because the event thread may run the completion before
        // libusb_submit_transfer returns, and a later reset would wipe its results.
        t.status = 0;
        t.actualLength = 0;
        return libusb_submit_transfer(raw);
    }
    // Only asks for cancellation: the end still arrives through the callback, and transfer and
    // buffer must stay alive until then.
    int cancelTransfer(UsbTransfer& transfer) override {
        return libusb_cancel_transfer(static_cast<LibusbTransfer&>(transfer).raw);
    }
    int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred,
                     unsigned timeoutMs) override {
        int moved = 0;
        const int r = libusb_bulk_transfer(handle_, endpoint, data, length, &moved, timeoutMs);
        // Passed on even when the call failed, since a bulk transfer that times out may already
        // have moved part of its data.
        if (transferred) *transferred = moved;
        return r;
    }

private:
    libusb_device_handle* handle_;
};

UsbDeviceInfo describe(libusb_device* dev, const libusb_device_descriptor& desc) {
    UsbDeviceInfo info;
    info.vendorId = desc.idVendor;
    info.productId = desc.idProduct;
    info.deviceVersion = desc.bcdDevice;
    info.bus = libusb_get_bus_number(dev);
    info.port = libusb_get_port_number(dev);
    info.address = libusb_get_device_address(dev);
    info.serialIndex = desc.iSerialNumber;
    info.busAddress = makeBusAddress(info.bus, info.address);
    info.path = usbDevicePath(info.bus, info.address);
    return info;
}

// A device that cannot be opened keeps an empty serial.
void readSerial(libusb_device* dev, UsbDeviceInfo& info) {
    libusb_device_handle* h = nullptr;
    if (libusb_open(dev, &h) != 0) return;
    unsigned char text[256];
    const int n = libusb_get_string_descriptor_ascii(h, info.serialIndex, text, sizeof text);
    // n counts the characters without a terminator; an error or an empty string leaves the serial
    // empty.
    if (n >= 1) info.serial.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
    libusb_close(h);
}

class LibusbEnumerator final : public UsbEnumerator {
public:
    explicit LibusbEnumerator(libusb_context* ctx) : ctx_(ctx) {}
    ~LibusbEnumerator() override { libusb_exit(ctx_); }

    std::vector<UsbDeviceInfo> listDevices(uint16_t vendorId, bool wantSerial) override {
        std::vector<UsbDeviceInfo> out;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(ctx_, &list);
        if (count < 0) return out;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor desc{};
            // A device whose descriptor cannot be read is left out without failing the whole
            // listing.
            if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
            if (desc.idVendor != vendorId) continue;
            UsbDeviceInfo info = describe(list[i], desc);
            if (wantSerial && info.serialIndex != 0) readSerial(list[i], info);
            out.push_back(std::move(info));
        }
        // The 1 also drops the list's device references; the collected infos hold plain values and
        // stay usable.
        libusb_free_device_list(list, 1);
        return out;
    }

    // Searches a fresh list for the bus and address in info; the other fields are not compared. If
    // nothing matches, for instance after an unplug, the error is LIBUSB_ERROR_NO_DEVICE.
    std::unique_ptr<UsbDevice> open(const UsbDeviceInfo& info, int* error) override {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(ctx_, &list);
        if (count < 0) {
            if (error) *error = static_cast<int>(count);
            return nullptr;
        }
        for (ssize_t i = 0; i < count; ++i) {
            const uint64_t key = makeBusAddress(libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]));
            if (key != info.busAddress) continue;
            libusb_device_handle* h = nullptr;
            const int r = libusb_open(list[i], &h);
            // Freed only after the open, which needs the list's reference; an open handle holds a
            // reference of its own.
            libusb_free_device_list(list, 1);
            if (r != 0) {
                if (error) *error = r;
                return nullptr;
            }
            return std::make_unique<LibusbDevice>(h);
        }
        libusb_free_device_list(list, 1);
        if (error) *error = LIBUSB_ERROR_NO_DEVICE;
        return nullptr;
    }

    // The caller keeps ownership of the system descriptor: libusb_close does not close it, and it
    // must stay open as long as the returned device.
    std::unique_ptr<UsbDevice> wrapFd(intptr_t systemDevice, int* error) override {
        libusb_device_handle* h = nullptr;
        const int r = libusb_wrap_sys_device(ctx_, systemDevice, &h);
        if (r != 0) {
            if (error) *error = r;
            return nullptr;
        }
        return std::make_unique<LibusbDevice>(h);
    }

    UsbBackendVersion versionInfo() override {
        const libusb_version* v = libusb_get_version();
        UsbBackendVersion out;
        out.major = v->major;
        out.minor = v->minor;
        out.micro = v->micro;
        // This is the API version of the headers compiled against, while the three numbers above
        // come from the library in use.
        out.apiVersion = LIBUSB_API_VERSION;
        out.hasHotplug = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
        out.canDetachKernelDriver = libusb_has_capability(LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER) != 0;
        return out;
    }

    int handleEvents(unsigned ms) override {
        timeval tv{};
        tv.tv_sec = ms / 1000;
        // Splits the limit into seconds and microseconds: 1500 ms gives 1 s and 500000 us. With 0
        // the call handles what is pending and does not wait.
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
        return libusb_handle_events_timeout(ctx_, &tv);
    }

    // Makes a handleEvents call that is waiting on another thread return early, for example at
    // shutdown.
    void interruptEvents() override { libusb_interrupt_event_handler(ctx_); }

private:
    libusb_context* ctx_;
};

}  // namespace

std::unique_ptr<UsbEnumerator> makeLibusbEnumerator() {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return nullptr;
    libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);
    return std::make_unique<LibusbEnumerator>(ctx);
}

}  // namespace zovizid::platform
