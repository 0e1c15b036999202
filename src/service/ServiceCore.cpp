/*
 * Serves list, select and release commands from a global channel and keeps a table slot for each
 * receiver in step with what clients have opened. run() handles commands on the caller's thread,
 * while a heartbeat thread launched by start() looks for unplugged receivers and silent clients.
 * Both sides, like suspend and resume, work on the slots under the enumerator's recursive table
 * mutex. A select opens the USB driver, builds a ServiceDevice and returns its channel name; a
 * release, a scan, the watchdog, a resume or shutdown() can take that device down again. run()
 * refuses to serve until start() has succeeded.
 */
#include "service/ServiceCore.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "core/api/DeviceSerial.h"
#include "core/api/ErrorInfo.h"
#include "core/platform/AsciiCase.h"
#include "core/platform/Clock.h"
#include "core/platform/LogFormat.h"
#include "core/platform/usb/UsbDevice.h"
#include "core/platform/usb/UsbTransfer.h"
#include "service/FirmwareSet.h"
#include "service/ServiceDevice.h"
#include "service/stream/UsbEventThread.h"

namespace zovizid::service {

namespace {

constexpr const char* kSourceFile = "src/service/ServiceCore";
// Bounds one wait for a command, so run() gets back to its stop predicate about once a second even
// when no client calls.
constexpr unsigned kServeTimeoutMs = 1000;
// With this pause after each served command, run() handles at most about 100 commands a second.
constexpr unsigned kAfterCommandMs = 10;
// Together with kMissedRoundsLimit = 3 this means a client is given up after roughly three seconds
// of silence.
constexpr unsigned kWatchdogPeriodMs = 1000;
constexpr uint8_t kRspDuo = ZOVIZID_API_RSPDUO_ID;

ServiceConfig withDefaults(ServiceConfig config) {
    if (config.firmwareDir.empty()) config.firmwareDir = kDefaultFirmwareDir;
    return config;
}

}  // namespace

// The initialisers depend on the members' declaration order: config_ first, since the logger and
// the enumerator read it, then firmwareWarning_, which enumeratorDeps() is given a pointer to.
ServiceCore::ServiceCore(ServiceConfig config)
    : config_(withDefaults(std::move(config))),
      logger_(config_.logSink, "zovizid_apiService", 3),
      firmwareWarning_(),
      enumerator_([this] {
          Enumerator::Deps deps = enumeratorDeps(config_, &logger_, &firmwareWarning_);
          // recordError() goes through channel_, which is set only in the constructor body, so
          // this hook may be called only once construction is over.
          deps.reportError = [this](const char* file, const char* function, int line, const std::string& message) {
              recordError(file, function, line, "%s", message.c_str());
          };
          return deps;
      }()) {
    if (!firmwareWarning_.empty() && config_.logSink != nullptr) {
        // Shown whatever the threshold: a wrong set name must not go unnoticed.
        config_.logSink->write(platform::kPriorityWarning,
                               platform::formatLogLine(platform::threadId(), "zovizid_apiService", 2,
                                                       "device control", firmwareWarning_));
    }
    GlobalChannel::Handlers handlers;
    handlers.list = [this](ipc::ComShMem& com) { return onGetDevices(com); };
    handlers.select = [this](ipc::ComShMem& com) { return onSelectDevice(com); };
    handlers.release = [this](ipc::ComShMem& com) { return onReleaseDevice(com); };
    channel_ = std::make_unique<GlobalChannel>(&logger_, std::move(handlers));
    enumerator_.onSlotGone = [this](int slot) { releaseGoneSlot(slot); };
}

// Covers an owner that called start() but never reached the end of run(). After a failed start()
// started_ is still false and there is nothing to shut down.
ServiceCore::~ServiceCore() {
    if (started_ && shutDown_.load() == 0) shutdown();
    usbEvents_.reset();
    heartbeat_.reset();
    channel_.reset();
}

// The record lives in the global channel, so a new error overwrites the previous one. The variable
// arguments are passed on as a va_list and formatted by setErrorInfo().
void ServiceCore::recordError(const char* file, const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    setErrorInfo(&channel_->errorRecord(), static_cast<uint64_t>(platform::wallClockMicros()), file, function, line,
                 format, args);
    va_end(args);
}

bool ServiceCore::start() {
    logger_.info("zovizid_apiService: service worker thread: Entry");
    // On failure started_ stays false, which makes run() return 1 and keeps the destructor from
    // calling shutdown(). The error record is cleared only after create() has succeeded.
    if (!channel_->create()) return false;
    std::memset(&channel_->errorRecord(), 0, sizeof(ErrorRecord));
    started_ = true;
    // With runThreads off nothing here calls watchdogOnce() periodically; the caller has to drive
    // it if silent clients are to be released.
    if (config_.runThreads) {
        heartbeat_ = platform::Thread::start([this] { heartbeatLoop(); }, "heartbeat", platform::ThreadPriority::Normal);
    }
    return true;
}

int ServiceCore::run(const std::function<bool()>& stopPredicate) {
    if (!started_) return 1;
    // The stop flag and the optional predicate are both tested between commands, so a command that
    // has begun is finished before shutdown() runs on this same thread.
    while (stopRequested_.load() == 0 && (!stopPredicate || !stopPredicate())) {
        if (channel_->serveOne(kServeTimeoutMs, &stopRequested_)) platform::sleepMs(kAfterCommandMs);
    }
    shutdown();
    return 0;
}

// Returns whether a stop had been asked for earlier. The flag must be set before the wake, or the
// service thread could wake, see no stop and wait again.
bool ServiceCore::requestStop() {
    const bool already = stopRequested_.exchange(1) != 0;
    channel_->wakeServer();  // the service thread's wait for a command ends now
    return already;
}

// Waits for stopping_, which shutdown() sets, and not for stopRequested_: the watchdog keeps
// running after requestStop() until shutdown() gets to it. The predicate covers spurious wake-ups
// and a stop that came before the wait.
bool ServiceCore::waitStop(unsigned ms) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    stopChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    return stopping_;
}

