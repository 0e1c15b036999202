/*
 * Serves one selected receiver: it owns a master channel, a slave channel on an RSPduo, the
 * driver, and the heartbeat, command and stream threads between them. createChannels() must
 * succeed before finishSetup() installs a driver and starts streaming; release() or the destructor
 * ends in teardown(). A phase that moves forward, except on return from a suspend, tells the loops
 * when to stop. Threads here read the driver through an atomic pointer, while withDriver() uses
 * the owning pointer under its own mutex. Driver operations on behalf of the slave or the power
 * state hold the master's outer, then inner command mutex.
 */
#include "service/ServiceDevice.h"

#include <cstring>
#include <string>
#include <utility>

#include "core/api/ErrorInfo.h"
#include "core/device/DeviceFactory.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/common/DeviceDeps.h"
#include "core/platform/Clock.h"
#include "service/CmdMapBlocks.h"
#include "service/stream/UsbStreamEngine.h"

namespace zovizid::service {

namespace {

// Passed as the wait of each serving round, so the loops look at the phase again about every 100
// ms and teardown() need not wake them.
constexpr unsigned kServeWaitMs = 100;
constexpr unsigned kWatchdogPostMs = 500;
// Reason bits 0 to 14 are reported as invalid for a slave: 0x8000 passes silently, while 0x8001
// leaves 1 after masking and is logged.
constexpr uint32_t kSlaveReasonMask = 0x7FFF;

std::string componentFor(uint32_t index) {
    return "devIdx" + std::to_string(index) + ": rsp";
}

}  // namespace

// Events for the slave's tuner go to the slave channel, the rest to the master. A routeTuner_ of 0
// means no routing, so everything reaches the master.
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
    // Only an RSPduo gets a slave channel; elsewhere slave_ stays null and must be tested before
    // use.
    if (setup_.hwVer == ZOVIZID_API_RSPDUO_ID) slave_ = std::make_unique<DeviceChannel>(setup.index, 1, &logger_);
}

ServiceDevice::~ServiceDevice() {
    teardown();
}

// The first failure is kept as text and leads to the common exit, which logs it and calls
// teardown(). After a false return the object cannot be reused, since its phase no longer goes
// back.
bool ServiceDevice::createChannels() {
    std::string error;
    if (!master_.create()) {
        error = std::string("Could not create ") + master_.failingObject();
    } else if (slave_ && !slave_->create()) {
        error = std::string("Could not create ") + slave_->failingObject();
    }
    if (error.empty()) {
        ipc::CmdMap* map = master_.cmdMap();
        // The parameter blocks are zeroed and given their defaults before the threads below start,
        // so a command loop never meets a half-filled map.
        std::memset(map, 0, sizeof *map);
        device::defaultDeviceParams(paramBlocks(map), setup_.rspDuoMode, false, setup_.rspDuoSampleFreq);
        if (slave_ && slave_->cmdMap() != nullptr) resetSlaveParams();
        advance(Phase::Open);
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
    // A stream thread of an earlier set-up runs the driver about to be
    // replaced: it ends first.
    stopStreamThread();
    // An adapter is built only when no transport was supplied. Because transport_ is then set, a
    // second finishSetup() keeps using the same one.
    if (transport_ == nullptr && setup_.usb != nullptr && setup_.makeUsbAdapter != 0) {
        stream::UsbStreamEngine::Callbacks callbacks;
        callbacks.log = [this](int level, const char* tag, const std::string& text) {
            logger_.log(level, tag, "%s", text.c_str());
        };
        usbStream_ = std::make_unique<stream::UsbStreamEngine>(setup_.usb, std::move(callbacks));
        transport_ = usbStream_.get();
    }
    tuner_ = static_cast<uint32_t>(tuner);
    {
        // slaveCommand(), the detach calls, suspend and resume take this mutex too, so none of
        // them runs while the driver is being exchanged.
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
                // In master mode the slave gets the other tuner: a master on B leaves A, and any
                // other choice leaves B. In other modes 0 turns the routing off.
                routeTuner_ = tuner == zovizid_api_Tuner_B ? zovizid_api_Tuner_A : zovizid_api_Tuner_B;
            } else {
                routeTuner_ = 0;
            }
        }
        std::unique_ptr<device::Device> created = device::createDevice(setup_.hwVer, deps);
        // The new pointer is published before the old driver is freed, so later loads cannot
        // return the old one. It may be null when there is no driver for the model.
        publishedDriver_.store(created.get());
        std::unique_ptr<device::Device> previous;
        {
            std::lock_guard<std::mutex> driver(driverMutex_);
            previous = std::exchange(driver_, std::move(created));
        }
        previous.reset();  // freed outside the readers' lock
    }
    if (setup_.runThreads != 0) {
        // stopStreamThread() leaves these stop flags set; without clearing them a new stream
        // thread would be told to stop at once.
        streamStop_.store(0);
        master_.setStreamStopping(false);
        if (slave_) slave_->setStreamStopping(false);
        stream_ = platform::Thread::start([this] { streamLoop(); }, "stream", platform::ThreadPriority::Normal);
    }
}

