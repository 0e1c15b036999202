/*
 * Passes receiver calls straight to the in-process API and answers the rest, such as USB ids,
 * driver status and options, from the embedded service and the drivers. A probe joins the two
 * sides: it fetches a driver's status by serial, reduces it and hands it to the functions that
 * store names and rates. Both pointers are borrowed and may be null; when set, they must outlive
 * this object.
 */
#include "server/session/RxApi.h"

#include <cstring>

#include "server/receivers/EmbeddedService.h"
#include "server/receivers/ReceiverDrivers.h"
#include "server/receivers/ReceiverInfo.h"
#include "server/receivers/ReceiverProbes.h"

namespace sarv {

// The service serves as the source of drivers too; a null service leaves both pointers null.
ZovizidRxApi::ZovizidRxApi(EmbeddedService* service) : service_(service), drivers_(service) {}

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

// Both ids are zeroed first, so without a service the caller gets 0 and not its old values.
bool ZovizidRxApi::usbIdsOf(const std::string& serial, int* vid, int* pid) {
    *vid = 0;
    *pid = 0;
    return service_ != nullptr && service_->usbIdsOf(serial, vid, pid);
}

// After a start: the RTL-SDR Blog V4 family names itself, and an Airspy or
// an Airspy HF+ reports the rates it offers.
bool ZovizidRxApi::probe(const zovizid_api_DeviceT& device) {
    const std::string serial = serialOf(device);
    switch (device.hwVer) {
    case ZOVIZID_API_RTLSDR_ID:
        // The status is fetched before detectRtlBlogV4 takes probeMutex, so the driver is not
        // queried under that lock.
        return detectRtlBlogV4(device, rtlProbeStatus(rtlSdrStatus(serial)));
    case ZOVIZID_API_AIRSPY_ID:
        // Both Airspy kinds share this probe, which picks its limit of 8 or 16 rates from the
        // device's hardware version.
        return probeAirspyRates(device, airspyProbeStatus(airspyStatus(serial)));
    case ZOVIZID_API_AIRSPYHF_ID:
        return probeAirspyRates(device, airspyHfProbeStatus(airspyHfStatus(serial)));
    default:
        return false;
    }
}

zovizid::device::RtlSdrStatus ZovizidRxApi::rtlSdrStatus(const std::string& serial) {
    return drivers_ != nullptr ? drivers_->rtlSdrStatus(serial) : zovizid::device::RtlSdrStatus{};
}

zovizid::device::AirspyStatus ZovizidRxApi::airspyStatus(const std::string& serial) {
    return drivers_ != nullptr ? drivers_->airspyStatus(serial) : zovizid::device::AirspyStatus{};
}

zovizid::device::AirspyHfStatus ZovizidRxApi::airspyHfStatus(const std::string& serial) {
    return drivers_ != nullptr ? drivers_->airspyHfStatus(serial) : zovizid::device::AirspyHfStatus{};
}

void ZovizidRxApi::setModelOptions(const std::string& serial, const zovizid::device::ModelOptions& options) {
    // The result is dropped, so the caller does not learn whether a driver took the options.
    if (drivers_ != nullptr) (void)drivers_->setModelOptions(serial, options);
}

std::string ZovizidRxApi::errorSince(const zovizid_api_DeviceT* device, uint64_t sinceMicros) {
    return apiErrorSince(device, sinceMicros);
}

// Works on a copy of the device, since the lookup takes a pointer it may write through; without a
// device a zeroed record stands in.
std::string apiErrorSince(const zovizid_api_DeviceT* device, uint64_t sinceMicros) {
    // The API, the device's own record, the service's and the device's
    // service-side record, in the API's types; a record from before the call
    // began is an earlier call's reason, never this one's.
    zovizid_api_DeviceT record = device != nullptr ? *device : zovizid_api_DeviceT{};
    std::string newest;
    unsigned long long newestTime = 0;
    for (const int type : {0, 1, 2, 3}) {
        // Types 1 and 3 are the device's own records and mean nothing without one.
        if (device == nullptr && (type == 1 || type == 3)) continue;
        unsigned long long time = 0;
        const zovizid_api_ErrorInfoT* info = zovizid_api_GetLastErrorByType(&record, type, &time);
        // With sinceMicros 1000 and records at 900, 1200, 1200 and 1100, the first is too old, the
        // second is taken, and the others are not newer. On equal times the lower type therefore
        // wins, and a record with time 0 is passed over.
        if (info == nullptr || time < sinceMicros || time <= newestTime) continue;
        // The array's size bounds the copy, so a message that fills it without a closing zero is
        // read no further.
        newest.assign(info->message, strnlen(info->message, sizeof info->message));
        newestTime = time;
    }
    return newest;
}

}  // namespace sarv
