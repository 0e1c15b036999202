// The receiver API's entry points.
#include <cstring>

#include "client/ClientState.h"
#include "client/DeviceObject.h"
#include "client/DeviceRelease.h"
#include "client/EnumChecks.h"
#include "client/LogForwarding.h"
#include "client/ServiceConnection.h"
#include "core/api/ErrorName.h"
#include "core/api/RspDuoSelection.h"
#include "zovizid_api.h"

using namespace zovizid;
using namespace zovizid::client;

namespace {

// Compared for exact equality with the service's answer in zovizid_api_ApiVersion, so both sides
// must hold the same float. The value handed to the caller is kClientApiVersion.
constexpr float kLocalServiceVersion = 1.02f;
constexpr float kClientApiVersion = 3.15f;
constexpr unsigned kMaxListed = ZOVIZID_API_MAX_DEVICES;
// A count above this is garbage rather than a long list.
constexpr unsigned kImplausibleCount = 42;

zovizid_api_ErrT err(int code) {
    return static_cast<zovizid_api_ErrT>(code);
}

// line is the caller's own __LINE__, so the error record points at the place that found the fault
// rather than at this helper.
void fail(const char* function, int line, const char* text) {
    log(3, function, "%s", text);
    recordApiError(__FILE__, function, line, "%s", text);
}

int lockApi() {
    return LockDeviceApi();
}

int lockFailure(int result) {
    return result == zovizid_api_ServiceNotResponding ? zovizid_api_ServiceNotResponding : zovizid_api_Fail;
}

// There is no null check: call it only with the API lock held and after BeginCommand has returned
// a region.
ipc::ComShMem& region() {
    return *connection().region;
}


// The common frame of the per-device calls: live handle, device mutex, the
// operation, unlock. The object is held for the whole call, so a release made
// meanwhile waits for it to return.
template <typename Op>
zovizid_api_ErrT deviceCall(void* dev, const char* function, Op op, const char* lockText = "Failed to lock mutex",
                            const char* unlockText = "Failed to unlock mutex",
                            const char* notLiveText = "Device NOT initialised") {
    // The reference is taken before the device mutex, so the object cannot be freed while this
    // call waits for the mutex or runs op. The three text parameters change only what is logged;
    // the error records use fixed wording.
    const DeviceRef device = liveDevice(dev);
    if (!device) {
        log(3, function, "%s", notLiveText);
        recordApiError(__FILE__, function, __LINE__, "%s", "Dev NULL ptr");
        return zovizid_api_NotInitialised;
    }
    if (device->mutexLock(function) != 0) {
        log(3, function, "%s", lockText);
        recordApiError(__FILE__, function, __LINE__, "%s", "Failed to lock mutex");
        return zovizid_api_Fail;
    }
    // op runs with the device mutex held and returns an error code as int. A failed unlock
    // replaces that code, so a caller can see zovizid_api_Fail although the operation itself went
    // through.
    const int result = op(*device.get());
    if (device->mutexUnlock(function) != 0) {
        log(3, function, "%s", unlockText);
        recordApiError(__FILE__, function, __LINE__, "%s", "Failed to unlock mutex");
        return zovizid_api_Fail;
    }
    return err(result);
}

// The enum fields of a caller's device record: a listed record's mode may
// be the listing's value.
bool recordEnumsValid(const char* function, const zovizid_api_DeviceT& device) {
    return checkEnum(function, "device->tuner", &device.tuner, kTunerSelectType) &&
           checkEnum(function, "device->rspDuoMode", &device.rspDuoMode, kListedRspDuoModeType);
}

// The RSPduo mode a record selects (the listing's value settled by the
// tuner), or -1 when the tuner does not fit it (logged and recorded). Other
// models keep the record's value, which their drivers do not read.
int32_t selectedMode(const char* function, const zovizid_api_DeviceT& device) {
    const int32_t mode = enumBits(&device.rspDuoMode);
    if (device.hwVer != ZOVIZID_API_RSPDUO_ID) return mode;
    const auto tuner = static_cast<uint32_t>(enumBits(&device.tuner));
    // The tuner is tested against the settled mode and the same value is returned, so the service,
    // the device object and the caller's record all get one mode.
    const uint32_t settled = settledRspDuoMode(tuner, static_cast<uint32_t>(mode));
    if (rspDuoTunerFitsMode(tuner, settled)) return static_cast<int32_t>(settled);
    log(3, function, "device->tuner %u does not fit rspDuoMode %u", tuner, settled);
    recordApiError(__FILE__, function, __LINE__, "device->tuner %u does not fit rspDuoMode %u", tuner, settled);
    return -1;
}

// The transfer mode the caller wrote into the device parameters, checked
// before a command hands the parameters to the driver.
bool transferModeValid(const char* function, DeviceObject& device) {
    const zovizid_api_DeviceParamsT* params = device.getDeviceParams();
    // Without parameters there is nothing to check here, and the device's own method decides what
    // to do.
    if (params == nullptr || params->devParams == nullptr) return true;
    return checkEnum(function, "devParams->mode", &params->devParams->mode, kTransferModeType);
}

// A device's error record as the caller gets it: a copy of this thread's,
// since the device's own record goes with the device when it is released.
// It stays valid until this thread asks for a device's record again.
zovizid_api_ErrorInfoT* heldCopy(const ErrorRecord& record) {
    thread_local ErrorRecord copy{};
    std::memcpy(&copy, &record, sizeof copy);
    return &copy.info;
}

// Works in a fixed order: check the arguments, lock the API, have the service select the device,
// build the client's object on the channel name it returned, then record the selection. Each
// return after the lock is taken unlocks first, and the new handle stays in device->dev only when
// everything worked.
zovizid_api_ErrT selectDeviceCommon(const char* function, zovizid_api_DeviceT* device,
                                    const zovizid_api_CallbackFnsT* callbackFns, void* cbContext, bool withCallbacks) {
    reapRetired();
    ConnectionState& c = connection();
    // One selection per connection: the flag is set at the end of this function and cleared by a
    // release or by the next open.
    if (c.deviceSelected != 0) {
        fail(function, __LINE__, "Device already selected");
        return zovizid_api_Fail;
    }
    if (device == nullptr) {
        log(3, function, "%s", "NULL ptr");
        recordApiError(__FILE__, function, __LINE__, "%s", "Device NULL ptr");
        return zovizid_api_InvalidParam;
    }
    if (withCallbacks && callbackFns == nullptr) {
        log(3, function, "%s", "NULL ptr");
        recordApiError(__FILE__, function, __LINE__, "%s", "callbackFns NULL ptr");
        return zovizid_api_InvalidParam;
    }
    if (!recordEnumsValid(function, *device)) return zovizid_api_InvalidParam;
    const int32_t mode = selectedMode(function, *device);
    if (mode < 0) return zovizid_api_InvalidParam;
    if (const int locked = lockApi(); locked != 0) {
        log(3, function, "%s", "Failed to lock device");
        return err(lockFailure(locked));
    }
    ipc::ComShMem* begun = BeginCommand(ipc::kComSelect);
    if (begun == nullptr) {
        UnlockDeviceApi();
        return zovizid_api_ServiceNotResponding;
    }
    ipc::ComShMem& com = *begun;
    // The record goes over whole, then two fields are replaced: the mode by the settled one, and
    // dev by null, since this selection's handle is made only after the service has agreed. The
    // copy has to come first, as it would overwrite both.
    std::memcpy(&com.select.device, device, sizeof *device);
    std::memcpy(&com.select.device.rspDuoMode, &mode, sizeof mode);
    com.select.device.dev = nullptr;
    com.select.noHeartbeat = c.noHeartbeat;
    if (SendCommandAndWaitForResponse() != 0) {
        UnlockDeviceApi();
        return zovizid_api_ServiceNotResponding;
    }
    if (com.result != 0) {
        // Read before the unlock, after which another command may change the region.
        const auto result = err(static_cast<int>(com.result));
        UnlockDeviceApi();
        return result;
    }
    char base[32];
    // Takes at most 31 bytes and adds the terminator itself, so a name that comes without one
    // still ends inside base.
    std::memcpy(base, com.select.channelBase, 31);
    base[31] = '\0';
    DebugLevel* level = c.debugLevel.load();
    const auto objectMode = static_cast<uint32_t>(mode);
    DeviceObject* object =
        withCallbacks ? new DeviceObject(device->hwVer, base, device->tuner, objectMode, level, *callbackFns,
                                         cbContext)
                      : new DeviceObject(device->hwVer, base, device->tuner, objectMode, level);
    device->dev = object->handle();
    if (object->CreateSharedResources(c.noHeartbeat != 0) != 0) {
        // The service has already accepted the selection, so a failure here must be undone there
        // too, by sendRelease. The error record is copied out first because it belongs to the
        // object deleted below.
        ErrorRecord kept = object->deviceError();
        object->destroy();
        delete object;
        device->dev = nullptr;
        sendRelease(*device, nullptr);
        // Done after sendRelease, so that an error recorded during the release does not hide the
        // cause. A time stamp of 0 marks an empty record, which must not replace what apiError
        // holds.
        if (kept.timeStamp != 0) std::memcpy(&c.apiError, &kept, sizeof kept);
        UnlockDeviceApi();
        log(3, function, "%s", "shared resource creation failed");
        return zovizid_api_Fail;
    }
    // The caller's record says the mode in use, as the release and a later
    // look at the record expect.
    std::memcpy(&device->rspDuoMode, &mode, sizeof mode);
    c.deviceSelected = 1;
    rememberSelection(*device, object);
    // The new object takes over the client's current log level, so a level set before the
    // selection applies to it as well.
    if (level != nullptr) object->DebugEnable(level->get());
    UnlockDeviceApi();
    return zovizid_api_Success;
}

}  // namespace

