/*
 * Drives one receiver from the client side: it opens the four channels shared with the service,
 * sends commands through the command map and runs three threads that deliver samples, deliver
 * events and check that the service still answers. CreateSharedResources comes first, then Init;
 * Uninit and destroy undo them in reverse. A command is beginCommand, then any arguments written
 * into the map, then a send that waits for the result. Threads and callers share a few atomics:
 * killThreads_ ends the threads, and once serviceLost_ is set commands fail unsent.
 */
#include "client/DeviceObject.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "client/LogForwarding.h"
#include "client/OsShim.h"
#include "core/api/ErrorInfo.h"
#include "core/ipc/RingSlots.h"

namespace zovizid::client {

namespace {

constexpr unsigned kStreamWaitMs = 1000;
// Kept short because a removal noticed by another thread is reported by the event thread between
// two of these waits, so this bounds the delay when no event arrives.
constexpr unsigned kEventWaitMs = 100;
constexpr unsigned kHeartbeatFirstPauseMs = 1000;
constexpr unsigned kHeartbeatPauseMs = 500;
constexpr unsigned kHeartbeatAnswerMs = 5000;
constexpr unsigned kMutexSliceMs = 1000;
// A wait gives 0 when the semaphore was taken. The threads treat any other value but this one as a
// dead channel; the command path does so for kWaitInvalid alone.
constexpr int kWaitTimedOut = 2;
constexpr int kWaitInvalid = 1;

// Both arrays and the comms array in CreateSharedResources share one index, so a change of order
// has to be made in all three. Size 0 gives the heartbeat channel no region.
constexpr const char* kChannelNames[] = {"Hrtbt", "Cmd", "Data", "Event"};
constexpr int kChannelSizes[] = {0, static_cast<int>(ipc::kCmdMapBytes), static_cast<int>(ipc::kDataRegionBytes),
                                 static_cast<int>(ipc::kEventRegionBytes)};

// The events after which an RSPduo master's stop, deferred for its slave, may
// go through: the slave stopped (also when the service let a vanished slave
// go), or the receiver is gone.
bool endsSlaveWait(const ipc::EventSlot& slot) {
    if (slot.eventId == zovizid_api_DeviceRemoved) return true;
    if (slot.eventId != zovizid_api_RspDuoModeChange) return false;
    const uint32_t kind = static_cast<uint32_t>(slot.params.rspDuoModeParams.modeChangeType);
    return kind == zovizid_api_SlaveUninitialised || kind == zovizid_api_SlaveDllDisappeared;
}

}  // namespace

DeviceObject::DeviceObject(uint8_t hwVer, const char* baseName, uint32_t tuner, uint32_t rspDuoMode,
                           DebugLevel* level)
    : hwVer_(hwVer), rspDuoMode_(rspDuoMode), tuner_(tuner), level_(level) {
    // Construction registers a handle but opens nothing and starts no thread. Until
    // CreateSharedResources sets configured_, calls that check it are turned away. A base name
    // that is too long is cut to fit.
    if (baseName != nullptr) std::snprintf(baseName_, sizeof baseName_, "%s", baseName);
    handle_ = registerDevice(this);
}

DeviceObject::DeviceObject(uint8_t hwVer, const char* baseName, uint32_t tuner, uint32_t rspDuoMode,
                           DebugLevel* level, const zovizid_api_CallbackFnsT& callbacks, void* cbContext)
    : DeviceObject(hwVer, baseName, tuner, rspDuoMode, level) {
    storeCallbacks(callbacks, cbContext);
}

// Gives up the registration only. The threads run on a plain pointer to this object, so destroy()
// must have ended them before the memory goes.
DeviceObject::~DeviceObject() {
    unregisterDevice(this);
}

void DeviceObject::recordError(const char* file, const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    recordErrorV(&deviceError_, file, function, line, format, args);
    va_end(args);
}

// The stream and event threads load these fields while an API call may store them, hence the
// atomics. A null function is allowed: the sample block or event is then passed over and its slot
// is still given back.
void DeviceObject::storeCallbacks(const zovizid_api_CallbackFnsT& callbacks, void* cbContext) {
    cbContext_.store(cbContext);
    streamA_.store(callbacks.StreamACbFn);
    streamB_.store(callbacks.StreamBCbFn);
    eventCb_.store(callbacks.EventCbFn);
}

void DeviceObject::callbacks(zovizid_api_CallbackFnsT* fns, void** context) const {
    fns->StreamACbFn = streamA_.load();
    fns->StreamBCbFn = streamB_.load();
    fns->EventCbFn = eventCb_.load();
    *context = cbContext_.load();
}

void DeviceObject::closeChannels() {
    heartbeat_.close();
    command_.close();
    data_.close();
    event_.close();
}

// Opens the channels, points params_ into the command map and starts the threads, in that order,
// because the threads use the mapped slots from their first turn. configured_ is set last, so that
// nobody gets the parameter pointers from a half-built object.
int DeviceObject::CreateSharedResources(bool noHeartbeat) {
    if (configured_.load() != 0) return zovizid_api_AlreadyInitialised;
    const char* side = rspDuoMode_ == zovizid_api_RspDuoMode_Slave ? "s" : "m";
    CommObject* comms[] = {&heartbeat_, &command_, &data_, &event_};
    for (int k = 0; k < 4; ++k) {
        char channel[8];
        // Every mode but slave uses the m prefix. A master's second channel becomes mCmd; the
        // longest names, such as mEvent, take six characters and the terminator, which fits the
        // eight bytes.
        std::snprintf(channel, sizeof channel, "%s%s", side, kChannelNames[k]);
        if (CreateCommObject(this, baseName_, channel, *comms[k], kChannelSizes[k], level_) != 0) {
            log(3, "CreateSharedResources", "Could not create %s", channel);
            closeChannels();
            return zovizid_api_Fail;
        }
    }
    cmd_ = static_cast<ipc::CmdMap*>(command_.data);
    // These point straight into shared memory, so what the caller writes there is in the service's
    // view without a copy. They are good only while the command channel stays mapped.
    params_.devParams = &cmd_->devParams;
    params_.rxChannelA = &cmd_->rxChannelA;
    params_.rxChannelB = &cmd_->rxChannelB;
    internalParams_ = cmd_->internalParams;
    // A null pointer marks a parameter group that this selection does not offer. An RSPduo slave
    // gets no device-wide group, and a single tuner gets only its own channel: tuner A keeps
    // rxChannelA and loses rxChannelB. With both tuners selected the two channels remain.
    if (hwVer_ != ZOVIZID_API_RSPDUO_ID) {
        params_.rxChannelB = nullptr;
    } else {
        if (rspDuoMode_ == zovizid_api_RspDuoMode_Slave) params_.devParams = nullptr;
        if (tuner_ == zovizid_api_Tuner_A) params_.rxChannelB = nullptr;
        if (tuner_ == zovizid_api_Tuner_B) params_.rxChannelA = nullptr;
    }
    if (CreateThreads(noHeartbeat) != 0) {
        log(3, "CreateSharedResources", "failed to create threads");
        return zovizid_api_Fail;
    }
    configured_.store(1);
    return zovizid_api_Success;
}

int DeviceObject::CreateThreads(bool noHeartbeat) {
    if (zovizid_MutexCreate(&deviceMutex_) != 0) {
        log(3, "CreateThreads", "Could not create mtx");
        recordError(__FILE__, "CreateThreads", __LINE__, "Could not create mtx");
        return zovizid_api_Fail;
    }
    // Has to be cleared before the first thread starts: a flag left at 1 by an earlier KillThreads
    // would make each new thread leave its loop at once.
    killThreads_.store(0);
    struct Start {
        void** thread;
        void* (*entry)(void*);
        const char* failure;
    };
    const Start starts[] = {
        {&streamThread_, &DeviceObject::streamEntry, "Could not create stream thread"},
        {&eventThread_, &DeviceObject::eventEntry, "Could not create event thread"},
        {&heartbeatThread_, &DeviceObject::heartbeatEntry, "Could not create heartbeat thread"},
    };
    for (const Start& start : starts) {
        if (noHeartbeat && start.thread == &heartbeatThread_) continue;
        // A failed start nulls its own pointer, so the KillThreads below joins just the threads
        // that did start and skips the rest.
        if (zovizid_ThreadCreate(start.thread, reinterpret_cast<void*>(start.entry), this) != 0) {
            *start.thread = nullptr;
            log(3, "CreateThreads", "%s", start.failure);
            recordError(__FILE__, "CreateThreads", __LINE__, "%s", start.failure);
            KillThreads();
            return zovizid_api_Fail;
        }
    }
    return zovizid_api_Success;
}

// Ends the threads and then drops the device mutex. It raises the flag and wakes all waits before
// the first join, so the three threads wind down together instead of one after another.
void DeviceObject::KillThreads() {
    logGuarded(1, "KillThreads", "Setting killThreads");
    stopThreadWaits();
    struct Stop {
        void** thread;
        int role;
        const char* failure;
    };
    const Stop stops[] = {
        {&streamThread_, kRoleStream, "stream thread failed to exit"},
        {&eventThread_, kRoleEvent, "EventHandler failed to exit"},
        {&heartbeatThread_, kRoleHeartbeat, "heartbeat thread failed to exit"},
    };
    void* setAside = nullptr;
    for (const Stop& stop : stops) {
        if (*stop.thread == nullptr) continue;
        // This has to be asked before unregisterDevice, which drops the thread roles it relies on.
        if (isThreadRole(this, stop.role)) {
            // A callback is releasing its own device: this thread cannot be
            // joined from itself; the reaper joins it once it has ended.
            logGuarded(2, "operator()", "%s", stop.failure);
            // One pointer is enough, since only one of the three threads can be the thread that is
            // running this.
            setAside = *stop.thread;
            *stop.thread = nullptr;
            continue;
        }
        if (zovizid_ThreadJoin(*stop.thread, 2000) != 0) logGuarded(2, "operator()", "%s", stop.failure);
        zovizid_ThreadClose(stop.thread);
        *stop.thread = nullptr;
    }
    // When called from a callback the object must outlive this call, as its own thread still has
    // to return through it. So it is marked retired and handed to the retired list, and its mutex
    // stays open until destroy().
    if (setAside != nullptr) {
        retired_.store(1);
        unregisterDevice(this);
        retireThread(this, setAside);
    } else {
        zovizid_MutexClose(&deviceMutex_);
    }
}

// Takes the object apart in a fixed order: threads first, then channels, because the threads read
// slots and wait on semaphores that closeChannels takes away. A retired or released object skips
// the thread part, which would otherwise run a second time.
void DeviceObject::destroy() {
    if (retired_.load() == 0 && released_.load() == 0) {
        // From here getDeviceParams and getInternalParams return null instead of pointers into a
        // mapping that is about to close.
        configured_.store(0);
        KillThreads();
    }
    closeChannels();
    zovizid_MutexClose(&deviceMutex_);
    unregisterDevice(this);
}

// Waits without an overall limit, in slices of one second, with a log line after each slice, so a
// long wait shows in the log. Only a missing mutex or an error other than a timeout makes it fail.
int DeviceObject::mutexLock(const char* apiName) {
    if (deviceMutex_ == nullptr) {
        recordError(__FILE__, "mutexLock", __LINE__, "mutex not locked %s mtx=%llx", apiName, 0ULL);
        return zovizid_api_Fail;
    }
    for (;;) {
        const int result = zovizid_MutexLock(deviceMutex_, kMutexSliceMs);
        if (result == 0) return zovizid_api_Success;
        if (result != kWaitTimedOut) {
            recordError(__FILE__, "mutexLock", __LINE__, "mutex not locked %s mtx=%llx err != TIMEOUT", apiName,
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(deviceMutex_)));
            return zovizid_api_Fail;
        }
        logGuarded(1, "mutexLock", "Waiting for the device mutex");
    }
}