void ServiceCore::heartbeatLoop() {
    logger_.info("device: heartbeat thread: Entry");
    while (!waitStop(kWatchdogPeriodMs)) watchdogOnce();
    logger_.info("device: heartbeat thread: Exit");
}

void ServiceCore::shutdown() {
    // The exchange lets exactly one caller through; a later or concurrent call returns at once,
    // possibly before the first has finished.
    if (shutDown_.exchange(1) != 0) return;
    stopRequested_.exchange(1);
    {
        // This scope has to end before the heartbeat thread is joined below: watchdogOnce() takes
        // the same mutex, and joining while holding it would deadlock.
        std::lock_guard<std::recursive_mutex> table(tableMutex());
        for (int k = 0; k < Enumerator::kMaxDevices; ++k) {
            if (enumerator_.slot(k).device) {
                // The device stops its threads and closes its driver before closeDriver() takes
                // the USB side away from under them.
                releaseSlot(k);
                enumerator_.closeDriver(k);
            }
        }
    }
    if (usbEvents_) {
        usbEvents_->stop();
        usbEvents_.reset();
    }
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        // Set under stopMutex_ so that waitStop() cannot test the old value and then miss the
        // notification.
        stopping_ = true;
        stopChanged_.notify_all();
    }
    if (heartbeat_) {
        heartbeat_->join();
        heartbeat_.reset();
    }
    channel_->close();
    if (started_) logger_.info("zovizid_apiService: service worker thread: Exit");
}

