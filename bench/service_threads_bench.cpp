// CPU of each thread while one receiver streams through the service and the
// API. Needs a receiver: run it under the emulated libusb, e.g.
//   VS_FAKE_USB=RSP1A:1000AB1234 VS_FAKE_USB_SPEED=1 LD_PRELOAD=<build>/fake-libusb/libusb-1.0.so.0 <build>/bench/service_threads_bench
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "core/platform/usb/LibusbEnumerator.h"
#include "service/ServiceCore.h"
#include "zovizid_api.h"

namespace {

using namespace zovizid;

std::atomic<uint64_t> samples{0};

void onStream(short*, short*, zovizid_api_StreamCbParamsT*, unsigned numSamples, unsigned, void*) {
    samples.fetch_add(numSamples, std::memory_order_relaxed);
}

// Thread id -> {name, CPU ticks}.
std::map<int, std::pair<std::string, long>> threadTicks() {
    std::map<int, std::pair<std::string, long>> out;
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

void BM_StreamThreadsCpu(benchmark::State& state) {
    auto usb = platform::makeLibusbEnumerator();
    service::ServiceConfig config;
    config.usb = usb.get();
    service::ServiceCore core(std::move(config));
    if (!core.start()) {
        state.SkipWithError("service did not start");
        return;
    }
    std::thread serviceThread([&core] { core.run({}); });
    zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
    unsigned count = 0;
    bool ok = zovizid_api_Open() == zovizid_api_Success &&
              zovizid_api_GetDevices(devices, &count, ZOVIZID_API_MAX_DEVICES) == zovizid_api_Success && count > 0 &&
              zovizid_api_SelectDevice(&devices[0]) == zovizid_api_Success;
    zovizid_api_DeviceParamsT* params = nullptr;
    ok = ok && zovizid_api_GetDeviceParams(devices[0].dev, &params) == zovizid_api_Success;
    if (ok) {
        params->devParams->fsFreq.fsHz = static_cast<double>(state.range(0));
        zovizid_api_CallbackFnsT fns{&onStream, nullptr, nullptr};
        ok = zovizid_api_Init(devices[0].dev, &fns, nullptr) == zovizid_api_Success;
    }
    if (!ok) {
        state.SkipWithError("no receiver streams (run under the emulated libusb)");
    } else {
        const long ticksPerSecond = sysconf(_SC_CLK_TCK);
        for (auto _ : state) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the start
            const auto before = threadTicks();
            const uint64_t samplesBefore = samples.load();
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const auto after = threadTicks();
            state.counters["MSps"] = (samples.load() - samplesBefore) / seconds / 1e6;
            std::map<std::string, double> byName;
            for (const auto& [tid, entry] : after) {
                const auto it = before.find(tid);
                const long used = entry.second - (it != before.end() ? it->second.second : 0);
                byName[entry.first + "%"] += 100.0 * used / ticksPerSecond / seconds;
            }
            for (const auto& [name, percent] : byName) state.counters[name] = percent;
        }
        zovizid_api_Uninit(devices[0].dev);
    }
    if (count > 0) zovizid_api_ReleaseDevice(&devices[0]);
    zovizid_api_Close();
    core.requestStop();
    serviceThread.join();
}

BENCHMARK(BM_StreamThreadsCpu)->Arg(10000000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
