/*
 * Maps one request record to one USB call and reduces the outcome to 0 or 1, logging the raw
 * result on failure.
 */
#include "core/device/common/UsbControlIo.h"

#include "core/platform/Logger.h"
#include "core/platform/usb/UsbDevice.h"

namespace zovizid::device::common {

int32_t UsbControlIo::control(rsp::ControlRequest& request) {
    if (usb == nullptr) return 1;
    int rc;
    if (request.requestType == 0x01 && request.request == 0x0B) {
        // SET_INTERFACE goes through the alternate-setting call so that the
        // USB layer knows which endpoints are live.
        rc = usb->setInterfaceAltSetting(request.index, request.value);
        if (rc == 0) return 0;
    } else {
        const bool toHost = (request.requestType & 0x80) != 0;
        // Capped so that a read cannot run past the request's data array.
        const uint16_t length = request.length > sizeof request.data ? sizeof request.data : request.length;
        rc = usb->controlTransfer(request.requestType, request.request, request.value, request.index,
                                  toHost ? request.data : nullptr, toHost ? length : 0, kControlTimeoutMs);
        // A read must fill the whole capped length; a write has no data stage, its payload being
        // value and index, so it succeeds with 0.
        if (rc == (toHost ? length : 0)) return 0;
    }
    if (logger != nullptr) logger->log(1, "control", "Error: libusb_control_transfer() %d", rc);
    return 1;
}

}  // namespace zovizid::device::common