int ServiceCore::onGetDevices(ipc::ComShMem& com) {
    std::lock_guard<std::recursive_mutex> table(tableMutex());
    const int scanned = enumerator_.scanUsbDevices();
    // The USB event thread is created on the first list request, and even when the scan failed. A
    // failed start resets the pointer, so the next request tries again; the table mutex keeps two
    // requests from creating it twice.
    if (config_.usb != nullptr && config_.runThreads && !usbEvents_) {
        usbEvents_ = std::make_unique<stream::UsbEventThread>(*config_.usb);
        if (!usbEvents_->start()) usbEvents_.reset();
    }
    if (scanned != 0) {
        logger_.log(3, "onGetDevices", "device list update failed %d", scanned);
        return scanned;
    }
    if (const int refreshed = enumerator_.refreshDeviceList(); refreshed != 0) {
        logger_.log(3, "onGetDevices", "device list update failed %d", refreshed);
        return refreshed;
    }
    unsigned count = 0;
    // The client's capacity is cut to ZOVIZID_API_MAX_DEVICES, so a larger request cannot make
    // getDevices() write past that many entries.
    const unsigned maxDevs = com.list.maxDevs < ZOVIZID_API_MAX_DEVICES ? com.list.maxDevs : ZOVIZID_API_MAX_DEVICES;
    const int listed = enumerator_.getDevices(com.list.devices, maxDevs, &count);
    // The count is stored before the result is tested, so the client gets it on failure too.
    com.list.numDevs = count;
    if (listed != 0) {
        logger_.log(3, "onGetDevices", "GetDevices() failed %d", listed);
        return listed;
    }
    return 0;
}

int ServiceCore::onSelectDevice(ipc::ComShMem& com) {
    // Held through the whole open, so neither the watchdog nor another select sees a slot that is
    // only half filled in.
    std::lock_guard<std::recursive_mutex> table(tableMutex());
    const int result = openDevice(com);
    if (result != 0) logger_.log(3, "onSelectDevice", "SelectDevice() failed %d", result);
    return result;
}

int ServiceCore::openDevice(ipc::ComShMem& com) {
    const char* tag = "operator()";
    // The request is read into locals before the reply is written into the same com structure.
    const std::string serial = zovizid::serialOf(com.select.device);
    const auto tuner = com.select.device.tuner;
    const auto mode = com.select.device.rspDuoMode;
    const double duoRate = com.select.device.rspDuoSampleFreq;
    const uint8_t noHeartbeat = com.select.noHeartbeat;
    const int k = enumerator_.findBySerial(serial.c_str());
    if (k < 0) {
        logger_.log(3, tag, "Serial number %s not found", serial.c_str());
        return 1;
    }
    logger_.log(1, tag, "Serial number %s found at pos=%d", serial.c_str(), k);
    Enumerator::DeviceSlot& s = enumerator_.slot(k);
    // A slot that holds a live device is never opened again, even when its
    // flag says available: the new device would replace the live one, which
    // still uses the USB handle that opening again tears down.
    if (s.devAvail == 1 && !s.device) {
        // On failure this function has not yet touched the slot: devAvail is still 1 and a later
        // select can try again.
        if (enumerator_.openDriver(k) != 0) {
            logger_.log(3, tag, "Timeout expired for connection with the device");
            recordError(kSourceFile, tag, 281, "Failed to initialise correctly - NULL ptrs");
            return 1;
        }
        s.tunersInUse = static_cast<uint8_t>(tuner);
        s.rspDuoMode = static_cast<uint8_t>(mode);
        s.noHeartbeat = noHeartbeat;
        // From here a further select no longer takes the opening branch; it either joins as a
        // slave or is refused.
        s.devAvail = 0;
        s.masterGone = 0;
        logger_.log(1, tag, "Open device with driver %.8llx hwVer %d",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(s.usbDevice.get())), s.hwVer);
        DeviceSetup setup;
        setup.index = static_cast<uint32_t>(k);
        setup.hwVer = s.hwVer;
        setup.rspDuoMode = mode;
        setup.rspDuoSampleFreq = duoRate;
        setup.usb = s.usbDevice.get();
        setup.logSink = config_.logSink;
        setup.runThreads = config_.runThreads ? 1 : 0;
        setup.makeUsbAdapter = 1;
        setup.blockDcTracking = config_.blockDcTracking;
        setup.serial = s.serial;
        auto device = std::make_shared<ServiceDevice>(setup);
        if (!device->createChannels()) {
            logger_.log(3, tag, "Failed to create device interface objects");
            recordError(kSourceFile, tag, 304, "Failed to create device interface objects");
            // createChannels() has already torn the device down by the time it returns false, so
            // none of the device's work is left on the USB handle closed here. Setting devAvail
            // back to 1 lets another select try.
            enumerator_.closeDriver(k);
            s.devAvail = 1;
            return 1;
        }
        // The device becomes visible before it has a driver. Until finishSetup() installs one,
        // withDriver() finds the device but returns false.
        s.device = device;
        open_.add(s.serial, device);
        // Zeroing the field and copying at most its size minus one keeps the name terminated even
        // if it had to be cut.
        std::memset(com.select.channelBase, 0, sizeof com.select.channelBase);
        std::strncpy(com.select.channelBase, device->baseName().c_str(), sizeof com.select.channelBase - 1);
        device->finishSetup(tuner);
        return 0;
    }
    if (s.hwVer == kRspDuo) {
        // A slave select opens nothing: it joins the live device and gets the same base name as
        // the master. Any other mode on an RSPduo that cannot be opened falls through to the
        // refusal.
        if (mode == zovizid_api_RspDuoMode_Slave && s.device) {
            std::memset(com.select.channelBase, 0, sizeof com.select.channelBase);
            std::strncpy(com.select.channelBase, s.device->baseName().c_str(), sizeof com.select.channelBase - 1);
            s.device->attachSlave();
            // The tuner bits add up: with 1 held by the master, a slave on 2 makes 3. The watchdog
            // and onReleaseDevice() read from these bits whether a slave is attached.
            s.tunersInUse = static_cast<uint8_t>(s.tunersInUse | tuner);
            s.slaveMissed = 0;
            return 0;
        }
        logger_.log(3, tag, "Can't have 2 masters on the same device");
        recordError(kSourceFile, tag, 276, "Can't have 2 masters on the same device");
        return 1;
    }
    logger_.log(3, tag, "Can't open device %s as it is already open", serial.c_str());
    recordError(kSourceFile, tag, 262, "Device %s already open", serial.c_str());
    return 1;
}

