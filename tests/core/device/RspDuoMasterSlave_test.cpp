// An RSPduo in master mode lending its second tuner to a slave client:
// the start order, the events each side hears, each side's tone, the
// slave's first block, the slave's requests to drop its own pending
// updates, and the master's stop waiting for the slave.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "core/device/DeviceFactory.h"
#include "core/device/RunEndCheck.h"
#include "core/device/SimZudHarness.h"
#include "core/device/ZudRunEndRig.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/rspduo/RspDuoDevice.h"
#include "core/platform/Logger.h"
#include "support/CaptureSink.h"

namespace zovizid::device::test {
namespace {

// A sink keeping one side's samples.
class SideSink : public StreamSink {
public:
    bool acquireBuffers(StreamBuffers& b, unsigned) override {
        b = StreamBuffers{};
        b.i = i.data();
        b.q = q.data();
        b.capacityI = b.capacityQ = i.size();
        return true;
    }
    int commitBuffers(StreamBuffers&, const zovizid_api_StreamCbParamsT& p, int reset) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            resets.push_back(reset);
            ++blocks;
            for (uint32_t k = 0; k < p.numSamples && samples.size() < limit; ++k) samples.emplace_back(i[k], q[k]);
        }
        changed.notify_all();
        return 0;
    }
    bool waitForBlocks(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return blocks >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks;
    }
    void capture(size_t n) {
        std::lock_guard<std::mutex> lock(mutex);
        samples.clear();
        limit = n;
        blocks = 0;
    }
    std::vector<std::complex<double>> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples;
    }
    // The reset flag of every block committed, in order.
    std::vector<int> resetFlags() {
        std::lock_guard<std::mutex> lock(mutex);
        return resets;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    size_t blocks = 0, limit = 0;
    std::vector<std::complex<double>> samples;
    std::vector<int> resets;
    std::vector<int16_t> i = std::vector<int16_t>(16128), q = std::vector<int16_t>(16128);
};

double toneLevel(const std::vector<std::complex<double>>& y, double hz, double rateHz) {
    std::complex<double> acc = 0;
    const double w = -2 * std::numbers::pi * hz / rateHz;
    for (size_t n = 0; n < y.size(); ++n) acc += y[n] * std::polar(1.0, w * double(n));
    return std::abs(acc) / static_cast<double>(y.size());
}

struct MasterSlave {
    explicit MasterSlave(double fsHz = 8e6) : rig("RSPduo") {
        rig.deps.logger = &logger;
        rig.deps.sink = &master;
        rig.deps.rspDuoMode = zovizid_api_RspDuoMode_Master;
        rig.deps.tuner = zovizid_api_Tuner_A;
        rig.deps.rspDuoSampleFreq = fsHz;
        rig.deps.slaveParams = slaveParams.blocks();
        rig.deps.slaveSink = &slave;
        defaultDeviceParams(rig.params.blocks(), zovizid_api_RspDuoMode_Master, false, fsHz);
        defaultDeviceParams(slaveParams.blocks(), zovizid_api_RspDuoMode_Master, true, fsHz);
        for (auto* rx : {&rig.params.rxA, &slaveParams.rxB}) {
            rx->tunerParams.rfFreq.rfHz = 100e6;
            rx->tunerParams.bwType = 1536;
            rx->ctrlParams.agc.enable = 0;
            rx->ctrlParams.dcOffset.DCenable = 0;
            rx->ctrlParams.dcOffset.IQenable = 0;
        }
        slaveParams.rxB.tunerParams.gain.gRdB = 35;
        vs_sim::SimSignal s;
        s.noiseDbfs = -80;
        s.duoIfHz = 2000e3;  // what the tuners are set to at 8 MHz
        s.toneOffsetHz = 100e3;
        s.toneBOffsetHz = -250e3;
        rig.receiver->setSignal(s);
        device = createDevice(3, rig.deps, nullptr);
    }
    ~MasterSlave() {
        if (device) {
            std::lock_guard<std::recursive_mutex> lock(rig.commandMutex);
            if (device->isSlaveInitialised()) device->uninitSlave();
            device->close();
        }
        stream.reset();
        device.reset();
    }
    template <typename F>
    auto command(F&& f) {
        std::lock_guard<std::recursive_mutex> lock(rig.commandMutex);
        return f();
    }
    zovizid_api_ErrT startMaster() {
        const zovizid_api_ErrT r = command([&] { return device->init(); });
        if (r != zovizid_api_Success) return r;
        if (!stream) stream = std::make_unique<StreamThread>(*device);
        return master.waitForBlocks(4) ? zovizid_api_Success : zovizid_api_Fail;
    }
    // The mode-change events so far: (kind, tuner).
    std::vector<std::pair<int, int>> modeEvents() {
        std::vector<std::pair<int, int>> out;
        for (const Delivery& d : rig.sinks.snapshot()) {
            if (d.isEvent && d.eventId == zovizid_api_RspDuoModeChange)
                out.emplace_back(static_cast<int>(d.eventParams.rspDuoModeParams.modeChangeType), d.tuner);
        }
        return out;
    }
    size_t logSize() { return rig.receiver->controlLog().size(); }
    std::vector<vs_sim::ControlRecord> logSince(size_t from) {
        auto log = rig.receiver->controlLog();
        return std::vector<vs_sim::ControlRecord>(log.begin() + static_cast<long>(from), log.end());
    }

