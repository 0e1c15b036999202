// A scripted receiver API for the shared receiver: a listing the test sets,
// parameter blocks of its own, a record of every call that reaches the
// receiver, failures on cue, and the callbacks Init registered so the test
// can play the stream and event threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/api/RspDuoSelection.h"
#include "core/api/TunerRecord.h"
#include "server/session/RxApi.h"

namespace sarv::test {

inline zovizid_api_DeviceT listedDevice(const char* serial, unsigned char hwVer,
                                        zovizid_api_TunerSelectT tuner = zovizid_api_Tuner_A,
                                        zovizid_api_RspDuoModeT mode = zovizid_api_RspDuoMode_Unknown) {
    zovizid_api_DeviceT d{};
    std::strncpy(d.SerNo, serial, sizeof d.SerNo - 1);
    d.hwVer = hwVer;
    d.tuner = tuner;
    d.rspDuoMode = mode;
    d.valid = 1;
    return d;
}

class FakeRxApi final : public RxApi {
public:
    std::mutex mutex;
    std::condition_variable streamChanged;     // an Init or Uninit, or wakeStreamWaiters()
    std::vector<zovizid_api_DeviceT> listing;  // guarded by mutex
    std::vector<std::string> calls;            // guarded by mutex
    zovizid_api_ErrT initResult = zovizid_api_Success;  // guarded by mutex
    zovizid_api_ErrT updateResult = zovizid_api_Success;  // guarded by mutex
    zovizid_api_CallbackFnsT callbacks{};      // guarded by mutex
    void* context = nullptr;                   // guarded by mutex
    int blocksInFlight = 0;                    // guarded by mutex: block callbacks running
    bool twoTuners = false;                    // guarded by mutex: the selected receiver has block b

    zovizid_api_DevParamsT dev{};
    zovizid_api_RxChannelParamsT a{}, b{};
    zovizid_api_DeviceParamsT params{};
    zovizid_api_RxChannelParamsT seenAtUpdate{};  // guarded by mutex
    std::map<std::string, zovizid::device::ModelOptions> options;  // by serial; guarded by mutex

