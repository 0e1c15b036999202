/*
 * Sends bridge firmware to the receivers in a USB list that still run the boot loader. For each of
 * them it opens the device, claims interface 0, gets the image for the hardware version from
 * loadFirmwareImage, and passes it to uploadFirmware and then to resetBridgeCpu. A step that fails
 * marks the pass as failed and moves on to the next device, so one bad receiver does not stop the
 * others.
 */
#include <cstring>

#include "core/device/common/ModelCatalogue.h"
#include "service/Enumerator.h"
#include "service/FirmwareSet.h"
#include "service/FirmwareUpload.h"

namespace zovizid::service {
namespace {

constexpr int kDetail = 1, kError = 3;
constexpr uint16_t kBootLoaderVersion = 0x0200;
constexpr const char* kTag = "firmwareUploadAll";

bool inBootLoader(const platform::UsbDeviceInfo& d) {
    return d.vendorId == device::kZovizidVendorId && d.deviceVersion == kBootLoaderVersion &&
           device::modelForProductId(d.productId) != nullptr;
}

}  // namespace

// True means that at least one receiver was sent its image and the restart request, *failed that
// at least one was not; both can hold after one call. *failed is only ever set here, so the caller
// clears it first.
bool Enumerator::firmwareUploadAll(std::vector<platform::UsbDeviceInfo>& devices, bool* failed) {
    bool uploaded = false;
    platform::Logger* logger = deps_.logger;
    auto fail = [failed] {
        if (failed) *failed = true;
    };
    for (const auto& d : devices) {
        if (!inBootLoader(d)) continue;
        int err = 0;
        std::unique_ptr<platform::UsbDevice> dev = deps_.usb->open(d, &err);
        if (!dev) {
            if (logger) logger->log(kError, kTag, "libusb_open() %d", err);
            fail();
            continue;
        }
        const int r = dev->claimInterface(0);
        if (r != 0) {
            if (logger) logger->log(kError, kTag, "libusb_claim_interface() %d", r);
            fail();
            continue;
        }
        const device::ModelInfo* model = device::identifyUsbDevice(d.vendorId, d.productId);
        const uint8_t hw = model ? model->hwVersion : 0;
        const std::string dir = firmwareSetDir(deps_.firmwareDir, deps_.firmwareSet, deps_.ownFirmwareDir);
        std::string error, digest;
        const std::vector<uint8_t> image = loadFirmwareImage(deps_.firmwareSet, dir, hw, &error, &digest);
        // An empty vector is an unambiguous failure sign, because the loader refuses a zero-length
        // file too.
        if (image.empty()) {
            if (logger) {
                logger->log(kError, kTag, "%s", error.c_str());
                logger->log(kError, kTag, "firmware upload failed (%d)", hw);
            }
            fail();
            continue;
        }
        if (logger)
            logger->log(kDetail, kTag, "using %s%sfirmware %s sha256 %s", deps_.firmwareSet.c_str(),
                        deps_.firmwareSet.empty() ? "" : " ", firmwareImageFor(hw).name, digest.c_str());
        if (uploadFirmware(*dev, image.data(), image.size(), logger) != 0) {
            if (logger) logger->log(kError, kTag, "firmware upload failed (%d)", hw);
            fail();
            continue;
        }
        // Reached only after every chunk was accepted, so a partly written image is not started.
        if (resetBridgeCpu(*dev, 1, logger) != 0) {
            if (logger) logger->log(kError, kTag, "bridge CPU reset failed");
            fail();
            continue;
        }
        dev->releaseInterface(0);
        uploaded = true;
    }
    return uploaded;
}

}  // namespace zovizid::service