    vs_test::CaptureSink logs;
    platform::Logger logger{&logs, "test", 3};
    SimZudRig rig;
    ParamStore slaveParams;
    SideSink master, slave;
    std::unique_ptr<Device> device;
    std::unique_ptr<StreamThread> stream;
};

// The tuner words of a log part, in order.
std::vector<uint32_t> tunerWords(const std::vector<vs_sim::ControlRecord>& log) {
    std::vector<uint32_t> out;
    for (const auto& c : log)
        if (c.request == 0x41 && (c.value & 0x1F) == 0x09) out.push_back(static_cast<uint32_t>(c.index) << 8 | c.value >> 8);
    return out;
}

bool containsShutDown(const std::vector<uint32_t>& words) {
    const std::vector<uint32_t> seven = {0x73000, 0x14001, 0x201982, 0x3, 0x4, 0x289C05, 0x200016};
    return std::search(words.begin(), words.end(), seven.begin(), seven.end()) != words.end();
}

TEST(RspDuoMasterSlave, ASlaveBeforeTheMasterWaitsForItsStart) {
    MasterSlave ms;
    EXPECT_EQ(ms.command([&] { return ms.device->initSlave(); }), zovizid_api_StartPending);
    EXPECT_NE(ms.logs.all().find("Tuner2: master channel not initialised - start pending master signal"),
              std::string::npos);
    EXPECT_FALSE(ms.device->isSlaveInitialised());
    ASSERT_EQ(ms.startMaster(), zovizid_api_Success) << ms.logs.all();
    const auto events = ms.modeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), std::make_pair(static_cast<int>(zovizid_api_MasterInitialised), 2));
    EXPECT_EQ(ms.command([&] { return ms.device->initSlave(); }), zovizid_api_Success) << ms.logs.all();
    EXPECT_TRUE(ms.device->isSlaveInitialised());
}

TEST(RspDuoMasterSlave, EachSideReceivesItsOwnTunersTone) {
    MasterSlave ms;
    ASSERT_EQ(ms.startMaster(), zovizid_api_Success) << ms.logs.all();
    // Before the slave starts its sink is never asked.
    EXPECT_EQ(ms.slave.count(), 0u);
    ms.command([&] { ms.device->slaveAttached(); });
    ASSERT_EQ(ms.command([&] { return ms.device->initSlave(); }), zovizid_api_Success) << ms.logs.all();
    EXPECT_EQ(ms.rig.receiver->tunerGainReductionDb(2), 35);
    ms.master.capture(4096);
    ms.slave.capture(4096);
    ASSERT_TRUE(ms.slave.waitForBlocks(16));
    ASSERT_TRUE(ms.master.waitForBlocks(16));
    const double rate = 2e6;  // 8 MHz mixed down and quartered
    const auto a = ms.master.taken();
    const auto b = ms.slave.taken();
    ASSERT_GE(a.size(), 2048u);
    ASSERT_GE(b.size(), 2048u);
    EXPECT_GT(toneLevel(a, 100e3, rate), 30 * toneLevel(a, -250e3, rate));
    EXPECT_GT(toneLevel(b, -250e3, rate), 30 * toneLevel(b, 100e3, rate));
    // A slave gain update reaches tuner B only.
    ms.slaveParams.rxB.tunerParams.gain.gRdB = 45;
    EXPECT_EQ(ms.command([&] { return ms.device->updateSlave(2, 0x8000, 0); }), zovizid_api_Success)
        << ms.logs.all();
    EXPECT_EQ(ms.rig.receiver->tunerGainReductionDb(2), 45);
    EXPECT_NE(ms.rig.receiver->tunerGainReductionDb(1), 45);
    // The master's own kinds: attached (1) and slave initialised (3), with the master's tuner.
    const auto events = ms.modeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(1, 1)), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(3, 1)), events.end());
    ms.command([&] { ms.device->slaveDetached(1); });
    const auto after = ms.modeEvents();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[after.size() - 2], std::make_pair(2, 1));
    EXPECT_EQ(after.back(), std::make_pair(6, 1));
}

