// The client's object for one selected receiver: its four channels, the
// caller's parameter pointers into the shared command region, the device
// commands, and the stream, event and heartbeat threads that run the
// caller's callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <mutex>

#include "client/ClientState.h"
#include "client/CommObject.h"
#include "client/NumberedCommands.h"
#include "core/api/ErrorRecord.h"
#include "core/ipc/CmdMap.h"
#include "zovizid_api.h"

namespace zovizid::client {

class DeviceObject {
public:
    static constexpr unsigned kDeviceCommandWaitMs = 5000;

    DeviceObject(uint8_t hwVer, const char* baseName, uint32_t tuner, uint32_t rspDuoMode, DebugLevel* level);
    DeviceObject(uint8_t hwVer, const char* baseName, uint32_t tuner, uint32_t rspDuoMode, DebugLevel* level,
                 const zovizid_api_CallbackFnsT& callbacks, void* cbContext);
    ~DeviceObject();
    DeviceObject(const DeviceObject&) = delete;
    DeviceObject& operator=(const DeviceObject&) = delete;

    // The identity handed to callers in zovizid_api_DeviceT::dev.
    void* handle() const { return handle_; }

    int CreateSharedResources(bool noHeartbeat);
    int CreateThreads(bool noHeartbeat);
    void KillThreads();
    void destroy();

    int mutexLock(const char* apiName);
    int mutexUnlock(const char* apiName);
    // Called under the device mutex before any field of the command region is
    // written: the answer owed to a command that timed out is waited for
    // first (as long as an answer is), so that the service is done with the
    // region before it is written again. Writes the command word; null when
    // there is no region or that answer did not come (the caller answers
    // zovizid_api_ServiceNotResponding).
    ipc::CmdMap* beginCommand(uint32_t command);
    // Sends the command begun: 0 answered, 1 not answered.
    int SendDeviceCommandAndWaitForResponse();

    int Init(const zovizid_api_CallbackFnsT* callbacks, void* cbContext);
    int Uninit();
    int Update(uint32_t tuner, uint32_t reasonForUpdate, uint32_t reasonForUpdateExt1);
    int internalUpdate(int value);
    int selectTuner(uint32_t tuner);
    int setRspDuoSampleRate(double rateHz);
    int DebugEnable(int level);
    int fetchServiceError();
    int SwapRspDuoActiveTuner(zovizid_api_TunerSelectT* currentTuner, int tuner1AmPortSel);
    int SwapRspDuoDualTunerModeSampleRate(double* currentRateHz, double newRateHz);

    zovizid_api_DeviceParamsT* getDeviceParams();
    void* getInternalParams();

    void serviceLost(const char* reason);
    // Waits that end at once when the threads are told to stop.
    int waitSemaphore(void* semaphore, unsigned ms);
    void sleep(unsigned ms);
    // The event thread's pause: it also ends when a removal waits to be told.
    void pauseUnlessRemoved(unsigned ms);

    // An RSPduo master whose stop waits for its slave: the events after
    // which that stop may go through (the slave stopped, or the service let
    // a vanished slave go) and the receiver's removal are counted by the
    // event thread. A caller reads the count before it asks to stop and
    // waits for it to move.
    uint64_t slaveDepartures();
    // True once the count has moved past `seen`, or once the device's threads
    // stop or the service is lost (asking again then tells why); false when
    // `bound` passed first.
    bool waitForSlaveDeparture(uint64_t seen, std::chrono::milliseconds bound);

    void recordError(const char* file, const char* function, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    ErrorRecord& deviceError() { return deviceError_; }
    ErrorRecord& serviceSideError() { return serviceError_; }
    int runningThreads() const { return runningThreads_.load(std::memory_order_acquire); }
    bool initialised() const { return initialised_.load() != 0; }
    bool configured() const { return configured_.load() != 0; }
    bool retired() const { return retired_.load() != 0; }
    void clearConfigured() { configured_.store(0); }
    void markReleasedObject() { released_.store(1); }
    uint8_t hwVer() const { return hwVer_; }
    uint32_t tuner() const { return tuner_; }
    uint32_t rspDuoMode() const { return rspDuoMode_; }
    void callbacks(zovizid_api_CallbackFnsT* fns, void** context) const;

private:
    static void* streamEntry(void* self);
    static void* eventEntry(void* self);
    static void* heartbeatEntry(void* self);
    void strmHandlerThread();
    void eventThread();
    void heartBeatThread();
    void storeCallbacks(const zovizid_api_CallbackFnsT& callbacks, void* cbContext);
    void closeChannels();
    // Begins and sends a command without fields: its result, or 14 unanswered.
    int sendOrLost(uint32_t command);
    // Sends the command begun: its result, or 14 unanswered.
    int sendForResult();
    void notePassedOver(const NumberedCommands::Answer& answer, uint32_t number);
    void noteSlaveDeparture();
    // Sets killThreads and wakes every wait and pause of the device threads.
    void stopThreadWaits();

    uint8_t hwVer_;
    char baseName_[32] = {};
    ipc::CmdMap* cmd_ = nullptr;
    void* streamThread_ = nullptr;
    void* eventThread_ = nullptr;
    void* heartbeatThread_ = nullptr;
    std::atomic<uint8_t> configured_{0};
    std::atomic<uint8_t> initialised_{0};
    std::atomic<uint8_t> killThreads_{0};  // set under killMutex_, read anywhere
    std::mutex killMutex_;
    std::condition_variable killed_;       // the threads' pauses wait on it, and waitForSlaveDeparture
    uint64_t slaveDepartures_ = 0;         // guarded by killMutex_
    std::atomic<uint8_t> serviceLost_{0};
    std::atomic<uint8_t> deviceRemovedPending_{0};
    std::atomic<uint8_t> retired_{0};
    std::atomic<uint8_t> released_{0};
    void* deviceMutex_ = nullptr;
    CommObject heartbeat_;
    CommObject command_;
    // The device commands' numbers and the answer owed to one that timed
    // out; guarded by the device mutex.
    NumberedCommands commands_{ipc::kCmdSequenceOffset};
    CommObject data_;
    CommObject event_;
    zovizid_api_DeviceParamsT params_{};
    void* internalParams_ = nullptr;
    ErrorRecord deviceError_{};
    ErrorRecord serviceError_{};
    uint32_t rspDuoMode_;
    uint32_t tuner_;
    std::atomic<zovizid_api_StreamCallback_t> streamA_{nullptr};
    std::atomic<zovizid_api_StreamCallback_t> streamB_{nullptr};
    std::atomic<zovizid_api_EventCallback_t> eventCb_{nullptr};
    std::atomic<void*> cbContext_{nullptr};
    uint32_t streamSequence_ = 0;  // stream thread only
    std::atomic<int> runningThreads_{0};
    DebugLevel* level_;
    void* handle_ = nullptr;
};

}  // namespace zovizid::client