int DeviceObject::mutexUnlock(const char* apiName) {
    if (deviceMutex_ == nullptr) {
        recordError(__FILE__, "mutexUnlock", __LINE__, "Invalid mtx %s mtx=%llx", apiName, 0ULL);
        return zovizid_api_Fail;
    }
    return zovizid_MutexUnlock(deviceMutex_) == 0 ? zovizid_api_Success : zovizid_api_Fail;
}

// Prepares the map for a new command and returns it, or null when there is no map or an earlier
// answer is still outstanding. The map holds one command at a time, so after a timed-out command
// the late answer has to come in first; otherwise it could be taken for the answer to the new one.
// Callers write arguments only after this returns.
ipc::CmdMap* DeviceObject::beginCommand(uint32_t command) {
    if (cmd_ == nullptr) return nullptr;
    // A lost service answers nothing more: the command fails unsent.
    if (commands_.answerOwed() && serviceLost_.load() == 0) {
        const uint32_t owed = commands_.owedCommand();
        const uint32_t owedNumber = commands_.owedNumber();
        char text[96];
        std::snprintf(text, sizeof text, "zovizid_api: waiting for the late answer to device command %u", owed);
        logInfo(text);
        const NumberedCommands::Answer answer =
            commands_.awaitOwedAnswer({command_.cmdSem, command_.respSem, cmd_}, kDeviceCommandWaitMs);
        // An answer with another number than the one waited for is skipped by the wait and only
        // logged here.
        notePassedOver(answer, owedNumber);
        if (answer.wait != 0) {
            if (answer.wait == kWaitInvalid) serviceLost("device command channel closed");
            logGuarded(3, "beginCommand", "the service has not answered device command %u yet", owed);
            recordError(__FILE__, "beginCommand", __LINE__, "the service has not answered device command %u yet",
                        owed);
            return nullptr;
        }
    }
    cmd_->command = command;
    return cmd_;
}