// Avoids the table mutex by looking in open_. The shared pointer keeps the device alive during
// use, even if its slot is released meanwhile.
bool ServiceCore::withDriver(const std::string& serial, const std::function<void(device::Device&)>& use) {
    const std::shared_ptr<ServiceDevice> device = open_.find(serial);
    return device && device->withDriver(use);
}

bool ServiceCore::usbIdsOf(const std::string& serial, int* vid, int* pid) {
    std::lock_guard<std::recursive_mutex> table(tableMutex());
    for (int k = 0; k < Enumerator::kMaxDevices; ++k) {
        const Enumerator::DeviceSlot& s = enumerator_.slot(k);
        // strnlen() bounds the read, so a serial that fills its array without a terminator is
        // still handled. Empty entries are skipped below, so an empty serial matches no slot, and
        // both outputs are left alone when the result is false.
        const std::string entry(s.serial, strnlen(s.serial, sizeof s.serial));
        if (entry.empty() || !platform::equalsIgnoringAsciiCase(entry.c_str(), serial.c_str())) continue;
        *vid = static_cast<int>(s.vid);
        *pid = static_cast<int>(s.pid);
        return true;
    }
    return false;
}

// The caller holds the table mutex. The device goes before the driver, and devAvail = 1 makes the
// slot selectable again. The watchdog and resume keep rspDuoMode; a client's own release clears
// it.
void ServiceCore::releaseWholeLocked(int k, bool keepMode) {
    Enumerator::DeviceSlot& s = enumerator_.slot(k);
    releaseSlot(k);
    enumerator_.closeDriver(k);
    s.devAvail = 1;
    s.tunersInUse = 0;
    if (!keepMode) s.rspDuoMode = 0;
    s.masterMissed = 0;
    s.slaveMissed = 0;
    s.noHeartbeat = 0;
    s.masterGone = 0;
}

