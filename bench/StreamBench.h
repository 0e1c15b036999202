// What the streaming benchmarks share: the service on its own thread with
// the first receiver streaming through the API, and the CPU each thread of
// the process used.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "service/ServiceCore.h"
#include "zovizid_api.h"

namespace stream_bench {

// Thread id -> {name, CPU ticks}.
using ThreadTicks = std::map<int, std::pair<std::string, long>>;

inline ThreadTicks threadTicks() {
    ThreadTicks out;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int k = 3; k <= 15 && rest >> field; ++k) {
            if (k == 14) utime = std::stol(field);
            if (k == 15) stime = std::stol(field);
        }
        out[std::stoi(entry->d_name)] = {text.substr(open + 1, close - open - 1), utime + stime};
    }
    closedir(dir);
    return out;
}

// One counter per thread name: percent of a core over `seconds`.
inline void addCpuCounters(benchmark::State& state, const ThreadTicks& before, const ThreadTicks& after,
                           double seconds) {
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<std::string, double> byName;
    for (const auto& [tid, entry] : after) {
        const auto it = before.find(tid);
        const long used = entry.second - (it != before.end() ? it->second.second : 0);
        byName["cpu% " + entry.first] += 100.0 * static_cast<double>(used) / ticksPerSecond / seconds;
    }
    for (const auto& [name, percent] : byName) state.counters[name] = percent;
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
