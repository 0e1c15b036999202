// The service over its own emulated bus with one board, and the receiver API
// opened on it: for the API tests of the receivers whose emulated board takes
// knobs and a signal (Airspy R2, HF+). Recorder gives the stream and event
// callbacks (static onStream and onEvent) and is their context.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/CaptureSink.h"
#include "service/ServiceCore.h"
#include "client/RunningService.h"
#include "sim/SimUsb.h"
#include "zovizid_api.h"

namespace zovizid::test {

template <typename Board, typename Recorder>
struct BoardApiStack {
    // rfHz: the tuning select() leaves in tuner A.
    template <typename Knobs, typename Signal>
    BoardApiStack(std::string serial, const Knobs& knobs, const Signal& signal, double speed, double rfHz)
        : bus(speed), usb(bus), rfHz_(rfHz) {
        board = std::make_shared<Board>(std::move(serial), knobs);
        board->setSignal(signal);
        bus.plugDevice(board);
        EXPECT_TRUE(core.run(usb, &log));
        EXPECT_EQ(zovizid_api_Open(), zovizid_api_Success);
    }
    ~BoardApiStack() {
        // A selected board is given back before the API closes: a device
        // left selected keeps its client threads, and later tests in this
        // process count threads and live devices.
        if (device.dev) {
            (void)zovizid_api_Uninit(device.dev);
            (void)zovizid_api_ReleaseDevice(&device);
        }
        zovizid_api_Close();
        core.stop();
    }

    std::vector<zovizid_api_DeviceT> list() {
        zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
        unsigned n = 0;
        EXPECT_EQ(zovizid_api_GetDevices(devices, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
        return {devices, devices + n};
    }
    // Selects the only board, with manual gain, the given rate and rfHz.
    void select(double fsHz) {
        const auto devices = list();
        ASSERT_EQ(devices.size(), 1u);
        device = devices[0];
        ASSERT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Success);
        ASSERT_EQ(zovizid_api_GetDeviceParams(device.dev, &params), zovizid_api_Success);
        params->devParams->fsFreq.fsHz = fsHz;
        params->rxChannelA->tunerParams.rfFreq.rfHz = rfHz_;
        params->rxChannelA->ctrlParams.agc.enable = 0;
    }
    zovizid_api_ErrT init() {
        zovizid_api_CallbackFnsT fns{&Recorder::onStream, nullptr, &Recorder::onEvent};
        return zovizid_api_Init(device.dev, &fns, &recorder);
    }
    zovizid_api_ErrT update(uint32_t reasons) { return zovizid_api_Update(device.dev, zovizid_api_Tuner_A, reasons, 0); }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    std::shared_ptr<Board> board;
    vs_test::CaptureSink log;
    test::RunningService core;
    zovizid_api_DeviceT device{};
    zovizid_api_DeviceParamsT* params = nullptr;
    Recorder recorder;

private:
    const double rfHz_;
};

}  // namespace zovizid::test