void DeviceObject::notePassedOver(const NumberedCommands::Answer& answer, uint32_t number) {
    if (answer.passedOver != 0) {
        logGuarded(2, "SendDeviceCommandAndWaitForResponse", "an answer to another device command than %u passed over",
                   number);
    }
}

// Sends the command that beginCommand left in the map and returns 0 once its own answer is in,
// otherwise 1. It says nothing about whether the service carried the command out: that is in
// cmd_->result, which has a meaning only after a 0 from here.
int DeviceObject::SendDeviceCommandAndWaitForResponse() {
    // Copied first because the log and error texts below still need the number after the map has
    // been in the service's hands.
    const uint32_t command = cmd_ != nullptr ? cmd_->command : 0;
    if (serviceLost_.load() == 0 && cmd_ != nullptr) {
        const NumberedCommands::Answer answer =
            commands_.send({command_.cmdSem, command_.respSem, cmd_}, command, kDeviceCommandWaitMs);
        notePassedOver(answer, commands_.lastNumber());
        if (answer.wait == 0) return 0;
        // A dead answer semaphore: the service closed this device's
        // channels, because it stopped or because the receiver left the bus.
        if (answer.wait == kWaitInvalid) serviceLost("device command channel closed");
    } else if (cmd_ != nullptr) {
        logGuarded(3, "SendDeviceCommandAndWaitForResponse",
                   "device command %d not sent: the receiver or the service is gone", static_cast<int>(command));
        recordError(__FILE__, "SendDeviceCommandAndWaitForResponse", __LINE__,
                    "device command %d not sent: the receiver or the service is gone", static_cast<int>(command));
        return 1;
    }
    logGuarded(3, "SendDeviceCommandAndWaitForResponse",
               "response to device command %d timed out - suspect Service problem", static_cast<int>(command));
    recordError(__FILE__, "SendDeviceCommandAndWaitForResponse", __LINE__,
                "response to device command %d timed out - suspect Service problem", static_cast<int>(command));
    return 1;
}