extern "C" {

zovizid_api_ErrT zovizid_api_Open(void) {
    return err(OpenServiceConnection());
}

zovizid_api_ErrT zovizid_api_Close(void) {
    return err(CloseServiceConnection());
}

zovizid_api_ErrT zovizid_api_LockDeviceApi(void) {
    return err(LockDeviceApi());
}

zovizid_api_ErrT zovizid_api_UnlockDeviceApi(void) {
    return err(UnlockDeviceApi());
}

// Asks the service for its version and hands out the client's own API version only when the two
// sides match. The pointer is checked last, so even with a null apiVer a silent service or a
// mismatch is reported first.
zovizid_api_ErrT zovizid_api_ApiVersion(float* apiVer) {
    const char* fn = "zovizid_api_ApiVersion";
    if (const int locked = lockApi(); locked != 0) return err(lockFailure(locked));
    ipc::ComShMem* begun = BeginCommand(ipc::kComApiVersion);
    if (begun == nullptr || SendCommandAndWaitForResponse() != 0) {
        UnlockDeviceApi();
        return zovizid_api_ServiceNotResponding;
    }
    const ipc::ComShMem& com = *begun;
    if (com.result != 0) {
        UnlockDeviceApi();
        fail(fn, __LINE__, "Couldn't retrieve service version");
        return zovizid_api_Fail;
    }
    const float remote = com.version;
    UnlockDeviceApi();
    if (remote != kLocalServiceVersion) {
        log(3, fn, "Remote API versions don't match (local=%.2f remote=%.2f)", kLocalServiceVersion, remote);
        recordApiError(__FILE__, fn, __LINE__, "Remote API versions don't match (local=%.2f remote=%.2f)",
                       kLocalServiceVersion, remote);
        return zovizid_api_InvalidServiceVersion;
    }
    if (apiVer == nullptr) {
        recordApiError(__FILE__, fn, __LINE__, "%s", "NULL ptr");
        return zovizid_api_InvalidParam;
    }
    *apiVer = kClientApiVersion;
    return zovizid_api_Success;
}

// Fills devices with what the service lists. *numDevs is written only on success, so after an
// error the caller's count and array are unchanged.
zovizid_api_ErrT zovizid_api_GetDevices(zovizid_api_DeviceT* devices, unsigned int* numDevs, unsigned int maxDevs) {
    const char* fn = "zovizid_api_GetDevices";
    if (devices == nullptr || numDevs == nullptr) {
        fail(fn, __LINE__, "NULL ptr");
        return zovizid_api_InvalidParam;
    }
    if (const int locked = lockApi(); locked != 0) return err(lockFailure(locked));
    ipc::ComShMem* begun = BeginCommand(ipc::kComGetDevices);
    if (begun == nullptr) {
        UnlockDeviceApi();
        return zovizid_api_ServiceNotResponding;
    }
    ipc::ComShMem& com = *begun;
    if (maxDevs > kMaxListed) {
        log(3, fn, "Requested maxDevs (%d) too large for shared memory, requesting %d", static_cast<int>(maxDevs),
            static_cast<int>(kMaxListed));
        maxDevs = kMaxListed;
    }
    com.list.maxDevs = maxDevs;
    // Zeroed so that the count of an earlier listing is not taken for this answer.
    com.list.numDevs = 0;
    if (SendCommandAndWaitForResponseLong() != 0) {
        UnlockDeviceApi();
        return zovizid_api_ServiceNotResponding;
    }
    const int result = static_cast<int>(com.result);
    if (result != 0) {
        UnlockDeviceApi();
        return err(result);
    }
    // Read once into a local: the region is shared memory, so the plausibility check, the bound
    // and the copy must all work on the same value.
    const unsigned count = com.list.numDevs;
    if (count > kImplausibleCount) {
        UnlockDeviceApi();
        log(3, fn, "Invalid device count %u from the service", count);
        recordApiError(__FILE__, fn, __LINE__, "Invalid device count %u", count);
        return zovizid_api_Fail;
    }
    // Never more than the caller's array holds, whatever the service says.
    const unsigned copied = count < maxDevs ? count : maxDevs;
    *numDevs = copied;
    // With maxDevs 4 and a count of 6 this copies 4 records and the caller sees *numDevs = 4; with
    // a count of 0 nothing is copied and the call still succeeds.
    std::memcpy(devices, com.list.devices, copied * sizeof(zovizid_api_DeviceT));
    UnlockDeviceApi();
    return zovizid_api_Success;
}

zovizid_api_ErrT zovizid_api_SelectDevice(zovizid_api_DeviceT* device) {
    return selectDeviceCommon("zovizid_api_SelectDevice", device, nullptr, nullptr, false);
}

zovizid_api_ErrT zovizid_api_SelectDeviceCB(zovizid_api_DeviceT* device, zovizid_api_CallbackFnsT* callbackFns,
                                            void* cbContext) {
    return selectDeviceCommon("zovizid_api_SelectDeviceCB", device, callbackFns, cbContext, true);
}

// Takes the object out of the remembered selections, ends its client side and then tells the
// service. Except where taking the API lock failed, these steps run with that lock held.
zovizid_api_ErrT zovizid_api_ReleaseDevice(zovizid_api_DeviceT* device) {
    const char* fn = "zovizid_api_ReleaseDevice";
    reapRetired();
    if (device == nullptr) {
        log(3, fn, "%s", "NULL ptr");
        recordApiError(__FILE__, fn, __LINE__, "%s", "Device NULL ptr");
        return zovizid_api_InvalidParam;
    }
    if (!recordEnumsValid(fn, *device)) return zovizid_api_InvalidParam;
    const int locked = lockApi();
    if (locked != 0) {
        // A service that is gone cannot take the release, but the device's
        // client threads and channels must not outlive the call.
        if (DeviceObject* object = takeSelection(*device); object != nullptr) {
            dropDeviceObject(object);
            connection().deviceSelected = 0;
        }
        return err(lockFailure(locked));
    }
    // A handle known as released gets its own message; any other handle without a selection falls
    // through to takeSelection and is reported as not selected.
    if (!isLiveDevice(device->dev) && isReleasedHandle(device->dev)) {
        UnlockDeviceApi();
        fail(fn, __LINE__, "Device already released");
        return zovizid_api_Fail;
    }
    DeviceObject* object = takeSelection(*device);
    if (object == nullptr) {
        UnlockDeviceApi();
        fail(fn, __LINE__, "Device not selected");
        return zovizid_api_Fail;
    }
    // Comes after takeSelection, so that no second release can find the object, and before
    // sendRelease, so that the client side is dropped by the time the service is told.
    dropDeviceObject(object);
    int result = 0;
    if (sendRelease(*device, &result) != 0) {
        UnlockDeviceApi();
        return zovizid_api_ServiceNotResponding;
    }
    // Cleared even when the service answered with an error, since the client's object is gone
    // either way; the service's code is still returned to the caller.
    connection().deviceSelected = 0;
    UnlockDeviceApi();
    return err(result);
}

const char* zovizid_api_GetErrorString(zovizid_api_ErrT code) {
    return errorName(static_cast<int>(code));
}

// Returns the newest of up to four records: the client's own, the service's global one and the
// device's two. Null means that none of those looked at holds an error. The first two are returned
// in place from the connection state, so later calls can overwrite them; a device's record comes
// back as a copy.
zovizid_api_ErrorInfoT* zovizid_api_GetLastError(zovizid_api_DeviceT* device) {
    ConnectionState& c = connection();
    ErrorRecord* best = &c.apiError;
    // The API lock comes first: a device object is never held while waiting for it.
    if (!connectionClosed() && c.region != nullptr) {
        // LockDeviceApi records its own failure, so the client's record is returned without
        // looking further.
        if (lockApi() != 0) return &c.apiError.info;
        if (BeginCommand(ipc::kComGetError) == nullptr || SendCommandAndWaitForResponse() != 0) {
            UnlockDeviceApi();
            return &c.apiError.info;
        }
        std::memcpy(&c.serviceError, &region().error, sizeof c.serviceError);
        UnlockDeviceApi();
        if (c.serviceError.timeStamp > best->timeStamp) best = &c.serviceError;
    }
    const DeviceRef object = device != nullptr ? liveDevice(device->dev) : DeviceRef();
    if (!object) return best->timeStamp != 0 ? &best->info : nullptr;
    // When the device mutex cannot be taken, the choice goes on with the records the object
    // already holds.
    if (object->mutexLock("zovizid_api_GetLastError") == 0) {
        object->fetchServiceError();
        object->mutexUnlock("zovizid_api_GetLastError");
    }
    const ErrorRecord& deviceRecord = object->deviceError();
    const ErrorRecord& serviceSide = object->serviceSideError();
    // With best at 100, the device at 200 and the service side at 150, the device's record wins.
    // With the device at 90 and the service side at 150, this test fails and the next one picks
    // the service side.
    if (deviceRecord.timeStamp > best->timeStamp) {
        return heldCopy(serviceSide.timeStamp > deviceRecord.timeStamp ? serviceSide : deviceRecord);
    }
    if (serviceSide.timeStamp > best->timeStamp) return heldCopy(serviceSide);
    return best->timeStamp != 0 ? &best->info : nullptr;
}

// Type 0 is the client's record, 1 the device's, 2 the service's global one and 3 the service's
// record for the device; other types give null. Types 2 and 3 fetch the record before reading it.
zovizid_api_ErrorInfoT* zovizid_api_GetLastErrorByType(zovizid_api_DeviceT* device, int type,
                                                       unsigned long long* time) {
    ConnectionState& c = connection();
    ErrorRecord* chosen = nullptr;
    switch (type) {
    case 0:
        chosen = &c.apiError;
        break;
    case 1:
    case 3: {
        void* handle = device != nullptr ? device->dev : nullptr;
        const DeviceRef object = liveDevice(handle);
        if (!object) {
            // A released handle reports time 0; the other null returns leave *time as it was.
            if (isReleasedHandle(handle) && time != nullptr) *time = 0;
            return nullptr;
        }
        if (type == 3) {
            // The fetch runs under the device mutex as in zovizid_api_GetLastError, but here a
            // failed lock or fetch gives null instead of an older record.
            if (object->mutexLock("zovizid_api_GetLastErrorByType") != 0) return nullptr;
            const int fetched = object->fetchServiceError();
            object->mutexUnlock("zovizid_api_GetLastErrorByType");
            if (fetched != 0) return nullptr;
        }
        const ErrorRecord& record = type == 1 ? object->deviceError() : object->serviceSideError();
        if (record.timeStamp == 0) return nullptr;
        if (time != nullptr) *time = record.timeStamp;
        return heldCopy(record);
    }
    case 2:
        // lockApi stands last in the chain, so when this line returns the lock is not held and
        // needs no unlock.
        if (connectionClosed() || c.region == nullptr || lockApi() != 0) return nullptr;
        if (BeginCommand(ipc::kComGetError) == nullptr || SendCommandAndWaitForResponse() != 0) {
            UnlockDeviceApi();
            return nullptr;
        }
        std::memcpy(&c.serviceError, &region().error, sizeof c.serviceError);
        UnlockDeviceApi();
        chosen = &c.serviceError;
        break;
    default:
        return nullptr;
    }
    if (chosen->timeStamp == 0) return nullptr;
    if (time != nullptr) *time = chosen->timeStamp;
    return &chosen->info;
}

// Call it between open and select: selectDeviceCommon reads the flag, both for the command and for
// the shared resources, and the next open sets it back to 0.
zovizid_api_ErrT zovizid_api_DisableHeartbeat(void) {
    if (const int locked = lockApi(); locked != 0) return err(lockFailure(locked));
    connection().noHeartbeat = 1;
    log(1, "zovizid_api_DisableHeartbeat", "zovizid_api: Heartbeat Disabled");
    logInfo("zovizid_api: WARNING - heartbeat disabled for this device; if the application does not release the "
            "device, it may stay unusable until the service is restarted");
    UnlockDeviceApi();
    return zovizid_api_Success;
}

zovizid_api_ErrT zovizid_api_DebugEnable(void* dev, int level) {
    if (const int locked = lockApi(); locked != 0) return err(lockFailure(locked));
    // The client's own level changes first, so it applies even when the service does not answer.
    if (DebugLevel* threshold = connection().debugLevel.load(); threshold != nullptr) threshold->set(level);
    ipc::ComShMem* begun = BeginCommand(ipc::kComLogLevel);
    if (begun != nullptr) begun->debugLevel = level;
    if (begun == nullptr || SendCommandAndWaitForResponse() != 0) {
        UnlockDeviceApi();
        return zovizid_api_ServiceNotResponding;
    }
    // The device takes the level only when the service accepted it. A null or dead dev is skipped,
    // and the call returns success in these cases too.
    if (region().result == 0) {
        if (const DeviceRef object = liveDevice(dev)) object->DebugEnable(level);
    }
    UnlockDeviceApi();
    return zovizid_api_Success;
}

// The caller edits the parameters through the pointer handed out here; Init and Update check the
// transfer mode in them before going on.
zovizid_api_ErrT zovizid_api_GetDeviceParams(void* dev, zovizid_api_DeviceParamsT** deviceParams) {
    const char* fn = "zovizid_api_GetDeviceParams";
    return deviceCall(dev, fn, [&](DeviceObject& device) {
        if (deviceParams == nullptr) {
            fail(fn, __LINE__, "NULL ptr");
            // The cast makes both returns int, since a lambda without a declared return type needs
            // one type for all of them.
            return static_cast<int>(zovizid_api_InvalidParam);
        }
        *deviceParams = device.getDeviceParams();
        return 0;
    });
}

// callbackFns is checked before the handle, so a null pointer is reported as an invalid parameter
// even with a dead dev.
zovizid_api_ErrT zovizid_api_Init(void* dev, zovizid_api_CallbackFnsT* callbackFns, void* cbContext) {
    const char* fn = "zovizid_api_Init";
    if (callbackFns == nullptr) {
        log(3, fn, "%s", "NULL ptr");
        return zovizid_api_InvalidParam;
    }
    return deviceCall(dev, fn, [&](DeviceObject& device) {
        if (!transferModeValid(fn, device)) return static_cast<int>(zovizid_api_InvalidParam);
        return device.Init(callbackFns, cbContext);
    });
}

zovizid_api_ErrT zovizid_api_Uninit(void* dev) {
    return deviceCall(dev, "zovizid_api_Uninit", [](DeviceObject& device) { return device.Uninit(); });
}

zovizid_api_ErrT zovizid_api_Update(void* dev, zovizid_api_TunerSelectT tuner, uint32_t reasonForUpdate,
                                    uint32_t reasonForUpdateExt1) {
    const char* fn = "zovizid_api_Update";
    // A bad tuner is refused before the device is looked up; the two reason arguments are passed
    // on unchecked.
    if (!checkEnum(fn, "tuner", &tuner, kTunerSelectType)) return zovizid_api_InvalidParam;
    return deviceCall(dev, fn, [&](DeviceObject& device) {
        if (!transferModeValid(fn, device)) return static_cast<int>(zovizid_api_InvalidParam);
        return device.Update(static_cast<uint32_t>(enumBits(&tuner)), reasonForUpdate, reasonForUpdateExt1);
    });
}

zovizid_api_ErrT zovizid_api_SwapRspDuoActiveTuner(void* dev, zovizid_api_TunerSelectT* currentTuner,
                                                   int tuner1AmPortSel) {
    return deviceCall(dev, "zovizid_api_SwapRspDuoActiveTuner", [&](DeviceObject& device) {
        return device.SwapRspDuoActiveTuner(currentTuner, tuner1AmPortSel);
    });
}

zovizid_api_ErrT zovizid_api_SwapRspDuoDualTunerModeSampleRate(void* dev, double* currentSampleRate,
                                                               double newSampleRate) {
    return deviceCall(dev, "zovizid_api_SwapRspDuoDualTunerModeSampleRate", [&](DeviceObject& device) {
        return device.SwapRspDuoDualTunerModeSampleRate(currentSampleRate, newSampleRate);
    });
}

zovizid_api_ErrT zovizid_api_InternalUpdate(void* dev, int value) {
    return deviceCall(dev, "zovizid_api_InternalUpdate",
                      [&](DeviceObject& device) { return device.internalUpdate(value); });
}

zovizid_api_ErrT zovizid_api_GetInternalParams(void* dev, void** params) {
    const char* fn = "zovizid_api_GetInternalParams";
    return deviceCall(dev, fn, [&](DeviceObject& device) {
        if (params == nullptr) {
            fail(fn, __LINE__, "NULL ptr");
            return static_cast<int>(zovizid_api_InvalidParam);
        }
        *params = device.getInternalParams();
        return 0;
    });
}

// Hands out the same pointer as zovizid_api_GetInternalParams; the two differ only in their
// messages.
zovizid_api_ErrT zovizid_api_GetInternalDeviceParams(void* dev, void** params) {
    const char* fn = "zovizid_api_GetInternalDeviceParams";
    return deviceCall(
        dev, fn,
        [&](DeviceObject& device) {
            if (params == nullptr) {
                fail(fn, __LINE__, "NULL ptr");
                return static_cast<int>(zovizid_api_InvalidParam);
            }
            *params = device.getInternalParams();
            return 0;
        },
        "failed to lock mutex", "failed to unlock mutex", "device NOT initialised");
}

}  // extern "C"
