// RTL-SDR dongles through the receiver API: the service over its own
// emulated bus, the client opened on it, and what the callbacks received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/device/rtlsdr/RtlSdrStatus.h"
#include "support/CaptureSink.h"
#include "service/ServiceCore.h"
#include "client/RunningService.h"
#include "sim/RtlDongle.h"
#include "sim/SimUsb.h"
#include "zovizid_api.h"

namespace vs_rtl_api {

using namespace zovizid;

struct Delivered {
    zovizid_api_StreamCbParamsT params;
    unsigned reset;
    std::vector<int16_t> i, q;
};

// What the callbacks received.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Delivered> blocks;  // the first kKeep in full, then only their parameters
    std::vector<double> gainEvents;
    int removed = 0;
    static constexpr size_t kKeep = 16;

    static void onStream(short* i, short* q, zovizid_api_StreamCbParamsT* p, unsigned n, unsigned reset,
                         void* ctx) {
        auto* self = static_cast<Recorder*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex);
        Delivered d{*p, reset, {}, {}};
        if (self->blocks.size() < kKeep) d.i.assign(i, i + n), d.q.assign(q, q + n);
        self->blocks.push_back(std::move(d));
        self->cv.notify_all();
    }
    static void onEvent(zovizid_api_EventT id, zovizid_api_TunerSelectT, zovizid_api_EventParamsT* p,
                        void* ctx) {
        auto* self = static_cast<Recorder*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (id == zovizid_api_GainChange) self->gainEvents.push_back(p->gainParams.currGain);
        if (id == zovizid_api_DeviceRemoved) ++self->removed;
        self->cv.notify_all();
    }
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), done);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks.size();
    }
};

// The service over its own emulated bus, and the API opened on it.
struct ApiStack {
    ApiStack() : bus(1.0), usb(bus) {}
    ~ApiStack() {
        // As an application ends: the device's threads (its callbacks into
        // the recorder) end with its release, before the API is closed.
        if (device.dev != nullptr) {
            (void)zovizid_api_Uninit(device.dev);
            (void)zovizid_api_ReleaseDevice(&device);
        }
        zovizid_api_Close();
        if (core) {
            core.stop();
        }
    }

    std::shared_ptr<vs_sim::RtlDongle> plug(const char* row, const std::string& serial, uint8_t port = 1) {
        auto dongle = std::make_shared<vs_sim::RtlDongle>(*vs_sim::findDongleRow(row), serial);
        dongle->setSignal({vs_sim::DongleSignal::Counter});
        bus.plugDevice(dongle, 1, port);
        return dongle;
    }

    void start() {
        ASSERT_TRUE(core.run(usb, &log));
        ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    }

    std::vector<zovizid_api_DeviceT> list() {
        zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
        unsigned n = 0;
        EXPECT_EQ(zovizid_api_GetDevices(devices, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
        return {devices, devices + n};
    }

    // Selects the only dongle, sets manual gain and the given rate and RF.
    zovizid_api_RxChannelParamsT* select(double fsHz = 2.4e6, double rfHz = 100e6) {
        const auto devices = list();
        EXPECT_EQ(devices.size(), 1u);
        if (devices.empty()) return nullptr;
        device = devices[0];
        EXPECT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Success);
        EXPECT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
        params->devParams->fsFreq.fsHz = fsHz;
        params->rxChannelA->tunerParams.rfFreq.rfHz = rfHz;
        params->rxChannelA->ctrlParams.agc.enable = 0;
        return params->rxChannelA;
    }

    void init() {
        zovizid_api_CallbackFnsT fns{&Recorder::onStream, nullptr, &Recorder::onEvent};
        ASSERT_EQ(zovizid_api_Init(device.dev, &fns, &recorder), zovizid_api_Success);
    }

    zovizid_api_ErrT update(uint32_t reasons) {
        return zovizid_api_Update(device.dev, zovizid_api_Tuner_A, reasons, 0);
    }

    // The dongle's own status and direct-sampling option, through the service.
    device::RtlSdrStatus status() const { return core.statusOf(device, &device::rtlSdrStatusOf); }
    void setDirectSampling(int mode) {
        device::ModelOptions options;
        options.rtlDirectSampling = mode;
        ASSERT_TRUE(core.applyOptions(device, options));
    }

    void waitBlocks(size_t more) {
        const size_t target = recorder.count() + more;
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.blocks.size() >= target; }));
    }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    vs_test::CaptureSink log;
    test::RunningService core;
    zovizid_api_DeviceT device{};
    zovizid_api_DeviceParamsT* params = nullptr;
    Recorder recorder;
};

}  // namespace vs_rtl_api
