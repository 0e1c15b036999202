// zovizid_api_SwapRspDuoMode: changes the mode of a selected RSPduo by
// releasing it and selecting it again, carrying the caller's parameters over.
#include "client/ApiSwapMode.h"

#include <chrono>
#include <cstring>
#include <optional>

#include "client/ClientState.h"
#include "client/DeviceObject.h"
#include "client/EnumChecks.h"
#include "client/LogForwarding.h"
#include "zovizid_api.h"

using namespace zovizid;
using namespace zovizid::client;

namespace {

constexpr const char* kFn = "zovizid_api_SwapRspDuoMode";

// What must outlive the release, held by value because the caller's block pointers belong to the
// old selection. An empty optional means the block pointer was null, and the new selection's block
// then stays as it is. internalKept tells values that were really read from the zero defaults.
struct KeptParams {
    std::optional<zovizid_api_DevParamsT> dev;
    std::optional<zovizid_api_RxChannelParamsT> a;
    std::optional<zovizid_api_RxChannelParamsT> b;
    double internalDouble = 0.0;
    int32_t internalInt = 0;
    bool internalKept = false;
};

// Moves the kept channel settings to the channel the new tuner choice uses. From B to Both, for
// example, kept.b lands in rxChannelA and rxChannelB stays as the new selection filled it. Pairs
// without a branch, such as Neither to A, copy nothing.
void copyTuners(const KeptParams& kept, zovizid_api_DeviceParamsT& now, uint32_t oldTuner, uint32_t newTuner,
                int tuner1AmPortSel) {
    // Returns true only if there was something to copy and somewhere to put it; the B to A branch
    // relies on that before it dereferences now.rxChannelA.
    auto put = [](const std::optional<zovizid_api_RxChannelParamsT>& from, zovizid_api_RxChannelParamsT* to) {
        if (from && to != nullptr) *to = *from;
        return from && to != nullptr;
    };
    const bool newHasA = newTuner == zovizid_api_Tuner_A || newTuner == zovizid_api_Tuner_Both;
    if (oldTuner == newTuner) {
        put(kept.a, now.rxChannelA);
        put(kept.b, now.rxChannelB);
    } else if (oldTuner == zovizid_api_Tuner_B && newHasA) {
        // tuner1AmPortSel is applied on this move alone, after the copy so that the copied block
        // does not overwrite it. In the other branches the port choice in the kept block stands.
        if (put(kept.b, now.rxChannelA)) now.rxChannelA->rspDuoTunerParams.tuner1AmPortSel = tuner1AmPortSel;
    } else if ((oldTuner == zovizid_api_Tuner_A || oldTuner == zovizid_api_Tuner_Both) && newHasA) {
        // From Both to A the settings of channel B are dropped; from A to Both channel B keeps
        // what the new selection gave it. Both to Both was already taken by the equality branch.
        put(kept.a, now.rxChannelA);
    } else if ((oldTuner == zovizid_api_Tuner_A || oldTuner == zovizid_api_Tuner_Both) &&
               newTuner == zovizid_api_Tuner_B) {
        put(kept.a, now.rxChannelB);
    }
}

// Stops the device for the swap. A master whose slave still receives cannot
// stop (its stop is deferred, zovizid_api_StopPending): then each event after
// which it may (the slave stopped or was let go, the receiver went) brings
// another attempt, until the slave has not left within slaveLeaveWait.
zovizid_api_ErrT stopForSwap(void* dev, std::chrono::milliseconds slaveLeaveWait) {
    // One deadline serves all attempts. With 10000 ms and a departure after 4000 ms that still
    // does not allow the stop, the next wait gets about 6000 ms, not a new 10000.
    const auto deadline = std::chrono::steady_clock::now() + slaveLeaveWait;
    // deferred is false on the first attempt only, since the loop comes round solely after a
    // pending stop and a departure. So NotInitialised from the first attempt goes back as an
    // error, while from a later one it counts as stopped.
    for (bool deferred = false;; deferred = true) {
        const DeviceRef object = liveDevice(dev);
        // Read before the attempt: a departure while it runs counts.
        const uint64_t seen = object ? object->slaveDepartures() : 0;
        const zovizid_api_ErrT result = zovizid_api_Uninit(dev);
        if (result == zovizid_api_Success) return result;
        // The service carried the deferred stop out when the slave left: the
        // device no longer runs, which is what the swap waited for.
        if (deferred && object && result == zovizid_api_NotInitialised) return zovizid_api_Success;
        log(3, kFn, "zovizid_api_Uninit failed %s\n", zovizid_api_GetErrorString(result));
        if (result != zovizid_api_StopPending || !object) return result;
        if (isThreadRole(object.get(), kRoleEvent)) {
            // The departure would come through this very thread.
            log(3, kFn, "Can't wait for slave to uninitialise in the event callback\n");
            return result;
        }
        log(3, kFn, "Waiting for slave to uninitialise\n");
        // The cast cuts toward zero, so less than one millisecond left becomes 0 and ends the
        // wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Handing over the count read before the attempt closes the gap between the failed stop
        // and this wait. On timeout the caller gets zovizid_api_StopPending and the selection has
        // not been released.
        if (left.count() <= 0 || !object->waitForSlaveDeparture(seen, left)) {
            const long long ms = static_cast<long long>(slaveLeaveWait.count());
            log(3, kFn, "Slave did not uninitialise within %lld ms\n", ms);
            recordApiError(__FILE__, kFn, __LINE__, "Slave did not uninitialise within %lld ms", ms);
            return result;
        }
    }
}

}  // namespace