// For commands without arguments. Those with arguments call beginCommand and sendForResult
// themselves, with the writes to the map in between.
int DeviceObject::sendOrLost(uint32_t command) {
    if (beginCommand(command) == nullptr) return zovizid_api_ServiceNotResponding;
    return sendForResult();
}

int DeviceObject::sendForResult() {
    if (SendDeviceCommandAndWaitForResponse() != 0) return zovizid_api_ServiceNotResponding;
    return static_cast<int>(cmd_->result);
}

int DeviceObject::Init(const zovizid_api_CallbackFnsT* callbacks, void* cbContext) {
    if (configured_.load() == 0) {
        recordError(__FILE__, "Init", __LINE__, "Unconfigured device");
        return zovizid_api_NotInitialised;
    }
    if (initialised_.load() != 0) {
        recordError(__FILE__, "Init", __LINE__, "Device already initialised");
        return zovizid_api_AlreadyInitialised;
    }
    if (callbacks == nullptr) {
        recordError(__FILE__, "Init", __LINE__, "NULL ptr");
        return zovizid_api_InvalidParam;
    }
    // The callbacks are stored before the command goes out, since samples may arrive as soon as
    // the service has started the stream, even before its answer is read here. They are stored
    // after beginCommand, so an unsent command leaves the old ones in place.
    if (beginCommand(ipc::kCmdInit) == nullptr) return zovizid_api_ServiceNotResponding;
    storeCallbacks(*callbacks, cbContext);
    if (SendDeviceCommandAndWaitForResponse() != 0) return zovizid_api_ServiceNotResponding;
    const int result = static_cast<int>(cmd_->result);
    if (result == zovizid_api_Success) {
        initialised_.store(1);
        return zovizid_api_Success;
    }
    // A pending start leaves initialised_ at 0, so the caller can call Init again without being
    // told that the device is already initialised.
    if (result == zovizid_api_StartPending) return result;
    logGuarded(3, "Init", "Failed to initialise device");
    return zovizid_api_Fail;
}

int DeviceObject::Uninit() {
    if (initialised_.load() == 0) {
        recordError(__FILE__, "Uninit", __LINE__, "Uninitialised device");
        return zovizid_api_NotInitialised;
    }
    const int result = sendOrLost(ipc::kCmdUninit);
    if (result == zovizid_api_ServiceNotResponding) return result;
    // A pending stop means the device still runs, so it stays initialised and Uninit can be
    // repeated. Any other answer, even an error, ends the initialised state; without an answer
    // nothing changes.
    if (result != zovizid_api_StopPending) initialised_.store(0);
    return result;
}

int DeviceObject::Update(uint32_t tuner, uint32_t reasonForUpdate, uint32_t reasonForUpdateExt1) {
    if (initialised_.load() == 0) {
        recordError(__FILE__, "Update", __LINE__, "Uninitialised device");
        return zovizid_api_NotInitialised;
    }
    ipc::CmdMap* map = beginCommand(ipc::kCmdUpdate);
    if (map == nullptr) return zovizid_api_ServiceNotResponding;
    map->tuner = tuner;
    map->reasonForUpdate = reasonForUpdate;
    map->reasonForUpdateExt1 = reasonForUpdateExt1;
    return sendForResult();
}

int DeviceObject::internalUpdate(int value) {
    // Asks for the map and not for initialised_, so it also works on a device that is configured
    // but not started.
    if (cmd_ == nullptr) return zovizid_api_Fail;
    ipc::CmdMap* map = beginCommand(ipc::kCmdInternalUpdate);
    if (map == nullptr) return zovizid_api_ServiceNotResponding;
    map->internalFlags = value;
    return sendForResult();
}

// The tuner swap calls this between Uninit and Init, which is why it must not insist on an
// initialised device.
int DeviceObject::selectTuner(uint32_t tuner) {
    if (cmd_ == nullptr) return zovizid_api_Fail;
    ipc::CmdMap* map = beginCommand(ipc::kCmdSelectTuner);
    if (map == nullptr) return zovizid_api_ServiceNotResponding;
    map->tuner = tuner;
    return sendForResult();
}

