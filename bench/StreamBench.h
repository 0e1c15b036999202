// What the streaming benchmarks share: the service on its own thread with
// the first receiver streaming through the API, and the CPU each thread of
// the process used.
#pragma once

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "ThreadCpu.h"
#include "service/ServiceCore.h"
#include "zovizid_api.h"

namespace stream_bench {

using ThreadTicks = bench_cpu::ThreadCpu;

inline ThreadTicks threadTicks() { return bench_cpu::threadCpu(); }

// One counter per thread name: percent of a core over `seconds`.
inline void addCpuCounters(benchmark::State& state, const ThreadTicks& before, const ThreadTicks& after,
                           double seconds) {
    for (const auto& [name, used] : bench_cpu::usedByName(before, after))
        state.counters["cpu% " + name] = 100.0 * used / seconds;
}

// The service over `usb` on a thread named "service", and the first
// receiver it lists selected and streaming at fsHz into the callbacks.
class StreamingService {
public:
    explicit StreamingService(zovizid::platform::UsbEnumerator* usb) : core_([usb] {
        zovizid::service::ServiceConfig config;
        config.usb = usb;
        return config;
    }()) {}

    ~StreamingService() {
        if (streaming_) zovizid_api_Uninit(devices_[0].dev);
        if (selected_) zovizid_api_ReleaseDevice(&devices_[0]);
        if (open_) zovizid_api_Close();
        if (serviceThread_.joinable()) {
            core_.requestStop();
            serviceThread_.join();
        }
    }

    // Empty on success, else what failed. `adjust`, when given, changes the
    // parameters further before the stream starts.
    std::string start(double fsHz, const zovizid_api_CallbackFnsT& fns, void* context,
                      const std::function<void(zovizid_api_DeviceParamsT*)>& adjust = {}) {
        if (!core_.start()) return "service did not start";
        serviceThread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "service");
            core_.run({});
        });
        open_ = zovizid_api_Open() == zovizid_api_Success;
        if (!open_) return "zovizid_api_Open failed";
        unsigned count = 0;
        if (zovizid_api_GetDevices(devices_, &count, ZOVIZID_API_MAX_DEVICES) != zovizid_api_Success || count == 0) {
            return "no receiver listed";
        }
        selected_ = zovizid_api_SelectDevice(&devices_[0]) == zovizid_api_Success;
        zovizid_api_DeviceParamsT* params = nullptr;
        if (!selected_ || zovizid_api_GetDeviceParams(devices_[0].dev, &params) != zovizid_api_Success) {
            return "the receiver could not be selected";
        }
        params->devParams->fsFreq.fsHz = fsHz;
        if (adjust) adjust(params);
        zovizid_api_CallbackFnsT callbacks = fns;
        streaming_ = zovizid_api_Init(devices_[0].dev, &callbacks, context) == zovizid_api_Success;
        return streaming_ ? std::string() : "the receiver did not stream";
    }

private:
    zovizid::service::ServiceCore core_;
    std::thread serviceThread_;
    zovizid_api_DeviceT devices_[ZOVIZID_API_MAX_DEVICES];
    bool open_ = false;
    bool selected_ = false;
    bool streaming_ = false;
};

}  // namespace stream_bench
