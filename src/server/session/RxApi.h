// The receiver API calls a shared receiver makes, behind one interface: the
// server passes them to the in-process API, tests script a receiver of their
// own (an RSPduo with its tuner modes, failures on cue).
#pragma once

#include <cstdint>
#include <string>

#include "core/device/ModelControls.h"
#include "zovizid_api.h"

namespace sarv {

class EmbeddedService;
class ReceiverDrivers;

class RxApi {
public:
    virtual ~RxApi() = default;

    virtual zovizid_api_ErrT lockDeviceApi() = 0;
    virtual void unlockDeviceApi() = 0;
    virtual zovizid_api_ErrT getDevices(zovizid_api_DeviceT* list, unsigned* count, unsigned maxDevs) = 0;
    virtual zovizid_api_ErrT selectDevice(zovizid_api_DeviceT* device) = 0;
    virtual void releaseDevice(zovizid_api_DeviceT* device) = 0;
    virtual zovizid_api_ErrT getDeviceParams(void* dev, zovizid_api_DeviceParamsT** params) = 0;
    virtual zovizid_api_ErrT init(void* dev, zovizid_api_CallbackFnsT* callbacks, void* context) = 0;
    virtual zovizid_api_ErrT uninit(void* dev) = 0;
    virtual zovizid_api_ErrT update(void* dev, zovizid_api_TunerSelectT tuner, uint32_t reason,
                                    uint32_t ext1) = 0;
    // The receiver's USB ids; false (and zeros) when unknown.
    virtual bool usbIdsOf(const std::string& serial, int* vid, int* pid) = 0;
    // Asks the drivers of running RTL-SDR and Airspy receivers what they
    // learnt of this one; true when its name or rate list changed.
    virtual bool probe(const zovizid_api_DeviceT& device) = 0;
    // What the driver of the selected receiver with this serial reports of
    // itself; the record that stands for no receiver when it is not selected
    // or of another model. Any thread; never waits for a device operation.
    virtual zovizid::device::RtlSdrStatus rtlSdrStatus(const std::string& serial) {
        (void)serial;
        return {};
    }
    virtual zovizid::device::AirspyStatus airspyStatus(const std::string& serial) {
        (void)serial;
        return {};
    }
    virtual zovizid::device::AirspyHfStatus airspyHfStatus(const std::string& serial) {
        (void)serial;
        return {};
    }
    // Hands the options of its model to the driver of the selected receiver
    // with this serial; a running receiver takes them at its next update.
    virtual void setModelOptions(const std::string& serial, const zovizid::device::ModelOptions& options) {
        (void)serial;
        (void)options;
    }
    // The message of the newest error record made at or after sinceMicros
    // (wall clock) by the API, the service or, with a selected device, that
    // device: the reason of a call that began then. Empty when there is none.
    virtual std::string errorSince(const zovizid_api_DeviceT* device, uint64_t sinceMicros) {
        (void)device;
        (void)sinceMicros;
        return {};
    }
};

// RxApi::errorSince of the in-process API.
std::string apiErrorSince(const zovizid_api_DeviceT* device, uint64_t sinceMicros);

// The in-process API; the USB ids come from the embedded service, the
// drivers' status and options from its drivers or the ones given (null: none).
class ZovizidRxApi final : public RxApi {
public:
    explicit ZovizidRxApi(EmbeddedService* service);
    ZovizidRxApi(EmbeddedService* service, ReceiverDrivers* drivers) : service_(service), drivers_(drivers) {}

    zovizid_api_ErrT lockDeviceApi() override;
    void unlockDeviceApi() override;
    zovizid_api_ErrT getDevices(zovizid_api_DeviceT* list, unsigned* count, unsigned maxDevs) override;
    zovizid_api_ErrT selectDevice(zovizid_api_DeviceT* device) override;
    void releaseDevice(zovizid_api_DeviceT* device) override;
    zovizid_api_ErrT getDeviceParams(void* dev, zovizid_api_DeviceParamsT** params) override;
    zovizid_api_ErrT init(void* dev, zovizid_api_CallbackFnsT* callbacks, void* context) override;
    zovizid_api_ErrT uninit(void* dev) override;
    zovizid_api_ErrT update(void* dev, zovizid_api_TunerSelectT tuner, uint32_t reason, uint32_t ext1) override;
    bool usbIdsOf(const std::string& serial, int* vid, int* pid) override;
    bool probe(const zovizid_api_DeviceT& device) override;
    zovizid::device::RtlSdrStatus rtlSdrStatus(const std::string& serial) override;
    zovizid::device::AirspyStatus airspyStatus(const std::string& serial) override;
    zovizid::device::AirspyHfStatus airspyHfStatus(const std::string& serial) override;
    void setModelOptions(const std::string& serial, const zovizid::device::ModelOptions& options) override;
    std::string errorSince(const zovizid_api_DeviceT* device, uint64_t sinceMicros) override;

private:
    EmbeddedService* service_;
    ReceiverDrivers* drivers_;
};

}  // namespace sarv
