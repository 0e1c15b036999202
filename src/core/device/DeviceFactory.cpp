/*
 * Maps a hardware-version code to a newly built driver that the caller owns. The switch returns
 * straight from a supported code, so what follows it is reached only when no driver was built.
 * That tail sets the result code and then writes an error text, which differs for a model the
 * catalogue knows and a code it does not.
 */
#include "core/device/DeviceFactory.h"

#include "core/api/ErrorInfo.h"
#include "core/device/airspy/AirspyDevice.h"
#include "core/device/airspyhf/AirspyHfDevice.h"
#include "core/device/common/ModelCatalogue.h"
#include "core/device/rsp1a/Rsp1aDevice.h"
#include "core/device/rsp1b/Rsp1bDevice.h"
#include "core/device/rsp2/Rsp2Device.h"
#include "core/device/rspduo/RspDuoDevice.h"
#include "core/device/rspdx/RspdxDevice.h"
#include "core/device/rtlsdr/RtlSdrDevice.h"
#include "core/platform/Clock.h"

namespace zovizid::device {

namespace {

constexpr const char* kSourceFile = "src/core/device/DeviceFactory";

}  // namespace

std::unique_ptr<Device> createDevice(uint8_t hwVersion, const DeviceDeps& deps, zovizid_api_ErrT* result) {
    // Set before the switch because the supported cases return from inside it.
    if (result != nullptr) *result = zovizid_api_Success;
    switch (hwVersion) {
        case ZOVIZID_API_RSP1_ID:
        case ZOVIZID_API_RSP1A_ID:
            // Two models share this driver, so it is given the code to tell them apart.
            return std::make_unique<Rsp1aDevice>(deps, hwVersion);
        case ZOVIZID_API_RSP1B_ID:
            return std::make_unique<Rsp1bDevice>(deps);
        case ZOVIZID_API_RSP2_ID:
            return std::make_unique<Rsp2Device>(deps);
        case ZOVIZID_API_RSPDUO_ID:
            return std::make_unique<RspDuoDevice>(deps);
        case ZOVIZID_API_RSPDX_ID:
        case ZOVIZID_API_VIDODE2_ID:
            return std::make_unique<RspdxDevice>(deps, hwVersion);
        case ZOVIZID_API_RTLSDR_ID:
            return std::make_unique<RtlSdrDevice>(deps);
        case ZOVIZID_API_AIRSPY_ID:
            // The constructor already opens the board when deps carries a USB device. One that
            // does not answer still gives a driver here, whose init then returns
            // zovizid_api_HwError.
            return std::make_unique<AirspyDevice>(deps);
        case ZOVIZID_API_AIRSPYHF_ID:
            return std::make_unique<AirspyHfDevice>(deps);
        default:
            break;
    }
    // Known models whose drivers are not in this build, and unknown codes.
    if (result != nullptr) *result = zovizid_api_HwVerError;
    const ModelInfo* model = modelForHwVersion(hwVersion);
    const uint64_t now = static_cast<uint64_t>(platform::wallClockMicros());
    if (model != nullptr) {
        // A null error record is ignored by setErrorInfoF, so deps need not carry one.
        setErrorInfoF(deps.errorRecord, now, kSourceFile, "createDevice", __LINE__,
                      "%s (hardware version %u) is not supported by this build", model->name,
                      static_cast<unsigned>(hwVersion));
    } else {
        setErrorInfoF(deps.errorRecord, now, kSourceFile, "createDevice", __LINE__,
                      "unknown hardware version %u", static_cast<unsigned>(hwVersion));
    }
    return nullptr;
}

}  // namespace zovizid::device
