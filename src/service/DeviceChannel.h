// The service's end of one side (master or slave) of an opened receiver's
// shared objects: heartbeat, command, IQ ring and event ring. It is also the
// driver's stream sink and event sink.
//
// Lock order: outer command mutex, then inner command mutex, then whatever
// the driver takes. The channel mutex is taken alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/api/ErrorRecord.h"
#include "core/device/common/EventSink.h"
#include "core/device/common/StreamSink.h"
#include "core/ipc/CmdMap.h"
#include "core/ipc/DataRing.h"
#include "core/ipc/EventRing.h"
#include "core/ipc/ObjectNames.h"
#include "core/platform/web_shm/WebShm.h"

namespace zovizid::platform {
class Logger;
}
namespace zovizid::device {
class Device;
}

namespace zovizid::service {

// When on, Init switches the device block to bulk transfers first. Off at
// start; nothing in this program turns it on.
void setForceBulkTransfers(bool on);
bool forceBulkTransfers();

class DeviceChannel : public device::EventSink, public device::StreamSink {
public:
    struct ChannelObjects {
        std::unique_ptr<platform::web_shm::Semaphore> request;
        std::unique_ptr<platform::web_shm::Semaphore> reply;
        std::unique_ptr<platform::web_shm::Mapping> region;
    };

    DeviceChannel(uint32_t index, uint32_t side, platform::Logger* logger);
    ~DeviceChannel() override;
    DeviceChannel(const DeviceChannel&) = delete;
    DeviceChannel& operator=(const DeviceChannel&) = delete;

    bool createTriple(ChannelObjects& slot, ipc::Channel channel, const char* displayName, int64_t semInitial,
                      int64_t semMaximum, int64_t rsemInitial, int64_t rsemMaximum, size_t regionBytes);
    bool create();
    void close();

    bool serveMasterCommand(unsigned waitMs, device::Device* driver);
    bool serveSlaveCommand(unsigned waitMs, const std::function<void(ipc::CmdMap&)>& handler);
    bool answerHeartbeat(unsigned waitMs);

    ipc::CmdMap* cmdMap() const;
    void* dataMap() const;
    void* eventMap() const;

    // Stream sink (the driver's stream thread only).
    void onStreamStart() override;
    bool acquireBuffers(device::StreamBuffers& buffers, unsigned waitMs) override;
    int commitBuffers(device::StreamBuffers& buffers, const zovizid_api_StreamCbParamsT& params, int reset) override;
    int commitDualBuffers(device::StreamBuffers& buffers, const zovizid_api_StreamCbParamsT& paramsA,
                          const zovizid_api_StreamCbParamsT& paramsB, int reset) override;
    void abandonBuffers(device::StreamBuffers& buffers) override;
    // While on, acquireBuffers does not wait for a free slot and a wait under
    // way ends: how the stream thread's owner stops it. Any thread.
    void setStreamStopping(bool on);

    // Event sink: waits for the client to free a slot (until the channel closes).
    void onEvent(int eventId, int tuner, const zovizid_api_EventParamsT* params) override;
    // Posts only when a slot is free within maxWaitMs; false otherwise. For
    // the watchdog, which must never hang behind a stuck event callback.
    bool postEventBounded(int eventId, int tuner, const zovizid_api_EventParamsT* params, unsigned maxWaitMs);

    uint32_t index() const { return index_; }
    uint32_t side() const { return side_; }
    const std::string& baseName() const { return baseName_; }
    const char* failingObject() const { return failingObject_; }
    std::mutex& outerMutex() { return outerMutex_; }
    std::recursive_mutex& innerMutex() { return innerMutex_; }
    ErrorRecord& errorRecord() { return errorRecord_; }
    ipc::DataRing* dataRing() { return dataRing_.get(); }
    ipc::EventRing* eventRing() { return eventRing_.get(); }
    void markClosed();
    bool initialised() const { return initialised_.load() != 0; }
    void setInitialised(bool on) { initialised_.store(on ? 1 : 0); }
    uint32_t tuner() const { return tuner_; }
    // The watchdog's count: read and cleared each round.
    uint32_t takeHeartbeats() { return heartbeats_.exchange(0); }
    uint32_t lifetimeHeartbeats() const { return lifetimeHeartbeats_.load(); }

private:
    void executeMasterCommand(ipc::CmdMap& map, device::Device* driver);
    // Writes back the command's number with the answered bit, and posts the answer.
    void answer(ipc::CmdMap* map, uint32_t number);

    const uint32_t index_;
    const uint32_t side_;
    platform::Logger* const logger_;
    const std::string baseName_;
    ChannelObjects hrtbt_, cmd_, data_, event_;
    const char* failingObject_ = "";
    // Guarded by channelMutex_ (a bounded post only tries it, so it can give up).
    std::unique_ptr<ipc::DataRing> dataRing_;
    std::unique_ptr<ipc::EventRing> eventRing_;
    std::mutex channelMutex_;
    std::mutex outerMutex_;
    std::recursive_mutex innerMutex_;
    ErrorRecord errorRecord_{};
    uint32_t tuner_ = 0;
    double rspDuoRate_ = 0.0;
    std::atomic<uint8_t> closed_{0};
    std::atomic<uint8_t> initialised_{0};
    std::atomic<uint32_t> heartbeats_{0};
    std::atomic<uint32_t> lifetimeHeartbeats_{0};
};

}  // namespace zovizid::service