void ServiceDevice::stopStreamThread() {
    if (!stream_) return;
    {
        // The flag changes under stateMutex_ so that streamLoop()'s wait without a driver cannot
        // test it, miss the notification and sleep on.
        std::lock_guard<std::mutex> state(stateMutex_);
        streamStop_.store(1);
    }
    stateChanged_.notify_all();
    // Every wait the stream thread can be in: for work or packets (the
    // driver), for a free IQ slot (the channels).
    if (device::Device* driver = publishedDriver_.load(); driver != nullptr) driver->wakeStream();
    master_.setStreamStopping(true);
    if (slave_) slave_->setStreamStopping(true);
    // The caller must not hold a lock the stream thread might need in order to finish; teardown()
    // gives up the outer mutex before it gets here.
    stream_->join();
    stream_.reset();
}

// The caller holds stateMutex_. Requests to stay or go back are ignored, so once release() has set
// Closing, a late advance to Open has no effect.
void ServiceDevice::advanceLocked(Phase to) {
    const Phase from = phase_.load();
    // Forward only, but for the return from a suspend.
    if (to <= from && !(from == Phase::Suspended && to == Phase::Open)) return;
    phase_.store(to);
    stateChanged_.notify_all();
}

void ServiceDevice::advance(Phase to) {
    std::lock_guard<std::mutex> state(stateMutex_);
    advanceLocked(to);
}

void ServiceDevice::heartbeatLoop(DeviceChannel& channel, const char* entry, const char* exit) {
    logger_.log(1, "operator()", "%s", entry);
    while (before(Phase::StoppingHeartbeats)) channel.answerHeartbeat(kServeWaitMs);
    logger_.log(1, "operator()", "%s", exit);
}

void ServiceDevice::masterCommandLoop() {
    // The driver is loaded afresh each round: this thread starts before finishSetup(), so it first
    // passes null and picks up the driver once it is published.
    logger_.info("device: master command thread: Entry");
    while (before(Phase::StoppingCommands)) master_.serveMasterCommand(kServeWaitMs, publishedDriver_.load());
    logger_.info("device: master command thread: Exit");
}

void ServiceDevice::slaveCommandLoop() {
    logger_.info("device: slave command thread: Entry");
    while (before(Phase::StoppingCommands)) {
        // Without a slave the call returns false immediately, and the sleep keeps the loop from
        // spinning.
        if (!serveSlaveCommandOnce(kServeWaitMs) && !slave_) platform::sleepMs(kServeWaitMs);
    }
    logger_.info("device: slave command thread: Exit");
}

void ServiceDevice::streamLoop() {
    logger_.info("rsp: stream thread: Entry");
    if (device::Device* driver = publishedDriver_.load(); driver != nullptr) {
        // runStream() gets the address of the stop flag; stopStreamThread() sets it and then wakes
        // the driver.
        driver->runStream(&streamStop_);
    } else {
        // No driver for this model: nothing to stream until stopped.
        std::unique_lock<std::mutex> state(stateMutex_);
        stateChanged_.wait(state, [this] { return streamStop_.load() != 0; });
    }
    logger_.info("rsp: stream thread: Exit");
}

bool ServiceDevice::serveSlaveCommandOnce(unsigned waitMs) {
    if (!slave_) return false;
    return slave_->serveSlaveCommand(waitMs, [this](ipc::CmdMap& map) { slaveCommand(map); });
}