int ServiceCore::onReleaseDevice(ipc::ComShMem& com) {
    const char* tag = "onReleaseDevice";
    std::lock_guard<std::recursive_mutex> table(tableMutex());
    const std::string serial = zovizid::serialOf(com.select.device);
    const auto tuner = static_cast<uint8_t>(com.select.device.tuner);
    const auto mode = com.select.device.rspDuoMode;
    logger_.log(4, tag, "Releasing %s", serial.c_str());
    const int k = enumerator_.findBySerial(serial.c_str());
    if (k < 0) {
        logger_.log(3, tag, "Serial number %s not found", serial.c_str());
        recordError(kSourceFile, tag, 359, "Serial number %s not found", serial.c_str());
        return 1;
    }
    logger_.log(1, tag, "Serial number %s found at pos=%d", serial.c_str(), k);
    Enumerator::DeviceSlot& s = enumerator_.slot(k);
    if (s.hwVer == kRspDuo && mode == zovizid_api_RspDuoMode_Slave) {
        s.tunersInUse = static_cast<uint8_t>(s.tunersInUse & ~tuner);
        // Only the slave leaves if another tuner is still in use, the master is present and the
        // tuner is the slave's own. With bits 3 held, releasing 2 leaves 1 and detaches the slave;
        // with only 2 held, 0 is left and the whole device is released below.
        if (s.tunersInUse != 0 && s.masterGone != 1 && s.device && tuner == s.device->slaveTunerBit()) {
            s.device->detachSlave(false);
            s.slaveMissed = 0;
            logger_.log(1, tag, "Exit");
            return 0;
        }
    }
    releaseWholeLocked(k, false);
    logger_.log(1, tag, "Exit");
    return 0;
}

void ServiceCore::releaseSlot(int k) {
    std::shared_ptr<ServiceDevice> device;
    {
        std::lock_guard<std::recursive_mutex> table(tableMutex());
        // Emptying the slot first means a second release finds no device and returns. A caller
        // that already holds the recursive mutex, as shutdown() does, keeps it during the release
        // that follows.
        device = std::move(enumerator_.slot(k).device);
        enumerator_.slot(k).device.reset();
    }
    if (!device) return;
    // The watchdog may still hold a reference while it posts: the release
    // waits for that post to give up, and stops everything here, so that
    // whoever drops the last reference only frees memory.
    device->release();
    device.reset();
}

void ServiceCore::releaseGoneSlot(int k) {
    // A scan can find the receiver gone before the watchdog does: its client
    // hears of it here, or the release below would take it away unannounced.
    if (std::shared_ptr<ServiceDevice> device = enumerator_.slot(k).device) {
        logger_.log(3, "refreshDeviceList", "DevIdx%d: device removed", k);
        // The result does not matter here: false can mean the watchdog has already told the
        // client, and the slot is released either way.
        device->postRemovedOnce();
    }
    releaseSlot(k);
}

