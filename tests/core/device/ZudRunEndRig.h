// A ZUD driver on the emulated receiver as checkNoBlockOfARunReachesTheSinkAfterItsUninit
// drives it: the sink that can hold a commit, the log the wait for that
// commit is seen in, the stream thread, and the calls that begin and end the
// run as the service's command thread makes them. The run is the receiver's
// stream (init to uninit) or, for an RSPduo in master mode, the slave's
// (initSlave to uninitSlave, while the master streams throughout) or the
// master's beside a slave (init to the uninit that leaves the stream to the
// slave).
#pragma once

#include <memory>
#include <mutex>

#include "core/device/DeviceFactory.h"
#include "core/device/DriverRecorders.h"
#include "core/device/ParamStore.h"
#include "core/device/SimZudHarness.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/platform/Logger.h"
#include "support/CaptureSink.h"

namespace zovizid::device::test {

class ZudRunEndRig {
public:
    enum class Run { kReceiver, kSlave, kMasterBesideSlave };

    struct Setup {
        const char* model = "RSP1A";
        uint8_t hwVersion = 255;
        zovizid_api_RspDuoModeT mode = zovizid_api_RspDuoMode_Unknown;
        zovizid_api_TunerSelectT tuner = zovizid_api_Tuner_A;
        double duoFsHz = 0.0;
        Run run = Run::kReceiver;
    };

    // Device operations as the service's command thread makes them.
    template <typename F>
    auto command(F&& f) {
        std::lock_guard<std::recursive_mutex> lock(zud.commandMutex);
        return f();
    }

    // The run's beginning and end.
    class Calls {
    public:
        explicit Calls(ZudRunEndRig& rig) : rig_(rig) {}
        zovizid_api_ErrT init() {
            return rig_.command([&] {
                if (rig_.slaveRun()) return rig_.driver->initSlave();
                const zovizid_api_ErrT r = rig_.driver->init();
                return r != zovizid_api_Success || rig_.setup_.run == Run::kReceiver ? r : rig_.driver->initSlave();
            });
        }
        zovizid_api_ErrT uninit() {
            return rig_.command([&] { return rig_.slaveRun() ? rig_.driver->uninitSlave() : rig_.driver->uninit(); });
        }

    private:
        ZudRunEndRig& rig_;
    };

    explicit ZudRunEndRig(const Setup& setup)
        : sink(setup.mode == zovizid_api_RspDuoMode_Dual_Tuner), zud(setup.model), setup_(setup) {
        zud.deps.logger = &logger;
        zud.deps.rspDuoMode = setup.mode;
        zud.deps.tuner = setup.tuner;
        zud.deps.rspDuoSampleFreq = setup.duoFsHz;
        defaultDeviceParams(zud.params.blocks(), setup.mode, false, setup.duoFsHz);
        zud.deps.sink = slaveRun() ? &otherSink : &sink;
        if (setup.run != Run::kReceiver) {
            zud.deps.slaveSink = slaveRun() ? &sink : &otherSink;
            zud.deps.slaveParams = slaveParams.blocks();
            defaultDeviceParams(slaveParams.blocks(), setup.mode, true, setup.duoFsHz);
        }
        for (auto* rx : {&zud.params.rxA, &zud.params.rxB, &slaveParams.rxA, &slaveParams.rxB}) {
            rx->tunerParams.rfFreq.rfHz = 100e6;
            rx->ctrlParams.agc.enable = 0;
        }
        driver = createDevice(setup.hwVersion, zud.deps, nullptr);
        device = std::make_unique<Calls>(*this);
    }
    ~ZudRunEndRig() {
        if (driver) {
            command([&] {
                if (driver->isSlaveInitialised()) driver->uninitSlave();
                driver->close();
                return 0;
            });
        }
        stream.reset();
        driver.reset();
    }

    // The stream thread; for the slave's run the master streams first.
    void startStreaming() {
        if (slaveRun()) {
            ASSERT_EQ(command([&] { return driver->init(); }), zovizid_api_Success);
        }
        stream = std::make_unique<StreamThread>(*driver);
        if (slaveRun()) {
            ASSERT_TRUE(otherSink.waitFor(1));
        }
    }
    void stopStreaming() {
        if (stream) stream->join();
    }

    bool slaveRun() const { return setup_.run == Run::kSlave; }

    vs_test::CaptureSink log;
    platform::Logger logger{&log, "test", 1};  // the wait for a delivery is a detail line
    RecordingSink sink;                         // the run's
    RecordingSink otherSink;                    // the other side's, master or slave
    SimZudRig zud;
    ParamStore slaveParams;
    std::unique_ptr<Device> driver;
    std::unique_ptr<StreamThread> stream;
    std::unique_ptr<Calls> device;

private:
    const Setup setup_;
};

}  // namespace zovizid::device::test