TEST(RspDuoMasterSlave, TheMastersStopWaitsForTheSlave) {
    for (bool masterGone : {false, true}) {
        SCOPED_TRACE(masterGone ? "master stopped beating" : "master uninit");
        MasterSlave ms;
        ms.rig.params.rxA.rspDuoTunerParams.biasTEnable = 0;
        ms.slaveParams.rxB.rspDuoTunerParams.biasTEnable = 1;
        ASSERT_EQ(ms.startMaster(), zovizid_api_Success) << ms.logs.all();
        ASSERT_EQ(ms.command([&] { return ms.device->initSlave(); }), zovizid_api_Success) << ms.logs.all();
        EXPECT_TRUE(ms.rig.receiver->biasTOn());
        const size_t from = ms.logSize();
        if (masterGone) {
            ms.command([&] { ms.device->closeSlave(); });
            const auto events = ms.modeEvents();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), std::make_pair(5, 2));
        } else {
            EXPECT_EQ(ms.command([&] { return ms.device->uninit(); }), zovizid_api_StopPending);
        }
        // Nothing stopped: the slave still receives.
        EXPECT_FALSE(containsShutDown(tunerWords(ms.logSince(from))));
        EXPECT_TRUE(ms.rig.receiver->receiving());
        const size_t seen = ms.slave.count();
        EXPECT_TRUE(ms.slave.waitForBlocks(seen + 4));
        // The slave leaves: its tuner parked, then the master's stop completed.
        ASSERT_EQ(ms.command([&] { return ms.device->uninitSlave(); }), zovizid_api_Success);
        const auto log = ms.logSince(from);
        const auto words = tunerWords(log);
        EXPECT_EQ(std::count(words.begin(), words.end(), 0x73000u), 2);  // both tuners' shut-down
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& c) { return c.request == 0x45; }));
        EXPECT_FALSE(ms.rig.receiver->receiving());
        EXPECT_FALSE(ms.rig.receiver->biasTOn());
        EXPECT_FALSE(ms.device->isSlaveInitialised());
        const auto events = ms.modeEvents();
        EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(4, 1)), events.end());
    }
}

TEST(RspDuoMasterSlave, SlaveStartIsBoundedWithoutAcknowledgements) {
    MasterSlave ms;
    ASSERT_EQ(ms.startMaster(), zovizid_api_Success) << ms.logs.all();
    vs_sim::SimFaults f;
    f.noEcho = true;
    ms.rig.receiver->setFaults(f);
    // The master's gain update stays unacknowledged; the slave's start gives it up.
    ms.rig.params.rxA.tunerParams.gain.gRdB = 44;
    ASSERT_EQ(ms.command([&] { return ms.device->update(zovizid_api_Tuner_A, 0x8000, 0); }), zovizid_api_Success);
    EXPECT_EQ(ms.command([&] { return ms.device->initSlave(); }), zovizid_api_Success) << ms.logs.all();
    EXPECT_TRUE(ms.device->isSlaveInitialised());
}

