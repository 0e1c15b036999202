// The service half on a thread of its own, as the program runs it, for tests
// that drive it through the API calls.
#pragma once

#include <memory>
#include <thread>
#include <utility>

#include "core/api/DeviceSerial.h"
#include "core/device/ModelControls.h"
#include "service/ServiceCore.h"
#include "zovizid_api.h"

namespace zovizid::test {

class RunningService {
public:
    RunningService() = default;
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;
    ~RunningService() { stop(); }

    // Makes and starts a service over usb with its threads; false (and
    // nothing running) when it does not start.
    bool run(platform::UsbEnumerator& usb, platform::LogSink* logSink = nullptr) {
        stop();
        service::ServiceConfig config;
        config.usb = &usb;
        config.logSink = logSink;
        config.runThreads = true;
        core_ = std::make_unique<service::ServiceCore>(std::move(config));
        if (!core_->start()) {
            core_.reset();
            return false;
        }
        thread_ = std::thread([this] { core_->run({}); });
        return true;
    }

    // Asks the service to stop, joins its thread and destroys it.
    void stop() {
        if (!core_) return;
        core_->requestStop();
        if (thread_.joinable()) thread_.join();
        core_.reset();
    }

    // What the driver of the selected receiver reports, asked of the service
    // by the receiver's serial as the server asks it (of: rtlSdrStatusOf,
    // airspyStatusOf, airspyHfStatusOf); the empty record when not selected.
    template <typename Status>
    Status statusOf(const zovizid_api_DeviceT& device, Status (*of)(device::Device&)) const {
        Status status{};
        if (core_) core_->withDriver(zovizid::serialOf(device), [&](device::Device& d) { status = of(d); });
        return status;
    }
    // Hands the selected receiver's driver the options; false when there is none.
    bool applyOptions(const zovizid_api_DeviceT& device, const device::ModelOptions& options) const {
        bool taken = false;
        if (core_) {
            core_->withDriver(zovizid::serialOf(device),
                              [&](device::Device& d) { taken = device::applyModelOptions(d, options); });
        }
        return taken;
    }

    explicit operator bool() const { return core_ != nullptr; }
    service::ServiceCore* operator->() const { return core_.get(); }

private:
    std::unique_ptr<service::ServiceCore> core_;
    std::thread thread_;
};

}  // namespace zovizid::test
