#include "server/session/RxApi.h"

#include "server/EmbeddedService.h"
#include "server/ReceiverProbes.h"

namespace sarv {

zovizid_api_ErrT ZovizidRxApi::lockDeviceApi() {
    return zovizid_api_LockDeviceApi();
}

void ZovizidRxApi::unlockDeviceApi() {
    (void)zovizid_api_UnlockDeviceApi();
}

zovizid_api_ErrT ZovizidRxApi::getDevices(zovizid_api_DeviceT* list, unsigned* count, unsigned maxDevs) {
    return zovizid_api_GetDevices(list, count, maxDevs);
}

zovizid_api_ErrT ZovizidRxApi::selectDevice(zovizid_api_DeviceT* device) {
    return zovizid_api_SelectDevice(device);
}

void ZovizidRxApi::releaseDevice(zovizid_api_DeviceT* device) {
    (void)zovizid_api_ReleaseDevice(device);
}

zovizid_api_ErrT ZovizidRxApi::getDeviceParams(void* dev, zovizid_api_DeviceParamsT** params) {
    return zovizid_api_GetDeviceParams(dev, params);
}

zovizid_api_ErrT ZovizidRxApi::init(void* dev, zovizid_api_CallbackFnsT* callbacks, void* context) {
    return zovizid_api_Init(dev, callbacks, context);
}

zovizid_api_ErrT ZovizidRxApi::uninit(void* dev) {
    return zovizid_api_Uninit(dev);
}

zovizid_api_ErrT ZovizidRxApi::update(void* dev, zovizid_api_TunerSelectT tuner, uint32_t reason,
                                      uint32_t ext1) {
    return zovizid_api_Update(dev, tuner, reason, ext1);
}

bool ZovizidRxApi::usbIdsOf(const std::string& serial, int* vid, int* pid) {
    *vid = 0;
    *pid = 0;
    return service_ != nullptr && service_->usbIdsOf(serial, vid, pid);
}

// After a start: the RTL-SDR Blog V4 family names itself, and an Airspy or
// an Airspy HF+ reports the rates it offers.
bool ZovizidRxApi::probe(const zovizid_api_DeviceT& device) {
    const bool named = detectRtlBlogV4(device, rtlProbeStatus());
    switch (device.hwVer) {
    case kHwAirspy:
        return probeAirspyRates(device, airspyProbeStatus()) || named;
    case kHwAirspyHf:
        return probeAirspyRates(device, airspyHfProbeStatus()) || named;
    default:
        return named;
    }
}

}  // namespace sarv