int DeviceObject::setRspDuoSampleRate(double rateHz) {
    if (cmd_ == nullptr) return zovizid_api_Fail;
    // Only 8 MHz and 8.192 MHz are passed on as asked, with an IF of 2048. Any other request, for
    // example 2000000, is sent as 6000000 with an IF of 1620, so rate and IF always change as a
    // pair.
    int ifKHz = 2048;
    if (rateHz != 8000000.0 && rateHz != 8192000.0) {
        rateHz = 6000000.0;
        ifKHz = 1620;
    }
    ipc::CmdMap* map = beginCommand(ipc::kCmdRspDuoSampleRate);
    if (map == nullptr) return zovizid_api_ServiceNotResponding;
    map->devParams.fsFreq.fsHz = rateHz;
    map->rxChannelA.tunerParams.ifType = ifKHz;
    return sendForResult();
}

// Unlike the other command methods here it takes the device mutex itself, and every path after the
// lock has to unlock before it returns.
int DeviceObject::DebugEnable(int level) {
    if (configured_.load() == 0) return zovizid_api_NotInitialised;
    if (mutexLock("DebugEnable") != 0) {
        logGuarded(3, "DebugEnable", "failed to lock mutex");
        return zovizid_api_Fail;
    }
    ipc::CmdMap* map = beginCommand(ipc::kCmdLogLevel);
    if (map != nullptr) map->level = level;
    if (map == nullptr || SendDeviceCommandAndWaitForResponse() != 0) {
        mutexUnlock("DebugEnable");
        return zovizid_api_ServiceNotResponding;
    }
    // Copied out while the mutex is held, because the next command may overwrite the map once it
    // is free.
    const int result = static_cast<int>(cmd_->result);
    if (mutexUnlock("DebugEnable") != 0) {
        logGuarded(3, "DebugEnable", "failed to unlock mutex");
        return zovizid_api_Fail;
    }
    return result;
}

int DeviceObject::fetchServiceError() {
    if (cmd_ == nullptr) return zovizid_api_Fail;
    if (beginCommand(ipc::kCmdCopyErrorRecord) == nullptr || SendDeviceCommandAndWaitForResponse() != 0)
        return zovizid_api_ServiceNotResponding;
    // The record is copied into the object so that it survives the next command, which reuses the
    // same map.
    std::memcpy(&serviceError_, &cmd_->errorRecord, sizeof serviceError_);
    return zovizid_api_Success;
}

// Moves a running single-tuner RSPduo to its other tuner: stop, copy the channel settings across,
// select the tuner, start again with the same callbacks. It is no transaction: if a step after the
// stop fails, the device stays stopped and the caller gets that step's error.
int DeviceObject::SwapRspDuoActiveTuner(zovizid_api_TunerSelectT* currentTuner, int tuner1AmPortSel) {
    if (initialised_.load() == 0) return zovizid_api_NotInitialised;
    if (currentTuner == nullptr) {
        recordError(__FILE__, "SwapRspDuoActiveTuner", __LINE__, "NULL ptr");
        return zovizid_api_InvalidParam;
    }
    if (hwVer_ != ZOVIZID_API_RSPDUO_ID || tuner_ == zovizid_api_Tuner_Neither || tuner_ == zovizid_api_Tuner_Both ||
        rspDuoMode_ != zovizid_api_RspDuoMode_Single_Tuner) {
        logGuarded(3, "SwapRspDuoActiveTuner", "Invalid state (hwVer=%d, tuner=%d, rspDuoMode=%d)", hwVer_,
                   static_cast<int>(tuner_), static_cast<int>(rspDuoMode_));
        recordError(__FILE__, "SwapRspDuoActiveTuner", __LINE__, "Invalid state (hwVer=%d, tuner=%d, rspDuoMode=%d)",
                    hwVer_, static_cast<int>(tuner_), static_cast<int>(rspDuoMode_));
        return zovizid_api_InvalidParam;
    }
    int result = sendOrLost(ipc::kCmdUninit);
    // In both cases the stop is not known to have happened, so initialised_ is left alone and
    // nothing has been changed yet.
    if (result == zovizid_api_ServiceNotResponding || result == zovizid_api_StopPending) {
        logGuarded(3, "SwapRspDuoActiveTuner", "Uninit() failed %d", result);
        return result;
    }
    // Has to be cleared even though a restart follows, since Init refuses a device that is marked
    // initialised.
    initialised_.store(0);
    if (result != 0) {
        logGuarded(3, "SwapRspDuoActiveTuner", "Uninit() failed %d", result);
        return result;
    }
    zovizid_api_CallbackFnsT fns{};
    void* context = nullptr;
    // Init needs a callback table and overwrites the stored one, so the current functions and
    // context are read back to be handed in again.
    callbacks(&fns, &context);
    uint32_t newTuner;
    if (tuner_ == zovizid_api_Tuner_A) {
        logGuarded(1, "SwapRspDuoActiveTuner", "Swapping Tuner1 -> Tuner2");
        // The new tuner starts with the old one's settings. The pointers in params_ change with
        // it: going from A to B, rxChannelB becomes valid and rxChannelA null, so the caller has
        // to fetch its channel pointer again.
        std::memcpy(&cmd_->rxChannelB, &cmd_->rxChannelA, sizeof cmd_->rxChannelB);
        params_.rxChannelB = &cmd_->rxChannelB;
        params_.rxChannelA = nullptr;
        newTuner = zovizid_api_Tuner_B;
    } else {
        logGuarded(1, "SwapRspDuoActiveTuner", "Swapping Tuner2 -> Tuner1");
        if (params_.rxChannelB == nullptr) {
            logGuarded(3, "SwapRspDuoActiveTuner", "No tuner B parameters to swap from");
            recordError(__FILE__, "SwapRspDuoActiveTuner", __LINE__, "No tuner B parameters to swap from");
            return zovizid_api_Fail;
        }
        std::memcpy(&cmd_->rxChannelA, &cmd_->rxChannelB, sizeof cmd_->rxChannelA);
        params_.rxChannelA = &cmd_->rxChannelA;
        // Set after the copy, which would otherwise overwrite it with the value from channel B.
        // The argument has no effect when the swap goes the other way.
        cmd_->rxChannelA.rspDuoTunerParams.tuner1AmPortSel = tuner1AmPortSel;
        params_.rxChannelB = nullptr;
        newTuner = zovizid_api_Tuner_A;
    }
    *currentTuner = static_cast<zovizid_api_TunerSelectT>(newTuner);
    tuner_ = newTuner;
    result = selectTuner(newTuner);
    if (result != 0) {
        logGuarded(3, "SwapRspDuoActiveTuner", "tuner swap failed %d", result);
        return result;
    }
    result = Init(&fns, context);
    if (result != 0) logGuarded(3, "SwapRspDuoActiveTuner", "Init() failed %d", result);
    return result;
}

