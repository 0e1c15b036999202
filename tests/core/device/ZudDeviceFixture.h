// A ZUD driver of any model against the emulated receiver: the rig, a log
// capture, the device built by the factory and the service's stream thread,
// with the look-ups the model tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/device/DeviceFactory.h"
#include "core/device/SimZudHarness.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/platform/Logger.h"
#include "support/CaptureSink.h"

namespace zovizid::device::test {

class ZudDevice {
public:
    ZudDevice(const char* model, uint8_t hwVersion) : rig(model) {
        rig.deps.logger = &logger;
        defaultDeviceParams(rig.params.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
        rx().tunerParams.rfFreq.rfHz = 100e6;
        rx().ctrlParams.agc.enable = 0;
        device = createDevice(hwVersion, rig.deps, nullptr);
    }
    ~ZudDevice() {
        if (device) {
            std::lock_guard<std::recursive_mutex> lock(rig.commandMutex);
            device->close();
        }
        stream.reset();
        device.reset();
    }

    // Device operations run as the service's command thread runs them.
    template <typename F>
    auto command(F&& f) {
        std::lock_guard<std::recursive_mutex> lock(rig.commandMutex);
        return f();
    }
    zovizid_api_RxChannelParamsT& rx() { return rig.params.rxA; }
    zovizid_api_DevParamsT& dev() { return rig.params.dev; }

    // Init, then the stream thread, which acknowledges the updates.
    zovizid_api_ErrT initAndStream() {
        const zovizid_api_ErrT r = command([&] { return device->init(); });
        if (r != zovizid_api_Success) return r;
        stream = std::make_unique<StreamThread>(*device);
        const bool streaming = rig.sinks.waitFor([](const std::vector<Delivery>& log) {
            size_t blocks = 0;
            for (const Delivery& d : log) blocks += !d.isEvent;
            return blocks >= 4;
        });
        return streaming ? zovizid_api_Success : zovizid_api_Fail;
    }
    zovizid_api_ErrT update(uint32_t reason, uint32_t ext1 = 0) {
        return command([&] { return device->update(zovizid_api_Tuner_A, reason, ext1); });
    }
    zovizid_api_ErrT uninit() {
        return command([&] { return device->uninit(); });
    }

    // The next GPIO write (request 0x49) to port fails.
    void failGpioWrite(int port) {
        vs_sim::SimFaults f;
        f.failRequest = 0x49;
        f.failRequestPort = port;
        f.failRequestAt = 1;
        rig.receiver->setFaults(f);
    }

    // Init writes the bridge's GPIO word before anything else.
    void expectBridgeWordFirst(uint16_t value) {
        const auto log = rig.receiver->controlLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0].requestType, 0x40);
        EXPECT_EQ(log[0].request, 0x41);
        EXPECT_EQ(log[0].value, value);
        EXPECT_EQ(log[0].index, 0x00EE);
    }

    size_t logSize() { return rig.receiver->controlLog().size(); }
    std::vector<vs_sim::ControlRecord> logSince(size_t from) {
        auto log = rig.receiver->controlLog();
        return std::vector<vs_sim::ControlRecord>(log.begin() + static_cast<long>(from), log.end());
    }
    int gpio(uint8_t port, uint8_t request = 0x49) { return rig.receiver->gpioByte(request, port); }
    // The gain field of the last tuner gain word (register 0x09 or its
    // synchronous form, tuner register 1); -1 when none was written.
    int lastGainField() {
        int field = -1;
        for (const auto& c : rig.receiver->controlLog()) {
            if (c.request != 0x41 || (c.value & 0x1F) != 0x09) continue;
            const uint32_t word = static_cast<uint32_t>(c.index) << 8 | c.value >> 8;
            if ((word & 0xF) == 1) field = static_cast<int>((word >> 4) & 0x3FF);
        }
        return field;
    }
    // GPIO writes of a part of the log, by request and port.
    static size_t gpioWrites(const std::vector<vs_sim::ControlRecord>& log, uint8_t request, int port = -1) {
        size_t n = 0;
        for (const auto& c : log) n += c.request == request && (port < 0 || (c.value >> 8) == port);
        return n;
    }

    vs_test::CaptureSink sink;
    platform::Logger logger{&sink, "test", 3};
    SimZudRig rig;
    std::unique_ptr<Device> device;
    std::unique_ptr<StreamThread> stream;
};

// A model whose bias-T follows a tuner or device field: on after init, off
// after uninit, on again after the next init, off after close.
inline void expectUninitAndCloseLeaveTheBiasTOff(const char* model, uint8_t hwVersion,
                                                 void (*enableBiasT)(ZudDevice&)) {
    ZudDevice z(model, hwVersion);
    enableBiasT(z);
    ASSERT_EQ(z.initAndStream(), zovizid_api_Success);
    EXPECT_TRUE(z.rig.receiver->biasTOn());
    EXPECT_EQ(z.uninit(), zovizid_api_Success);
    EXPECT_FALSE(z.rig.receiver->biasTOn());
    ASSERT_EQ(z.command([&] { return z.device->init(); }), zovizid_api_Success);
    EXPECT_TRUE(z.rig.receiver->biasTOn());
    z.command([&] {
        z.device->close();
        return 0;
    });
    EXPECT_FALSE(z.rig.receiver->biasTOn());
}

}  // namespace zovizid::device::test