    zovizid_api_ErrT lockDeviceApi() override { return zovizid_api_Success; }
    void unlockDeviceApi() override {}
    zovizid_api_ErrT getDevices(zovizid_api_DeviceT* list, unsigned* count, unsigned maxDevs) override {
        std::lock_guard<std::mutex> lock(mutex);
        *count = 0;
        for (const zovizid_api_DeviceT& d : listing) {
            if (*count < maxDevs) list[(*count)++] = d;
        }
        return zovizid_api_Success;
    }
    zovizid_api_ErrT selectDevice(zovizid_api_DeviceT* device) override {
        std::lock_guard<std::mutex> lock(mutex);
        char line[96];
        std::snprintf(line, sizeof line, "select %d %d %.0f", device->tuner, device->rspDuoMode,
                      device->rspDuoSampleFreq);
        calls.push_back(line);
        device->dev = this;
        // As the API does: the record comes back with the mode in use.
        if (device->hwVer == 3) {
            device->rspDuoMode = static_cast<zovizid_api_RspDuoModeT>(zovizid::settledRspDuoMode(
                static_cast<uint32_t>(device->tuner), static_cast<uint32_t>(device->rspDuoMode)));
        }
        twoTuners = device->hwVer == 3;
        dev = {};
        a = {};
        b = {};
        dev.fsFreq.fsHz = 2e6;
        a.tunerParams.rfFreq.rfHz = 100e6;
        b.tunerParams.rfFreq.rfHz = 100e6;
        return zovizid_api_Success;
    }
    void releaseDevice(zovizid_api_DeviceT*) override { record("release"); }
    zovizid_api_ErrT getDeviceParams(void*, zovizid_api_DeviceParamsT** out) override {
        std::lock_guard<std::mutex> lock(mutex);
        params = {&dev, &a, twoTuners ? &b : nullptr};
        *out = &params;
        return zovizid_api_Success;
    }
    zovizid_api_ErrT init(void*, zovizid_api_CallbackFnsT* fns, void* ctx) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("init");
        if (initResult == zovizid_api_Success) {
            callbacks = *fns;
            context = ctx;
        }
        streamChanged.notify_all();
        return initResult;
    }
    // As the API's Uninit, which joins its stream thread: it returns once no
    // block callback runs, so none reaches the receiver after it.
    zovizid_api_ErrT uninit(void*) override {
        std::unique_lock<std::mutex> lock(mutex);
        calls.push_back("uninit");
        context = nullptr;
        streamChanged.notify_all();
        streamChanged.wait(lock, [&] { return blocksInFlight == 0; });
        return zovizid_api_Success;
    }
    zovizid_api_ErrT update(void*, zovizid_api_TunerSelectT tuner, uint32_t reason, uint32_t ext1) override {
        // As the driver does at every Update: its own copy of the blocks.
        const zovizid_api_RxChannelParamsT seen = zovizid::loadTunerRecord(a);
        {
            std::lock_guard<std::mutex> lock(mutex);
            seenAtUpdate = seen;
        }
        char line[64];
        std::snprintf(line, sizeof line, "update %d 0x%x 0x%x", tuner, reason, ext1);
        record(line);
        std::lock_guard<std::mutex> lock(mutex);
        return updateResult;
    }
    bool usbIdsOf(const std::string&, int* vid, int* pid) override {
        *vid = 0;
        *pid = 0;
        return false;
    }
    bool probe(const zovizid_api_DeviceT&) override { return false; }
    void setModelOptions(const std::string& serial, const zovizid::device::ModelOptions& given) override {
        std::lock_guard<std::mutex> lock(mutex);
        options[serial] = given;
    }
    // The options last handed to the receiver with this serial (the start values before any).
    zovizid::device::ModelOptions optionsOf(const std::string& serial) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = options.find(serial);
        return it != options.end() ? it->second : zovizid::device::ModelOptions{};
    }

    void record(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(line);
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(calls);
    }
    void setListing(std::vector<zovizid_api_DeviceT> devices) {
        std::lock_guard<std::mutex> lock(mutex);
        listing = std::move(devices);
    }
    void failInit(zovizid_api_ErrT r) {
        std::lock_guard<std::mutex> lock(mutex);
        initResult = r;
    }
    // Every Update from now on is answered r (zovizid_api_Success again to end it).
    void failUpdate(zovizid_api_ErrT r) {
        std::lock_guard<std::mutex> lock(mutex);
        updateResult = r;
    }
    // Plays the API's stream thread: one block of tuner A (0) or B (1);
    // false when no stream was started.
    bool block(int tuner, short* xi, short* xq, zovizid_api_StreamCbParamsT* p, unsigned n, unsigned reset = 0) {
        zovizid_api_StreamCallback_t fn = nullptr;
        void* ctx = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            fn = tuner == 0 ? callbacks.StreamACbFn : callbacks.StreamBCbFn;
            ctx = context;
            if (fn == nullptr || ctx == nullptr) return false;
            ++blocksInFlight;
        }
        fn(xi, xq, p, n, reset, ctx);
        std::lock_guard<std::mutex> lock(mutex);
        --blocksInFlight;
        streamChanged.notify_all();
        return true;
    }
    // For a thread that plays the stream: waits until a stream runs; false
    // once stop is set (whoever sets it calls wakeStreamWaiters()).
    bool waitForStream(const std::atomic<bool>& stop) {
        std::unique_lock<std::mutex> lock(mutex);
        streamChanged.wait(lock, [&] { return stop.load() || context != nullptr; });
        return !stop.load();
    }
    void wakeStreamWaiters() {
        std::lock_guard<std::mutex> lock(mutex);
        streamChanged.notify_all();
    }
    // Plays the API's event thread.
    void event(zovizid_api_EventT id, zovizid_api_TunerSelectT tuner, zovizid_api_EventParamsT* p) {
        zovizid_api_EventCallback_t fn = nullptr;
        void* ctx = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            fn = callbacks.EventCbFn;
            ctx = context;
        }
        if (fn != nullptr && ctx != nullptr) fn(id, tuner, p, ctx);
    }
};

}  // namespace sarv::test