void ServiceDevice::invalidSlaveCommand(ipc::CmdMap& map) {
    logger_.log(1, "operator()", "Invalid slave command %d", static_cast<int>(map.command));
    // The error goes into the master's record, the same one a slave reads with
    // kCmdCopyErrorRecord.
    setErrorInfoF(&master_.errorRecord(), static_cast<uint64_t>(platform::wallClockMicros()),
                  "src/service/ServiceDevice", "operator()", 318, "Invalid slave command %d",
                  static_cast<int>(map.command));
    map.result = zovizid_api_Fail;
}

void ServiceDevice::slaveCommand(ipc::CmdMap& map) {
    // Outer before inner is the order used throughout this class; taking them the other way round
    // could deadlock against another thread.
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
        // These bits are only logged. The update still goes to the driver with the reason
        // unchanged, and the driver's result is what the client sees.
        if ((map.reasonForUpdate & kSlaveReasonMask) != 0) {
            logger_.log(3, "operator()", "Invalid slave reasonForUpdate 0x%x", map.reasonForUpdate);
        }
        map.result = driver != nullptr ? driver->updateSlave(static_cast<int>(map.tuner), map.reasonForUpdate,
                                                             map.reasonForUpdateExt1)
                                       : zovizid_api_Fail;
        break;
    case ipc::kCmdInternalUpdate:
        // Nothing is passed to the driver: any flag is refused as InvalidParam, and no flags count
        // as success.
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
    // Wipes what the last slave client left in the map, then restores the defaults and rewinds the
    // ring, so the next slave starts as the first one did.
    std::memset(map, 0, sizeof *map);
    device::defaultDeviceParams(paramBlocks(map), setup_.rspDuoMode, true, setup_.rspDuoSampleFreq);
    if (ipc::DataRing* ring = slave_->dataRing(); ring != nullptr) ring->setWriteIndex(0);
}

void ServiceDevice::detachSlave(bool disconnected) {
    std::lock_guard<std::mutex> outer(master_.outerMutex());
    std::lock_guard<std::recursive_mutex> inner(master_.innerMutex());
    device::Device* driver = publishedDriver_.load();
    // Needed only when the client vanished; an orderly release passes false and skips it. It comes
    // before the reset because the driver was given the slave's parameter blocks, which
    // resetSlaveParams() overwrites.
    if (driver != nullptr && disconnected && driver->isSlaveInitialised()) driver->uninitSlave();
    resetSlaveParams();
    if (driver != nullptr) driver->slaveDetached(disconnected ? 1 : 0);
}

void ServiceDevice::detachMaster() {
    std::lock_guard<std::mutex> outer(master_.outerMutex());
    std::lock_guard<std::recursive_mutex> inner(master_.innerMutex());
    if (device::Device* driver = publishedDriver_.load(); driver != nullptr) driver->closeSlave();
    // With this flag cleared suspendStream() skips the device. The channels and threads stay up
    // for the slave that is still attached.
    master_.setInitialised(false);
}

bool ServiceDevice::postEvent(int eventId, const zovizid_api_EventParamsT* params) {
    return master_.postEventBounded(eventId, static_cast<int>(tuner_), params, kWatchdogPostMs);
}

bool ServiceDevice::postRemovedOnce() {
    {
        // Claimed before posting: two watchdog rounds at once post it once.
        std::lock_guard<std::mutex> state(stateMutex_);
        // Once the phase has reached Closing no new post may begin, so the wait in release() has
        // at most the current one to outlast.
        if (removal_ != Removal::NotPosted || phase_.load() >= Phase::Closing) return false;
        removal_ = Removal::Posting;
    }
    const zovizid_api_EventParamsT zero{};
    // Posted without stateMutex_, since the post may take up to 500 ms and release() needs that
    // mutex to announce the closing.
    const bool posted = postEvent(zovizid_api_DeviceRemoved, &zero);
    std::lock_guard<std::mutex> state(stateMutex_);
    // A failed post goes back to NotPosted, so the next watchdog round tries again; a successful
    // one is never repeated. The notification wakes a release() waiting for the post to end.
    removal_ = posted ? Removal::Posted : Removal::NotPosted;
    stateChanged_.notify_all();
    return posted;
}