TEST(RspDuoMasterSlave, TheSlavesAgcSetsTheSlavesTunerOnly) {
    MasterSlave ms;
    // The slave's tone sits 25 dB above its set point: its AGC must take gain out of tuner B.
    ms.slaveParams.rxB.ctrlParams.agc.enable = 1;
    ms.slaveParams.rxB.ctrlParams.agc.setPoint_dBfs = -40;
    ASSERT_EQ(ms.startMaster(), zovizid_api_Success) << ms.logs.all();
    ASSERT_EQ(ms.command([&] { return ms.device->initSlave(); }), zovizid_api_Success) << ms.logs.all();
    const int masterGr = ms.rig.receiver->tunerGainReductionDb(1);
    bool moved = false;
    for (int block = 0; block < 400 && !moved; ++block) {
        ASSERT_TRUE(ms.slave.waitForBlocks(ms.slave.count() + 1));
        moved = ms.rig.receiver->tunerGainReductionDb(2) > 35;
    }
    EXPECT_TRUE(moved) << ms.logs.all();
    EXPECT_EQ(ms.rig.receiver->tunerGainReductionDb(1), masterGr);
    // Its gain changes are the slave's: they carry tuner B (a block's events
    // go out after its samples).
    ASSERT_TRUE(ms.slave.waitForBlocks(ms.slave.count() + 2));
    bool slaveGainEvent = false;
    for (const Delivery& d : ms.rig.sinks.snapshot()) {
        if (d.isEvent && d.eventId == zovizid_api_GainChange && d.tuner == 2 && d.eventParams.gainParams.gRdB > 35)
            slaveGainEvent = true;
    }
    EXPECT_TRUE(slaveGainEvent);
}

// Faults found: while a slave's update waited for the master's RF update
// (the slave's channel in the protocol, the device lock let go), the
// master's AGC took its next step and programmed its gain into the slave's tuner.
TEST(RspDuoMasterSlave, TheMastersAgcLeavesAWaitingSlaveUpdateAlone) {
    MasterSlave ms;
    ms.rig.params.rxA.ctrlParams.agc.enable = 1;
    ms.rig.params.rxA.ctrlParams.agc.setPoint_dBfs = -60;
    ms.rig.params.rxA.tunerParams.gain.gRdB = 20;
    ASSERT_EQ(ms.startMaster(), zovizid_api_Success) << ms.logs.all();
    ASSERT_EQ(ms.command([&] { return ms.device->initSlave(); }), zovizid_api_Success) << ms.logs.all();
    vs_sim::SimFaults f;
    f.echoDelayPackets = 1500;  // every update stays in flight a while
    ms.rig.receiver->setFaults(f);
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        // The master's RF update goes out while its AGC's last gain change is
        // in flight; the slave's RF update waits for it.
        ms.rig.params.rxA.tunerParams.rfFreq.rfHz = 100e6 + k * 10e3;
        ASSERT_EQ(ms.command([&] { return ms.device->update(zovizid_api_Tuner_A, 0x20000, 0); }), zovizid_api_Success);
        ms.slaveParams.rxB.tunerParams.rfFreq.rfHz = 100e6 + k * 20e3;
        EXPECT_EQ(ms.command([&] { return ms.device->updateSlave(2, 0x20000, 0); }), zovizid_api_Success);
        EXPECT_EQ(ms.rig.receiver->tunerGainReductionDb(2), 35);
    }
    // The master's AGC went on, with tuner A.
    EXPECT_GT(ms.rig.receiver->tunerGainReductionDb(1), 20);
}