extern "C" zovizid_api_ErrT zovizid_api_SwapRspDuoMode(zovizid_api_DeviceT* currDevice,
                                                       zovizid_api_DeviceParamsT** deviceParams,
                                                       zovizid_api_RspDuoModeT rspDuoMode, double sampleRate,
                                                       zovizid_api_TunerSelectT tuner, int bwType, int ifType,
                                                       int tuner1AmPortSel) {
    return swapRspDuoMode(currDevice, deviceParams, rspDuoMode, sampleRate, tuner, bwType, ifType, tuner1AmPortSel,
                          kSlaveLeaveWait);
}

// The arguments are checked before the device is touched, then the order is stop, keep, release,
// select, restore, start. Up to the point where *deviceParams is cleared, this function writes
// neither the caller's record nor that pointer, though the device may already have been stopped.
zovizid_api_ErrT zovizid::client::swapRspDuoMode(zovizid_api_DeviceT* currDevice,
                                                 zovizid_api_DeviceParamsT** deviceParams,
                                                 zovizid_api_RspDuoModeT rspDuoMode, double sampleRate,
                                                 zovizid_api_TunerSelectT tuner, int bwType, int ifType,
                                                 int tuner1AmPortSel, std::chrono::milliseconds slaveLeaveWait) {
    if (currDevice == nullptr) {
        log(3, kFn, "NULL ptr");
        recordApiError(__FILE__, kFn, __LINE__, "currDevice NULL ptr");
        return zovizid_api_InvalidParam;
    }
    if (!checkEnum(kFn, "rspDuoMode", &rspDuoMode, kRspDuoModeType) ||
        !checkEnum(kFn, "tuner", &tuner, kTunerSelectType)) {
        return zovizid_api_InvalidParam;
    }
    // Held only while it is read: the release below waits for every holder.
    DeviceRef object = liveDevice(currDevice->dev);
    if (!object) {
        log(3, kFn, "Device NOT initialised");
        return zovizid_api_NotInitialised;
    }
    if (object->hwVer() != ZOVIZID_API_RSPDUO_ID) {
        log(3, kFn, "Invalid hwVer=%d", object->hwVer());
        return zovizid_api_InvalidParam;
    }
    if (rspDuoMode == zovizid_api_RspDuoMode_Slave) {
        log(3, kFn, "Can't change to slave mode");
        return zovizid_api_InvalidParam;
    }
    if (rspDuoMode == zovizid_api_RspDuoMode_Dual_Tuner && tuner != zovizid_api_Tuner_Both) {
        log(3, kFn, "Can't change to dual tuner mode, for tuner=%d", static_cast<int>(tuner));
        return zovizid_api_InvalidParam;
    }
    if (deviceParams == nullptr) {
        log(3, kFn, "NULL ptr");
        recordApiError(__FILE__, kFn, __LINE__, "deviceParams NULL ptr");
        return zovizid_api_InvalidParam;
    }
    // Decides both whether the device is stopped here and whether it is started again at the end;
    // one that was only selected goes through neither.
    const bool wasInitialised = object->initialised();
    object.reset();
    if (wasInitialised) {
        if (const zovizid_api_ErrT stopped = stopForSwap(currDevice->dev, slaveLeaveWait);
            stopped != zovizid_api_Success) {
            return stopped;
        }
    }
    // Looked up again because nothing held the object during the stop, so another thread may have
    // released it meanwhile.
    object = liveDevice(currDevice->dev);
    if (!object) {
        log(3, kFn, "Device NOT initialised");
        return zovizid_api_NotInitialised;
    }
    zovizid_api_CallbackFnsT fns{};
    void* context = nullptr;
    // The callbacks and their context are taken from the old object while it exists; the restart
    // at the end needs them.
    object->callbacks(&fns, &context);
    const uint32_t oldTuner = object->tuner();
    KeptParams kept;
    if (zovizid_api_DeviceParamsT* now = *deviceParams; now != nullptr) {
        if (now->devParams != nullptr) kept.dev = *now->devParams;
        if (now->rxChannelA != nullptr) kept.a = *now->rxChannelA;
        if (now->rxChannelB != nullptr) kept.b = *now->rxChannelB;
    }
    // Only a double at offset 0 and a 32-bit integer right behind it are carried over. memcpy
    // reads them without asking anything of the block's alignment or type.
    if (auto* internal = static_cast<uint8_t*>(object->getInternalParams()); internal != nullptr) {
        std::memcpy(&kept.internalDouble, internal, sizeof kept.internalDouble);
        std::memcpy(&kept.internalInt, internal + sizeof(double), sizeof kept.internalInt);
        kept.internalKept = true;
    }
    // This call's own hold has to go too, or a release that waits for holders would wait for the
    // very thread it runs on.
    object.reset();
    *deviceParams = nullptr;
    // The lock spans release and selection, so another client that takes it cannot select the
    // device in between. If it was not obtained the swap goes on, and the unlock is skipped
    // because this call has no lock to give back.
    const int locked = zovizid_api_LockDeviceApi();
    if (const zovizid_api_ErrT released = zovizid_api_ReleaseDevice(currDevice); released != zovizid_api_Success) {
        log(3, kFn, "zovizid_api_ReleaseDevice failed %s\n", zovizid_api_GetErrorString(released));
        if (locked == 0) zovizid_api_UnlockDeviceApi();
        return zovizid_api_Fail;
    }
    // Written between the two calls, so that the release still sees the record with its old mode
    // and tuner and the selection sees the new ones.
    currDevice->rspDuoSampleFreq = sampleRate;
    currDevice->tuner = tuner;
    currDevice->rspDuoMode = rspDuoMode;
    const zovizid_api_ErrT selected = zovizid_api_SelectDevice(currDevice);
    if (locked == 0) zovizid_api_UnlockDeviceApi();
    if (selected != zovizid_api_Success) {
        log(3, kFn, "zovizid_api_SelectDevice failed %s\n", zovizid_api_GetErrorString(selected));
        return zovizid_api_Fail;
    }
    // Success with a null pointer counts as failure as well, because the result is dereferenced
    // right below.
    if (const zovizid_api_ErrT got = zovizid_api_GetDeviceParams(currDevice->dev, deviceParams);
        got != zovizid_api_Success || *deviceParams == nullptr) {
        log(3, kFn, "zovizid_api_GetDeviceParams failed %s\n", zovizid_api_GetErrorString(got));
        return zovizid_api_Fail;
    }
    zovizid_api_DeviceParamsT& now = **deviceParams;
    if (const DeviceRef fresh = liveDevice(currDevice->dev); fresh && kept.internalKept) {
        if (auto* internal = static_cast<uint8_t*>(fresh->getInternalParams()); internal != nullptr) {
            std::memcpy(internal, &kept.internalDouble, sizeof kept.internalDouble);
            std::memcpy(internal + sizeof(double), &kept.internalInt, sizeof kept.internalInt);
        }
    }
    if (kept.dev && now.devParams != nullptr) {
        // The whole-block copy would bring the old sample rate back. If the old block said 6 MHz
        // and the new selection set 8 MHz, 8 MHz stays; single tuner mode replaces it further
        // down.
        const double fsHz = now.devParams->fsFreq.fsHz;
        *now.devParams = *kept.dev;
        now.devParams->fsFreq.fsHz = fsHz;
    }
    if (tuner == zovizid_api_Tuner_Neither) {
        log(3, kFn, "Invalid tuner zovizid_api_Tuner_Neither\n");
        return zovizid_api_InvalidParam;
    }
    copyTuners(kept, now, oldTuner, static_cast<uint32_t>(tuner), tuner1AmPortSel);
    // Runs after copyTuners so that the caller's arguments win over the carried settings. bwType
    // goes to each block present, ifType only in single tuner mode; otherwise the IF type already
    // in the block stays.
    for (zovizid_api_RxChannelParamsT* block : {now.rxChannelA, now.rxChannelB}) {
        if (block == nullptr) continue;
        block->tunerParams.bwType = bwType;
        if (rspDuoMode == zovizid_api_RspDuoMode_Single_Tuner) block->tunerParams.ifType = ifType;
    }
    // Only in single tuner mode is sampleRate also the device's own rate; in the other modes it is
    // passed on through rspDuoSampleFreq alone.
    if (rspDuoMode == zovizid_api_RspDuoMode_Single_Tuner && now.devParams != nullptr) {
        now.devParams->fsFreq.fsHz = sampleRate;
    }
    // Comes last so that the device starts with the finished parameters. An error here is returned
    // as it is, with the new selection left in place.
    if (wasInitialised) {
        if (const zovizid_api_ErrT init = zovizid_api_Init(currDevice->dev, &fns, context); init != zovizid_api_Success) {
            log(3, kFn, "zovizid_api_Init failed %s\n", zovizid_api_GetErrorString(init));
            return init;
        }
    }
    return zovizid_api_Success;
}
