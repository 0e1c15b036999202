/*
 * Runs a ServiceCore on its own thread and lists receivers through the in-process API. start()
 * installs the log sink, stores the enumerator, then builds the core on raw pointers to both, so
 * they must outlive it. stop() takes the core down in reverse but keeps the sink and enumerator
 * objects, which the next start() or the destructor replaces or deletes.
 */
#include "server/receivers/EmbeddedService.h"

#include <cstring>

#include "client/LogForwarding.h"
#include "core/platform/usb/LibusbEnumerator.h"
#include "server/receivers/LevelSink.h"
#include "service/ServiceCore.h"

namespace sarv {

namespace {
constexpr unsigned kMaxListed = 16;
}

EmbeddedService::EmbeddedService() = default;

EmbeddedService::~EmbeddedService() {
    stop();
    enumerator_.reset();
    // Still true here after a failed start(), where stop() returns early because there is no core.
    if (sinkInstalled_) {
        zovizid::client::installLogSink(nullptr);
        sinkInstalled_ = false;
    }
    sink_.reset();
}

bool EmbeddedService::start(const std::string& firmwareDir, int level) {
    return start(firmwareDir, level, zovizid::platform::makeLibusbEnumerator(),
                 zovizid::platform::makeConsoleLogSink());
}

bool EmbeddedService::start(const std::string& firmwareDir, int level,
                            std::unique_ptr<zovizid::platform::UsbEnumerator> enumerator,
                            std::unique_ptr<zovizid::platform::LogSink> inner) {
    stop();  // a previous core and its thread go before what they use is replaced

    auto sink = makeLevelSink(std::move(inner), level);
    // The new sink is installed before sink_ is overwritten, because a failed earlier start() can
    // leave the old one installed, and the assignment below destroys it.
    zovizid::client::installLogSink(sink.get());
    sinkInstalled_ = true;
    sink_ = std::move(sink);

    enumerator_ = std::move(enumerator);

    zovizid::service::ServiceConfig config;
    config.logSink = sink_.get();
    config.usb = enumerator_.get();
    config.firmwareDir = firmwareDir;
    config.runThreads = true;
    config.blockDcTracking = true;
    core_ = std::make_unique<zovizid::service::ServiceCore>(std::move(config));
    if (!core_->start()) {
        core_.reset();
        return false;
    }
    zovizid::service::ServiceCore* core = core_.get();
    // The thread holds a bare pointer to the core, which stays valid because stop() joins the
    // thread before it resets core_.
    serviceThread_ = std::thread([core] { core->run({}); });
    return true;
}

void EmbeddedService::stop() {
    if (!core_) return;
    core_->requestStop();
    if (serviceThread_.joinable()) serviceThread_.join();
    // The core goes while its sink is still installed, so lines logged during its teardown have
    // somewhere to go.
    core_.reset();
    zovizid::client::installLogSink(nullptr);
    sinkInstalled_ = false;
}

bool EmbeddedService::usbIdsOf(const std::string& serial, int* vid, int* pid) {
    return core_ && core_->usbIdsOf(serial, vid, pid);
}

bool EmbeddedService::withDriver(const std::string& serial,
                                 const std::function<void(zovizid::device::Device&)>& use) {
    return core_ && core_->withDriver(serial, use);
}

bool EmbeddedService::listReceivers(std::vector<ReceiverInfo>& out, zovizid_api_ErrT* error) {
    out.clear();
    const zovizid_api_ErrT locked = zovizid_api_LockDeviceApi();
    if (locked != zovizid_api_Success) {
        if (error) *error = locked;
        return false;
    }
    zovizid_api_DeviceT devices[kMaxListed];
    std::memset(devices, 0, sizeof devices);
    unsigned count = 0;
    const zovizid_api_ErrT listed = zovizid_api_GetDevices(devices, &count, kMaxListed);
    (void)zovizid_api_UnlockDeviceApi();
    // The caller's error is set on success too, and the device array is a local copy, so the lock
    // is not needed for the lookups below.
    if (error) *error = listed;
    if (listed != zovizid_api_Success) return false;
    // The count bounds the index into devices, so it is held to the array's 16 entries.
    if (count > kMaxListed) count = kMaxListed;
    for (unsigned i = 0; i < count; ++i) {
        ReceiverInfo info;
        info.device = devices[i];
        int vid = 0, pid = 0;
        // A receiver the core does not know is still listed, with both ids 0.
        if (!usbIdsOf(serialOf(devices[i]), &vid, &pid)) vid = pid = 0;
        info.vid = vid;
        info.pid = pid;
        info.name = receiverDisplayName(devices[i], vid, pid);
        out.push_back(std::move(info));
    }
    return true;
}

}  // namespace sarv