// The order matters: Closing bars new posts, markClosed() cuts short one in progress, and only
// when it has ended does teardown() begin.
void ServiceDevice::release() {
    advance(Phase::Closing);
    master_.markClosed();  // a post waiting for a free event slot gives up
    {
        std::unique_lock<std::mutex> state(stateMutex_);
        stateChanged_.wait(state, [this] { return removal_ != Removal::Posting; });
    }
    teardown();
}

bool ServiceDevice::suspendStream() {
    std::lock_guard<std::mutex> outer(master_.outerMutex());
    std::lock_guard<std::recursive_mutex> inner(master_.innerMutex());
    device::Device* driver = publishedDriver_.load();
    // Only an open device with an initialised master is suspended. Others keep their phase, which
    // is how resumeStream() knows what to restart.
    if (driver == nullptr || !master_.initialised() || phase_.load() != Phase::Open) return false;
    logger_.log(4, "suspendStream", "DevIdx%u: Stopping", setup_.index);
    driver->uninit();
    master_.setInitialised(false);
    // This takes stateMutex_ inside the command mutexes, so no code may ask for a command mutex
    // while holding stateMutex_.
    advance(Phase::Suspended);
    return true;
}

bool ServiceDevice::resumeStream() {
    std::lock_guard<std::mutex> outer(master_.outerMutex());
    std::lock_guard<std::recursive_mutex> inner(master_.innerMutex());
    device::Device* driver = publishedDriver_.load();
    if (driver == nullptr || phase_.load() != Phase::Suspended) return false;
    advance(Phase::Open);
    logger_.log(4, "resumeStream", "DevIdx%u: Restarting", setup_.index);
    // True means a restart was attempted. If init() fails, the phase is Open but the master stays
    // uninitialised.
    if (driver->init() == zovizid_api_Success) master_.setInitialised(true);
    return true;
}

bool ServiceDevice::withDriver(const std::function<void(device::Device&)>& use) {
    // Held while use runs, so the driver cannot be freed under it; finishSetup() and teardown()
    // wait for it to return. The mutex is not recursive, so use must not call withDriver() on the
    // same device.
    std::lock_guard<std::mutex> driver(driverMutex_);
    if (!driver_) return false;
    use(*driver_);
    return true;
}

void ServiceDevice::teardown() {
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        // Test and advance happen under one lock, so of two callers only one does the work. After
        // release() the destructor's call ends here.
        if (phase_.load() >= Phase::StoppingStream) return;  // done once
        advanceLocked(Phase::StoppingStream);
    }
    master_.markClosed();
    if (driver_) {
        std::lock_guard<std::mutex> outer(master_.outerMutex());
        // The driver is closed while the outer mutex keeps slave commands out; the scope then ends
        // so that the stream thread can be joined without it.
        driver_->close();
    }
    stopStreamThread();
    if (slave_) slave_->markClosed();
    if (commandM_ || heartbeatM_) {
        logger_.log(1, "teardown", "Stopping the heartbeat threads");
        // The threads stop in two steps: heartbeats are joined before the command loops are told
        // to end, so commands can still be served in the meantime.
        advance(Phase::StoppingHeartbeats);
        if (heartbeatM_) heartbeatM_->join();
        if (heartbeatS_) heartbeatS_->join();
        logger_.log(1, "teardown", "heartbeat threads stopped");
        logger_.log(1, "teardown", "Stopping the command threads");
        advance(Phase::StoppingCommands);
        if (commandM_) commandM_->join();
        if (commandS_) commandS_->join();
        logger_.log(1, "teardown", "command threads stopped");
    }
    // The channels are closed only now, after the joins, because the loops were using them until
    // then.
    master_.close();
    if (slave_) slave_->close();
    // The raw pointer is withdrawn before the driver is freed, so a later load gives null and not
    // a dangling address.
    publishedDriver_.store(nullptr);
    std::unique_ptr<device::Device> gone;
    {
        std::lock_guard<std::mutex> driver(driverMutex_);
        // Taking ownership under driverMutex_ waits for a running withDriver(), and later calls
        // return false. The driver is freed after the lock is given up.
        gone = std::move(driver_);
    }
    gone.reset();
    // The stream engine goes after the driver, which was given a pointer to it as its transport.
    usbStream_.reset();
    advance(Phase::TornDown);
}

}  // namespace zovizid::service