// The same stop, change and restart as in the tuner swap, for an RSPduo master only. The rate is
// sent while the device is stopped, and Init gets back the callbacks that were in use.
int DeviceObject::SwapRspDuoDualTunerModeSampleRate(double* currentRateHz, double newRateHz) {
    const char* fn = "SwapRspDuoDualTunerModeSampleRate";
    if (hwVer_ != ZOVIZID_API_RSPDUO_ID || rspDuoMode_ != zovizid_api_RspDuoMode_Master) {
        logGuarded(3, fn, "Invalid state (hwVer=%d, rspDuoMode=%d)", hwVer_, static_cast<int>(rspDuoMode_));
        recordError(__FILE__, fn, __LINE__, "Invalid state (hwVer=%d, rspDuoMode=%d)", hwVer_,
                    static_cast<int>(rspDuoMode_));
        return zovizid_api_InvalidParam;
    }
    if (currentRateHz == nullptr) {
        recordError(__FILE__, fn, __LINE__, "NULL ptr");
        return zovizid_api_InvalidParam;
    }
    if (initialised_.load() == 0) {
        logGuarded(3, fn, "Uninit() failed %d", static_cast<int>(zovizid_api_NotInitialised));
        recordError(__FILE__, fn, __LINE__, "Uninitialised device");
        return zovizid_api_NotInitialised;
    }
    int result = sendOrLost(ipc::kCmdUninit);
    if (result == zovizid_api_ServiceNotResponding || result == zovizid_api_StopPending) {
        logGuarded(3, fn, "Uninit() failed %d", result);
        return result;
    }
    initialised_.store(0);
    if (result != 0) {
        logGuarded(3, fn, "Uninit() failed %d", result);
        return result;
    }
    zovizid_api_CallbackFnsT fns{};
    void* context = nullptr;
    callbacks(&fns, &context);
    result = setRspDuoSampleRate(newRateHz);
    if (result != 0) {
        logGuarded(3, fn, "sample-rate swap failed %d", result);
        return result;
    }
    *currentRateHz = newRateHz;
    result = Init(&fns, context);
    if (result != 0) logGuarded(3, fn, "Init() failed %d", result);
    return result;
}

zovizid_api_DeviceParamsT* DeviceObject::getDeviceParams() {
    return configured_.load() != 0 ? &params_ : nullptr;
}

void* DeviceObject::getInternalParams() {
    return configured_.load() != 0 ? internalParams_ : nullptr;
}

// Can be called from any thread that finds its channel dead. The exchange lets only the first
// caller through, so one loss is logged and queued for the event callback once, however many
// threads notice it.
void DeviceObject::serviceLost(const char* reason) {
    if (serviceLost_.exchange(1) != 0) return;
    logGuarded(3, "device", "service lost (%s) - device removed", reason);
    {
        // A waiter tests its condition under this mutex. Setting the flag under it too means the
        // change cannot fall between a waiter's test and its sleep, where the notification would
        // be missed.
        std::lock_guard<std::mutex> lock(killMutex_);
        deviceRemovedPending_.store(1);
    }
    killed_.notify_all();  // the event thread's pause ends to report it
}

