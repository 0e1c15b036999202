// The receiver API calls a shared receiver makes, behind one interface: the
// server passes them to the in-process API, tests script a receiver of their
// own (an RSPduo with its tuner modes, failures on cue).
#pragma once

#include <cstdint>
#include <string>

#include "zovizid_api.h"

namespace sarv {

class EmbeddedService;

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

// The in-process API; the USB ids come from the embedded service (null: none).
class ZovizidRxApi final : public RxApi {
public:
    explicit ZovizidRxApi(EmbeddedService* service) : service_(service) {}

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
    std::string errorSince(const zovizid_api_DeviceT* device, uint64_t sinceMicros) override;

private:
    EmbeddedService* service_;
};

}  // namespace sarv
