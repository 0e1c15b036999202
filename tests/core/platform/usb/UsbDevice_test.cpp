/*
 * Checks what a USB back end gets from the base class when it implements only the required calls,
 * the starting values of a transfer record, and how bus and address become a path and a key. The
 * last test uses the real libusb back end and is skipped when libusb cannot start. Error codes
 * follow libusb: -12 is not supported and -4 is no device.
 */
#include "core/platform/usb/UsbDevice.h"

#include <gtest/gtest.h>

#include "core/platform/usb/LibusbEnumerator.h"
#include "core/platform/usb/UsbDeviceInfo.h"

namespace zovizid::platform {
namespace {

// Only the required operations; everything else keeps the base's body.
class MinimalDevice final : public UsbDevice {
public:
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, unsigned timeoutMs) override {
        // Keeps the last request, so the test can see what the base class sends through this
        // override.
        last = {requestType, request, value, index, data, length, timeoutMs};
        return 0;
    }
    int claimInterface(int) override { return 0; }
    int releaseInterface(int) override { return 0; }
    int setInterfaceAltSetting(int, int) override { return 0; }

    struct {
        uint8_t requestType, request;
        uint16_t value, index;
        uint8_t* data;
        uint16_t length;
        unsigned timeoutMs;
    } last{};
};

TEST(UsbDeviceDefaults, OfferOnlyWhatCallersCanFallBackFrom) {
    MinimalDevice d;
    // The base class clears a halt with a standard CLEAR_FEATURE request to the endpoint, so it
    // works on top of controlTransfer() alone.
    EXPECT_EQ(d.clearHalt(0x81), 0);
    EXPECT_EQ(d.last.requestType, 0x02);
    EXPECT_EQ(d.last.request, 0x01);
    EXPECT_EQ(d.last.value, 0);
    EXPECT_EQ(d.last.index, 0x81);
    EXPECT_EQ(d.last.length, 0);
    EXPECT_EQ(d.last.timeoutMs, 1000u);

    int config = 0;
    // With no way to ask the device, the default reports configuration 1 as a success.
    EXPECT_EQ(d.getConfiguration(&config), 0);
    EXPECT_EQ(config, 1);
    uint8_t buf[8];
    EXPECT_EQ(d.getStringDescriptorAscii(3, buf, 8), -12);
    EXPECT_EQ(d.setConfiguration(1), -12);
    EXPECT_EQ(d.kernelDriverActive(0), -12);
    EXPECT_EQ(d.detachKernelDriver(0), -12);
    EXPECT_EQ(d.attachKernelDriver(0), -12);
    EXPECT_EQ(d.probeOpen(), 0);
    EXPECT_EQ(d.devMemAlloc(4096), nullptr);
    // Freeing null with size 0 must be harmless, since devMemAlloc() has just returned null.
    d.devMemFree(nullptr, 0);
    EXPECT_EQ(d.allocTransfer(0), nullptr);
    UsbTransfer t;
    EXPECT_EQ(d.submitTransfer(t), -12);
    EXPECT_EQ(d.cancelTransfer(t), -12);
    int moved = 99;
    EXPECT_EQ(d.bulkTransfer(0x81, buf, 8, &moved, 100), -12);
    // The count goes from 99 to 0 although the transfer failed, so a caller never reads a stale
    // length.
    EXPECT_EQ(moved, 0);
}

TEST(UsbTransferRecord, StartsAsBulkOnTheStreamEndpoint) {
    UsbTransfer t;
    // Type 2 is bulk, and the top bit of 0x81 marks endpoint 1 as device to host.
    EXPECT_EQ(t.type, 2);
    EXPECT_EQ(t.endpoint, 0x81);
    EXPECT_EQ(t.timeout, 0u);
    EXPECT_TRUE(t.isoPackets.empty());
}

TEST(UsbDeviceInfo, PathAndKeyFollowBusAndAddress) {
    EXPECT_EQ(usbDevicePath(1, 7), "/dev/bus/usb/001/007");
    EXPECT_EQ(usbDevicePath(255, 255), "/dev/bus/usb/255/255");
    // The bus sits above the low eight bits that hold the address: 3 << 8 | 0x12 is 0x312.
    EXPECT_EQ(makeBusAddress(3, 0x12), 0x312u);
}

// The real back end on this machine: no receiver is plugged in here.
TEST(LibusbBackend, ListsNothingForAnAbsentVendorAndRefusesBadTransfers) {
    auto usb = makeLibusbEnumerator();
    if (!usb) GTEST_SKIP() << "libusb cannot start here";
    EXPECT_TRUE(usb->listDevices(0x1DF7, true).empty());
    UsbDeviceInfo gone;
    gone.busAddress = makeBusAddress(250, 250);
    int err = 0;
    EXPECT_EQ(usb->open(gone, &err), nullptr);
    EXPECT_EQ(err, -4);
    const UsbBackendVersion v = usb->versionInfo();
    EXPECT_EQ(v.major, 1);
    // The top byte of the API version holds the major number.
    EXPECT_EQ(v.apiVersion >> 24, 1u);
    EXPECT_EQ(usb->handleEvents(0), 0);
    usb->interruptEvents();
}

}  // namespace
}  // namespace zovizid::platform