int DeviceObject::waitSemaphore(void* semaphore, unsigned ms) {
    // A stop already under way counts as a timeout, so callers have to look at killThreads_ before
    // they read anything into a nonzero result. The flag's address goes along so that a woken wait
    // can see the stop.
    if (killThreads_.load() != 0) return kWaitTimedOut;
    return zovizid_SemaphoreWaitUnless(semaphore, ms, &killThreads_);
}

void DeviceObject::sleep(unsigned ms) {
    std::unique_lock<std::mutex> lock(killMutex_);
    killed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return killThreads_.load() != 0; });
}

// Differs from sleep in that it also ends when a removal waits to be reported, so the event thread
// delivers it without sitting out the pause.
void DeviceObject::pauseUnlessRemoved(unsigned ms) {
    std::unique_lock<std::mutex> lock(killMutex_);
    killed_.wait_for(lock, std::chrono::milliseconds(ms),
                     [this] { return killThreads_.load() != 0 || deviceRemovedPending_.load() != 0; });
}

// To be read before the stop command is sent and then passed to waitForSlaveDeparture as seen. If
// the count was 4 and the slave leaves before the wait begins, it is 5 by then and the wait
// returns at once.
uint64_t DeviceObject::slaveDepartures() {
    std::lock_guard<std::mutex> lock(killMutex_);
    return slaveDepartures_;
}

// True means the wait ended early, which includes a stopping device and a lost service as well as
// a departure; false means the bound ran out.
bool DeviceObject::waitForSlaveDeparture(uint64_t seen, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(killMutex_);
    return killed_.wait_for(lock, bound, [this, seen] {
        return slaveDepartures_ != seen || killThreads_.load() != 0 || serviceLost_.load() != 0;
    });
}

void DeviceObject::noteSlaveDeparture() {
    {
        std::lock_guard<std::mutex> lock(killMutex_);
        ++slaveDepartures_;
    }
    killed_.notify_all();
}

// Two kinds of wait need two kinds of wake: the condition variable for pauses, the semaphores for
// channel waits. The flag goes first, or a woken thread would find nothing changed and wait again.
// The command channel is left out because API callers wait there, not these threads.
void DeviceObject::stopThreadWaits() {
    {
        std::lock_guard<std::mutex> lock(killMutex_);
        killThreads_.store(1);
    }
    killed_.notify_all();
    // The waits on the channels look at killThreads_ once woken.
    for (CommObject* channel : {&data_, &event_, &heartbeat_}) {
        if (channel->respSem != nullptr) zovizid_SemaphoreWake(channel->respSem);
    }
}

void* DeviceObject::streamEntry(void* self) {
    static_cast<DeviceObject*>(self)->strmHandlerThread();
    return nullptr;
}

void* DeviceObject::eventEntry(void* self) {
    static_cast<DeviceObject*>(self)->eventThread();
    return nullptr;
}

void* DeviceObject::heartbeatEntry(void* self) {
    static_cast<DeviceObject*>(self)->heartBeatThread();
    return nullptr;
}

void DeviceObject::strmHandlerThread() {
    runningThreads_.fetch_add(1);
    setThreadRole(this, kRoleStream);
    logInfo("device: stream thread: Entry");
    auto* slots = static_cast<ipc::IqSlot*>(data_.data);
    // Client and service walk the ring in the same order and no index is exchanged, so exactly one
    // step is taken for each semaphore count received.
    uint32_t slotIndex = 0;
    while (killThreads_.load() == 0) {
        const int result = waitSemaphore(data_.respSem, kStreamWaitMs);
        // A slot that was already filled is still delivered during a stop; only a wait without a
        // result ends the loop here.
        if (result != 0 && killThreads_.load() != 0) break;
        if (result == 0) {
            ipc::IqSlot& slot = slots[slotIndex];
            ++streamSequence_;
            // After a gap the count continues from the slot's own number. If 8 was expected and 11
            // arrives, one warning is logged and 12 is expected next, so a single loss does not
            // warn on every later slot.
            if (slot.sequence != streamSequence_) {
                logGuarded(2, "strmHandlerThread", "data slot %d bufIdx=%d (Error - expected %d)",
                           static_cast<int>(slotIndex), static_cast<int>(slot.sequence),
                           static_cast<int>(streamSequence_));
                streamSequence_ = slot.sequence;
            }
            void* context = cbContext_.load();
            if (zovizid_api_StreamCallback_t a = streamA_.load(); a != nullptr) {
                // The callback gets pointers into the shared slot itself, not a copy. They hold
                // only until it returns, because the slot is given back right after.
                a(slot.aI, slot.aQ, &slot.paramsA, slot.paramsA.numSamples, slot.reset, context);
            }
            if (rspDuoMode_ == zovizid_api_RspDuoMode_Dual_Tuner) {
                if (zovizid_api_StreamCallback_t b = streamB_.load(); b != nullptr) {
                    b(slot.bI, slot.bQ, &slot.paramsB, slot.paramsB.numSamples, slot.reset, context);
                }
            }
            // Gives the slot back to the service and must stay behind both callbacks, or new
            // samples could overwrite those still being read. It is posted without a callback too,
            // so that the ring keeps moving.
            zovizid_SemaphorePost(data_.cmdSem, 1, nullptr);
            slotIndex = (slotIndex + 1) % ipc::kRingSlots;
        } else if (result != kWaitTimedOut) {
            logGuarded(1, "strmHandlerThread", "Waiting in data Loop %d (0x%.8x)...", result,
                       static_cast<unsigned>(result));
            // Only the service's teardown kills a channel under a running
            // thread: the device or the whole service is gone.
            serviceLost("data channel closed");
            // A dead semaphore need not block, so without this pause the loop could spin until the
            // device is released.
            sleep(kStreamWaitMs);
        } else {
            logGuarded(1, "strmHandlerThread", "Waiting in data Loop %d (0x%.8x)...", result,
                       static_cast<unsigned>(result));
        }
    }
    logInfo("device: stream thread: Exit");
    runningThreads_.fetch_sub(1);
}

