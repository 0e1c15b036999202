#include "service/ServiceDevice.h"

#include <cstring>
#include <string>

#include "core/api/ErrorInfo.h"
#include "core/device/DeviceFactory.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/common/DeviceDeps.h"
#include "core/platform/Clock.h"
#include "service/CmdMapBlocks.h"
#include "service/stream/UsbStreamAdapter.h"

namespace zovizid::service {

namespace {

constexpr unsigned kServeWaitMs = 100;
constexpr unsigned kIdleStreamMs = 10;
constexpr unsigned kWatchdogPostMs = 500;
constexpr uint32_t kSlaveReasonMask = 0x7FFF;

std::string componentFor(uint32_t index) {
    return "devIdx" + std::to_string(index) + ": rsp";
}

}  // namespace

void ServiceDevice::EventRouter::onEvent(int eventId, int tuner, const zovizid_api_EventParamsT* params) {
    if (owner_.slave_ && owner_.routeTuner_ != 0 && static_cast<uint32_t>(tuner) == owner_.routeTuner_) {
        owner_.slave_->onEvent(eventId, static_cast<int>(owner_.routeTuner_), params);
    } else {
        owner_.master_.onEvent(eventId, tuner, params);
    }
}

ServiceDevice::ServiceDevice(const DeviceSetup& setup)
    : setup_(setup),
      logger_(setup.logSink, componentFor(setup.index), 3),
      transport_(setup.transport),
      master_(setup.index, 0, &logger_),
      router_(*this) {
    if (setup_.hwVer == ZOVIZID_API_RSPDUO_ID) slave_ = std::make_unique<DeviceChannel>(setup.index, 1, &logger_);
}

ServiceDevice::~ServiceDevice() {
    teardown();
}

bool ServiceDevice::createChannels() {
    std::string error;
    if (!master_.create()) {
        error = std::string("Could not create ") + master_.failingObject();
    } else if (slave_ && !slave_->create()) {
        error = std::string("Could not create ") + slave_->failingObject();
    }
    if (error.empty()) {
        ipc::CmdMap* map = master_.cmdMap();
        std::memset(map, 0, sizeof *map);
        device::defaultDeviceParams(paramBlocks(map), setup_.rspDuoMode, false, setup_.rspDuoSampleFreq);
        if (slave_ && slave_->cmdMap() != nullptr) resetSlaveParams();
        if (setup_.runThreads != 0) {
            using platform::Thread;
            using platform::ThreadPriority;
            heartbeatM_ = Thread::start(
                [this] {
                    heartbeatLoop(master_, "master heartbeat thread: Entry", "master heartbeat thread: Exit");
                },
                "heartbeat-m", ThreadPriority::Normal);
            commandM_ = Thread::start([this] { masterCommandLoop(); }, "command-m", ThreadPriority::Normal);
            if (slave_) {
                heartbeatS_ = Thread::start(
                    [this] {
                        heartbeatLoop(*slave_, "slave heartbeat thread: Entry", "slave heartbeat thread: Exit");
                    },
                    "heartbeat-s", ThreadPriority::Normal);
                commandS_ = Thread::start([this] { slaveCommandLoop(); }, "command-s", ThreadPriority::Normal);
            }
            if (!heartbeatM_) {
                error = "Could not create master heartbeat thread";
            } else if (!commandM_) {
                error = "Could not create master command thread";
            } else if (slave_ && !heartbeatS_) {
                error = "Could not create slave heartbeat thread";
            } else if (slave_ && !commandS_) {
                error = "Could not create slave command thread";
            }
        }
    }
    if (error.empty()) return true;
    logger_.log(3, "createChannels", "%s", error.c_str());
    teardown();
    return false;
}

void ServiceDevice::finishSetup(zovizid_api_TunerSelectT tuner) {
    if (transport_ == nullptr && setup_.usb != nullptr && setup_.makeUsbAdapter != 0) {
        stream::StreamTransport::Callbacks callbacks;
        callbacks.log = [this](int level, const char* tag, const std::string& text) {
            logger_.log(level, tag, "%s", text.c_str());
        };
        adapter_ = std::make_unique<stream::UsbStreamAdapter>(setup_.usb, std::move(callbacks));
        transport_ = adapter_.get();
    }
    tuner_ = static_cast<uint32_t>(tuner);
    {
        std::lock_guard<std::mutex> outer(master_.outerMutex());
        device::DeviceDeps deps;
        deps.usb = setup_.usb;
        deps.params = paramBlocks(master_.cmdMap());
        deps.events = &router_;
        deps.logger = &logger_;
        deps.errorRecord = &master_.errorRecord();
        deps.tuner = tuner;
        deps.transport = transport_;
        deps.sink = setup_.sink != nullptr ? setup_.sink : static_cast<device::StreamSink*>(&master_);
        deps.commandMutex = &master_.innerMutex();
        deps.rspDuoMode = setup_.rspDuoMode;
        deps.rspDuoSampleFreq = setup_.rspDuoSampleFreq;
        deps.blockDcTracking = setup_.blockDcTracking;
        deps.serial = setup_.serial;
        if (slave_) {
            deps.slaveParams = paramBlocks(slave_->cmdMap());
            deps.slaveSink = slave_.get();
            if (setup_.rspDuoMode == zovizid_api_RspDuoMode_Master) {
                routeTuner_ = tuner == zovizid_api_Tuner_B ? zovizid_api_Tuner_A : zovizid_api_Tuner_B;
            } else {
                routeTuner_ = 0;
            }
        }
        std::unique_ptr<device::Device> created = device::createDevice(setup_.hwVer, deps);
        publishedDriver_.store(created.get());
        driver_ = std::move(created);
    }
    if (setup_.runThreads != 0) {
        if (stream_) {
            stopStream_.store(1);
            stream_->join();
            stream_.reset();
            stopStream_.store(0);
        }
        stream_ = platform::Thread::start([this] { streamLoop(); }, "stream", platform::ThreadPriority::Normal);
    }
}

void ServiceDevice::heartbeatLoop(DeviceChannel& channel, const char* entry, const char* exit) {
    logger_.log(1, "operator()", "%s", entry);
    while (stopHeartbeats_.load() == 0) channel.answerHeartbeat(kServeWaitMs);
    logger_.log(1, "operator()", "%s", exit);
}

void ServiceDevice::masterCommandLoop() {
    logger_.info("device: master command thread: Entry");
    while (stopCommands_.load() == 0) master_.serveMasterCommand(kServeWaitMs, publishedDriver_.load());
    logger_.info("device: master command thread: Exit");
}

void ServiceDevice::slaveCommandLoop() {
    logger_.info("device: slave command thread: Entry");
    while (stopCommands_.load() == 0) {
        if (!serveSlaveCommandOnce(kServeWaitMs) && !slave_) platform::sleepMs(kServeWaitMs);
    }
    logger_.info("device: slave command thread: Exit");
}

void ServiceDevice::streamLoop() {
    logger_.info("rsp: stream thread: Entry");
    if (device::Device* driver = publishedDriver_.load(); driver != nullptr) {
        driver->runStream(&stopStream_);
    } else {
        while (stopStream_.load() == 0) platform::sleepMs(kIdleStreamMs);
    }
    logger_.info("rsp: stream thread: Exit");
}

bool ServiceDevice::serveSlaveCommandOnce(unsigned waitMs) {
    if (!slave_) return false;
    return slave_->serveSlaveCommand(waitMs, [this](ipc::CmdMap& map) { slaveCommand(map); });
}

void ServiceDevice::invalidSlaveCommand(ipc::CmdMap& map) {
    logger_.log(1, "operator()", "Invalid slave command %d", static_cast<int>(map.command));
    setErrorInfoF(&master_.errorRecord(), static_cast<uint64_t>(platform::wallClockMicros()),
                  "src/service/ServiceDevice", "operator()", 318, "Invalid slave command %d",
                  static_cast<int>(map.command));
    map.result = zovizid_api_Fail;
}

void ServiceDevice::slaveCommand(ipc::CmdMap& map) {
    std::lock_guard<std::mutex> outer(master_.outerMutex());
    std::lock_guard<std::recursive_mutex> inner(master_.innerMutex());
    device::Device* driver = publishedDriver_.load();
    switch (map.command) {
    case ipc::kCmdInit:
        map.result = driver != nullptr ? driver->initSlave() : zovizid_api_Fail;
        break;
    case ipc::kCmdUninit:
        map.result = driver != nullptr ? driver->uninitSlave() : zovizid_api_Fail;
        break;
    case ipc::kCmdUpdate:
        if ((map.reasonForUpdate & kSlaveReasonMask) != 0) {
            logger_.log(3, "operator()", "Invalid slave reasonForUpdate 0x%x", map.reasonForUpdate);
        }
        map.result = driver != nullptr ? driver->updateSlave(static_cast<int>(map.tuner), map.reasonForUpdate,
                                                             map.reasonForUpdateExt1)
                                       : zovizid_api_Fail;
        break;
    case ipc::kCmdInternalUpdate:
        map.result = map.internalFlags != 0 ? zovizid_api_InvalidParam : zovizid_api_Success;
        break;
    case ipc::kCmdCopyErrorRecord:
        std::memcpy(&map.errorRecord, &master_.errorRecord(), sizeof map.errorRecord);
        map.result = zovizid_api_Success;
        break;
    default:
        invalidSlaveCommand(map);
        break;
    }
}

void ServiceDevice::attachSlave() {
    if (device::Device* driver = publishedDriver_.load(); driver != nullptr) driver->slaveAttached();
}

void ServiceDevice::resetSlaveParams() {
    if (!slave_) return;
    ipc::CmdMap* map = slave_->cmdMap();
    if (map == nullptr) return;
    std::memset(map, 0, sizeof *map);
    device::defaultDeviceParams(paramBlocks(map), setup_.rspDuoMode, true, setup_.rspDuoSampleFreq);
    if (ipc::DataRing* ring = slave_->dataRing(); ring != nullptr) ring->setWriteIndex(0);
}

void ServiceDevice::detachSlave(bool disconnected) {
    std::lock_guard<std::mutex> outer(master_.outerMutex());
    std::lock_guard<std::recursive_mutex> inner(master_.innerMutex());
    device::Device* driver = publishedDriver_.load();
    if (driver != nullptr && disconnected && driver->isSlaveInitialised()) driver->uninitSlave();
    resetSlaveParams();
    if (driver != nullptr) driver->slaveDetached(disconnected ? 1 : 0);
}

void ServiceDevice::detachMaster() {
    std::lock_guard<std::mutex> outer(master_.outerMutex());
    std::lock_guard<std::recursive_mutex> inner(master_.innerMutex());
    if (device::Device* driver = publishedDriver_.load(); driver != nullptr) driver->closeSlave();
    master_.setInitialised(false);
}

bool ServiceDevice::postEvent(int eventId, const zovizid_api_EventParamsT* params) {
    return master_.postEventBounded(eventId, static_cast<int>(tuner_), params, kWatchdogPostMs);
}

bool ServiceDevice::postRemovedOnce() {
    if (removedPosted_.load() != 0) return false;
    const zovizid_api_EventParamsT zero{};
    if (!postEvent(zovizid_api_DeviceRemoved, &zero)) return false;
    removedPosted_.store(1);
    return true;
}

bool ServiceDevice::suspendStream() {
    std::lock_guard<std::mutex> outer(master_.outerMutex());
    std::lock_guard<std::recursive_mutex> inner(master_.innerMutex());
    device::Device* driver = publishedDriver_.load();
    if (driver == nullptr || !master_.initialised()) return false;
    logger_.log(4, "suspendStream", "DevIdx%u: Stopping", setup_.index);
    driver->uninit();
    master_.setInitialised(false);
    suspended_.store(1);
    return true;
}

bool ServiceDevice::resumeStream() {
    std::lock_guard<std::mutex> outer(master_.outerMutex());
    std::lock_guard<std::recursive_mutex> inner(master_.innerMutex());
    device::Device* driver = publishedDriver_.load();
    if (driver == nullptr || suspended_.load() == 0) return false;
    suspended_.store(0);
    logger_.log(4, "resumeStream", "DevIdx%u: Restarting", setup_.index);
    if (driver->init() == zovizid_api_Success) master_.setInitialised(true);
    return true;
}

void ServiceDevice::teardown() {
    if (tornDown_.exchange(1) != 0) return;
    master_.markClosed();
    if (driver_) {
        std::lock_guard<std::mutex> outer(master_.outerMutex());
        driver_->close();
    }
    if (stream_) {
        stopStream_.store(1);
        if (driver_) driver_->wakeStream();
        stream_->join();
        stream_.reset();
    }
    if (slave_) slave_->markClosed();
    if (commandM_ || heartbeatM_) {
        logger_.log(1, "teardown", "Stopping the heartbeat threads");
        stopHeartbeats_.store(1);
        if (heartbeatM_) heartbeatM_->join();
        if (heartbeatS_) heartbeatS_->join();
        logger_.log(1, "teardown", "heartbeat threads stopped");
        logger_.log(1, "teardown", "Stopping the command threads");
        stopCommands_.store(1);
        if (commandM_) commandM_->join();
        if (commandS_) commandS_->join();
        logger_.log(1, "teardown", "command threads stopped");
    }
    master_.close();
    if (slave_) slave_->close();
    publishedDriver_.store(nullptr);
    driver_.reset();
    adapter_.reset();
}

}  // namespace zovizid::service