// Each side's run ends with its call: no block of the slave's run reaches the
// slave's sink after uninitSlave, and none of the master's reaches the
// master's after the uninit that leaves the stream to the slave.
TEST(RspDuoMasterSlave, NoBlockOfASidesRunReachesItsSinkAfterItsUninit) {
    struct Case {
        const char* name;
        ZudRunEndRig::Run run;
        zovizid_api_ErrT ended;
    };
    const Case cases[] = {
        {"the slave's", ZudRunEndRig::Run::kSlave, zovizid_api_Success},
        {"the master's beside a slave", ZudRunEndRig::Run::kMasterBesideSlave, zovizid_api_StopPending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZudRunEndRig rig(
            ZudRunEndRig::Setup{"RSPduo", 3, zovizid_api_RspDuoMode_Master, zovizid_api_Tuner_A, 8e6, c.run});
        checkNoBlockOfARunReachesTheSinkAfterItsUninit(rig, c.ended);
    }
}

// The slave's stream begins with its first block: nothing came before it to
// reset (the master's first block after its start is a reset).
TEST(RspDuoMasterSlave, TheSlavesFirstBlockCarriesNoResetFlag) {
    MasterSlave ms;
    ASSERT_EQ(ms.startMaster(), zovizid_api_Success) << ms.logs.all();
    ASSERT_EQ(ms.command([&] { return ms.device->initSlave(); }), zovizid_api_Success) << ms.logs.all();
    ASSERT_TRUE(ms.slave.waitForBlocks(4));
    const auto slave = ms.slave.resetFlags(), master = ms.master.resetFlags();
    ASSERT_FALSE(slave.empty());
    EXPECT_EQ(slave.front(), 0);
    ASSERT_FALSE(master.empty());
    EXPECT_EQ(master.front(), 1);
}

// The slave's "reset update flags" request (extension bit 0x40) with its
// record's two reset bytes drops its own tuner's pending gain or RF update,
// never the master's, and clears the bytes; the master's own tuner has no
// such request.
TEST(RspDuoMasterSlave, TheSlavesResetRequestDropsItsOwnPendingUpdates) {
    const struct {
        const char* what;
        bool masterPending;   // the pending update is the master's (else the slave's)
        uint32_t pendingReason;  // what was sent and not acknowledged: gain 0x8000 or RF 0x20000
        bool resetGain, resetRf;
        bool dropped;
    } cases[] = {
        {"slave's gain, gain asked", false, 0x8000, true, false, true},
        {"slave's RF, RF asked", false, 0x20000, false, true, true},
        {"slave's gain, RF asked", false, 0x8000, false, true, false},
        {"master's gain, gain asked", true, 0x8000, true, false, false},
        {"master's RF, RF asked", true, 0x20000, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MasterSlave ms;
        ASSERT_EQ(ms.startMaster(), zovizid_api_Success) << ms.logs.all();
        ASSERT_EQ(ms.command([&] { return ms.device->initSlave(); }), zovizid_api_Success) << ms.logs.all();
        vs_sim::SimFaults f;
        f.noEcho = true;  // nothing sent from here on is acknowledged
        ms.rig.receiver->setFaults(f);
        auto* duo = static_cast<RspDuoDevice*>(ms.device.get());
        auto pending = [&] {
            return duo->withProtocol([&](const rspduo::Protocol& p) {
                return c.pendingReason == 0x8000 ? p.gainPending : p.rfPending;
            });
        };
        if (c.masterPending) {
            ms.rig.params.rxA.tunerParams.gain.gRdB = 44;
            ms.rig.params.rxA.tunerParams.rfFreq.rfHz = 100.5e6;
            ASSERT_EQ(ms.command([&] { return ms.device->update(zovizid_api_Tuner_A, c.pendingReason, 0); }),
                      zovizid_api_Success);
        } else {
            ms.slaveParams.rxB.tunerParams.gain.gRdB = 44;
            ms.slaveParams.rxB.tunerParams.rfFreq.rfHz = 100.5e6;
            ASSERT_EQ(ms.command([&] { return ms.device->updateSlave(2, c.pendingReason, 0); }), zovizid_api_Success);
        }
        ASSERT_TRUE(pending());
        auto& flags = ms.slaveParams.rxB.rspDuoTunerParams.resetSlaveFlags;
        flags.resetGainUpdate = c.resetGain ? 1 : 0;
        flags.resetRfUpdate = c.resetRf ? 1 : 0;
        EXPECT_EQ(ms.command([&] { return ms.device->updateSlave(2, 0, 0x40); }), zovizid_api_Success)
            << ms.logs.all();
        EXPECT_EQ(pending(), !c.dropped);
        EXPECT_EQ(flags.resetGainUpdate, 0);
        EXPECT_EQ(flags.resetRfUpdate, 0);
    }
    // The master's tuner is not a slave's.
    MasterSlave ms;
    ASSERT_EQ(ms.startMaster(), zovizid_api_Success) << ms.logs.all();
    EXPECT_EQ(ms.command([&] { return ms.device->update(zovizid_api_Tuner_A, 0, 0x40); }), zovizid_api_InvalidMode);
}

TEST(RspDuoMasterSlave, SlaveOperationsOnAStoppedDevice) {
    MasterSlave ms;
    EXPECT_EQ(ms.command([&] { return ms.device->updateSlave(2, 0x8000, 0); }), zovizid_api_NotInitialised);
    EXPECT_NE(ms.logs.all().find("Wrong state: Uninitialised"), std::string::npos);
    EXPECT_EQ(ms.command([&] { return ms.device->uninit(); }), zovizid_api_NotInitialised);
}

}  // namespace
}  // namespace zovizid::device::test