void DeviceObject::eventThread() {
    runningThreads_.fetch_add(1);
    setThreadRole(this, kRoleEvent);
    logInfo("device: event thread: Entry");
    auto* slots = static_cast<ipc::EventSlot*>(event_.data);
    uint32_t slotIndex = 0;
    // The service's own notice and the channels closing after it both say
    // the receiver is gone: the caller hears it once.
    bool removalTold = false;
    while (killThreads_.load() == 0) {
        // Removals noticed by the other threads are reported from here, which keeps event
        // callbacks on one thread. The exchange takes the request, and removalTold drops it if the
        // service's own notice came first.
        if (deviceRemovedPending_.exchange(0) != 0 && !removalTold) {
            removalTold = true;
            if (zovizid_api_EventCallback_t cb = eventCb_.load(); cb != nullptr) {
                zovizid_api_EventParamsT zero{};
                cb(zovizid_api_DeviceRemoved, static_cast<zovizid_api_TunerSelectT>(tuner_), &zero,
                   cbContext_.load());
            }
        }
        const int result = waitSemaphore(event_.respSem, kEventWaitMs);
        if (result != 0 && killThreads_.load() != 0) break;
        if (result == kWaitTimedOut) continue;
        if (result != 0) {
            serviceLost("event channel closed");
            // Slows the loop on a dead channel, but ends at once if the loss was just queued, so
            // the next turn reports it.
            pauseUnlessRemoved(kEventWaitMs);
            continue;
        }
        ipc::EventSlot& slot = slots[slotIndex];
        // Done before the callback, so that a call waiting for the slave to go is not held up by
        // the user's code.
        if (endsSlaveWait(slot)) noteSlaveDeparture();
        bool tell = true;
        if (slot.eventId == zovizid_api_DeviceRemoved) {
            // Set directly and not through serviceLost(), which would queue a second report. It
            // also makes later serviceLost() calls return early.
            serviceLost_.store(1);  // commands to a receiver that is gone fail at once
            tell = !removalTold;
            removalTold = true;
        }
        if (zovizid_api_EventCallback_t cb = eventCb_.load(); tell && cb != nullptr) {
            cb(static_cast<zovizid_api_EventT>(slot.eventId), static_cast<zovizid_api_TunerSelectT>(slot.tuner),
               &slot.params, cbContext_.load());
        }
        zovizid_SemaphorePost(event_.cmdSem, 1, nullptr);
        slotIndex = (slotIndex + 1) % ipc::kRingSlots;
    }
    logInfo("device: event thread: Exit");
    runningThreads_.fetch_sub(1);
}

// Posts a beat, waits for the answer, pauses and repeats. One missed answer is tolerated, as a
// busy service may be late; a broken channel counts as a loss at once.
void DeviceObject::heartBeatThread() {
    runningThreads_.fetch_add(1);
    setThreadRole(this, kRoleHeartbeat);
    logInfo("device: heartbeat thread: Entry");
    sleep(kHeartbeatFirstPauseMs);
    int misses = 0;
    while (killThreads_.load() == 0) {
        zovizid_SemaphorePost(heartbeat_.cmdSem, 1, nullptr);
        const int result = waitSemaphore(heartbeat_.respSem, kHeartbeatAnswerMs);
        if (killThreads_.load() != 0) break;  // a wait cut short says nothing of the service
        if (result == 0) {
            misses = 0;
        } else if (result == kWaitTimedOut) {
            logGuarded(3, "heartBeatThread", "response to heartbeat timed out - suspect Service problem");
            // Misses have to follow each other, since any answer resets the count. With a wait of
            // 5 s, a pause of 0.5 s and another wait of 5 s, a silent service is given up about
            // 10.5 s after the first unanswered beat.
            if (++misses >= 2) serviceLost("heartbeat not answered");
        } else {
            logGuarded(3, "heartBeatThread", "heartbeat response error");
            serviceLost("heartbeat channel closed");
        }
        if (serviceLost_.load() != 0) break;  // nobody left to beat for
        sleep(kHeartbeatPauseMs);
    }
    logInfo("device: heartbeat thread: Exit");
    runningThreads_.fetch_sub(1);
}

}  // namespace zovizid::client