void ServiceCore::watchdogOnce() {
    const char* tag = "watchdogOnce";
    // Shared pointers are collected under the lock and the notices posted after it, because a post
    // may wait for a free event slot and must not block the table. They also keep a device alive
    // if it is released in between.
    std::vector<std::shared_ptr<ServiceDevice>> removed;
    {
        std::lock_guard<std::recursive_mutex> table(tableMutex());
        for (int k = 0; k < Enumerator::kMaxDevices; ++k) {
            Enumerator::DeviceSlot& s = enumerator_.slot(k);
            if (!s.device || !s.usbDevice) continue;
            if (s.usbDevice->probeOpen() == platform::kUsbErrorNoDevice) {
                logger_.log(3, tag, "DevIdx%d: device removed", k);
                removed.push_back(s.device);
            }
        }
    }
    // One notice per unplug: a client that hears it again every second would
    // react to a removal it has already handled.
    for (auto& device : removed) device->postRemovedOnce();
    // Dropped before the mutex is taken again, so that if one of these is the last reference, the
    // destructor runs outside the table lock.
    removed.clear();

    std::lock_guard<std::recursive_mutex> table(tableMutex());
    for (int k = 0; k < Enumerator::kMaxDevices; ++k) {
        Enumerator::DeviceSlot& s = enumerator_.slot(k);
        // A client that selected with noHeartbeat set is never timed out, though its receiver is
        // still probed for removal above.
        if (!s.device || s.noHeartbeat != 0) continue;
        ServiceDevice& device = *s.device;
        const uint32_t m = device.master().takeHeartbeats();
        const uint32_t sl = device.slave() != nullptr ? device.slave()->takeHeartbeats() : 0;
        const uint32_t slaveBit = device.slaveTunerBit();
        const bool slaveAttached = device.slave() != nullptr && slaveBit != 0 && (s.tunersInUse & slaveBit) != 0;
        bool releaseAll = false;
        if (!slaveAttached) {
            // One heartbeat clears the count. Rounds with 0, 0, 1, 0, 0, 0 heartbeats give 1, 2,
            // 0, 1, 2, 3, and only the last reaches the limit.
            s.masterMissed = m > 0 ? 0 : s.masterMissed + 1;
            releaseAll = s.masterMissed >= kMissedRoundsLimit;
        } else if (s.masterGone != 0) {
            // The master was detached in an earlier round, so the slave alone now keeps the slot;
            // the master's count is left as it was.
            s.slaveMissed = sl > 0 ? 0 : s.slaveMissed + 1;
            releaseAll = s.slaveMissed >= kMissedRoundsLimit;
        } else {
            s.masterMissed = m > 0 ? 0 : s.masterMissed + 1;
            s.slaveMissed = sl > 0 ? 0 : s.slaveMissed + 1;
            const bool masterOut = s.masterMissed >= kMissedRoundsLimit;
            const bool slaveOut = s.slaveMissed >= kMissedRoundsLimit;
            if (masterOut && slaveOut) {
                releaseAll = true;
            } else if (slaveOut) {
                logger_.log(4, tag, "DevIdx%d Slave: Disconnected", k);
                // Passing true makes the device uninitialise a slave that vanished without doing
                // so itself. Clearing the tuner bit makes later rounds judge the master alone.
                device.detachSlave(true);
                s.tunersInUse = static_cast<uint8_t>(s.tunersInUse & ~slaveBit);
                s.slaveMissed = 0;
            } else if (masterOut) {
                logger_.log(4, tag, "DevIdx%d Master: Disconnected", k);
                device.detachMaster();
                // The slot stays with the slave. From the next round only the slave's heartbeats
                // count, and a slave release then frees the whole device.
                s.masterGone = 1;
            }
        }
        if (releaseAll) {
            releaseWholeLocked(k, true);
            logger_.log(4, tag, "DevIdx%d: RELEASED", k);
        }
    }
}

void ServiceCore::suspendAllDevices() {
    logger_.log(1, "suspendAllDevices", "power type PBT_APMSUSPEND");
    std::lock_guard<std::recursive_mutex> table(tableMutex());
    for (int k = 0; k < Enumerator::kMaxDevices; ++k) {
        Enumerator::DeviceSlot& s = enumerator_.slot(k);
        if (!s.device) continue;
        logger_.log(4, "suspendAllDevices", "DevIdx%d: Found", k);
        // Does nothing for a device whose master is not initialised; such a device is not marked
        // suspended, and resumeStream() later leaves it alone too.
        s.device->suspendStream();
    }
}

void ServiceCore::resumeAllDevices() {
    const char* tag = "resume all devices";
    logger_.log(1, tag, "power type PBT_APMRESUMESUSPEND");
    std::lock_guard<std::recursive_mutex> table(tableMutex());
    for (int k = 0; k < Enumerator::kMaxDevices; ++k) {
        Enumerator::DeviceSlot& s = enumerator_.slot(k);
        if (!s.device) continue;
        logger_.log(4, tag, "DevIdx%d: Found", k);
        // A receiver may have been unplugged during the sleep, so it is probed before its stream
        // is restarted. A slot without a USB device skips the probe and is resumed.
        if (s.usbDevice && s.usbDevice->probeOpen() == platform::kUsbErrorNoDevice) {
            logger_.log(4, tag, "DevIdx%d: Removed, releasing device", k);
            releaseWholeLocked(k, true);
            logger_.log(4, tag, "DevIdx%d: RELEASED", k);
        } else {
            logger_.log(4, tag, "DevIdx%d: Not removed", k);
            s.device->resumeStream();
        }
    }
}

}  // namespace zovizid::service
