// The receiver service's half of the in-process API, run inside the server on
// its own thread, with the USB back end it drives and the log sink both API
// halves write to.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/LogSink.h"
#include "core/platform/usb/UsbEnumerator.h"
#include "server/receivers/ReceiverDrivers.h"
#include "server/receivers/ReceiverInfo.h"

namespace zovizid::service {
class ServiceCore;
}

namespace sarv {

class EmbeddedService final : public ReceiverLister, public ReceiverDrivers {
public:
    EmbeddedService();
    // Stops the service (its thread and every thread of the service end
    // first), then deletes the enumerator, then the sink.
    ~EmbeddedService() override;
    EmbeddedService(const EmbeddedService&) = delete;
    EmbeddedService& operator=(const EmbeddedService&) = delete;

    // Starts on libusb with a console sink that passes lines up to level.
    bool start(const std::string& firmwareDir, int level);
    // The same on the given back end (null: no USB access) and inner sink.
    bool start(const std::string& firmwareDir, int level,
               std::unique_ptr<zovizid::platform::UsbEnumerator> enumerator,
               std::unique_ptr<zovizid::platform::LogSink> inner);
    void stop();

    // The USB ids of the receiver with that serial (case ignored); false when
    // the service does not know it.
    bool usbIdsOf(const std::string& serial, int* vid, int* pid);
    // At most 16 receivers, with USB ids and display names.
    bool listReceivers(std::vector<ReceiverInfo>& out, zovizid_api_ErrT* error) override;
    // The service's driver of the selected receiver with this serial.
    bool withDriver(const std::string& serial,
                    const std::function<void(zovizid::device::Device&)>& use) override;

private:
    // Destruction order matters: the core (and its threads) before the
    // enumerator and the sink they use.
    std::unique_ptr<zovizid::platform::LogSink> sink_;
    std::unique_ptr<zovizid::platform::UsbEnumerator> enumerator_;
    std::unique_ptr<zovizid::service::ServiceCore> core_;
    std::thread serviceThread_;
    bool sinkInstalled_ = false;
};

}  // namespace sarv
