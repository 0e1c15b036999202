// An RSPduo shared by two clients of the receiver service: the master
// through the API calls, the slave through the service's slave channel with
// a device object of its own (the API keeps one selection per process), both
// beating. The listing's slave row the second client selects, the start
// order, the events each side hears, each side's tone, who may stop when,
// and the watchdog letting either side go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/ApiSwapMode.h"
#include "client/ClientState.h"
#include "client/DeviceObject.h"
#include "client/LogForwarding.h"
#include "client/ServiceConnection.h"
#include "core/ipc/ComShMem.h"
#include "service/ServiceCore.h"
#include "client/RunningService.h"
#include "sim/SimUsb.h"
#include "zovizid_api.h"

namespace {

using namespace zovizid;

constexpr double kFsHz = 8e6;
constexpr double kOutputHz = 2e6;  // 8 MHz mixed down and quartered
constexpr double kToneAHz = 100e3;
constexpr double kToneBHz = -250e3;
constexpr uint32_t kGainReason = 0x8000;

// What one client sees: its stream's samples and its mode-change events.
class Side {
public:
    static void onStream(short* i, short* q, zovizid_api_StreamCbParamsT* p, unsigned n, unsigned, void* c) {
        auto* self = static_cast<Side*>(c);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            ++self->blocks_;
            if (p->grChanged != 0) ++self->gainChanges_;
            for (unsigned k = 0; k < n && self->samples_.size() < self->limit_; ++k) self->samples_.emplace_back(i[k], q[k]);
        }
        self->changed_.notify_all();
    }
    static void onEvent(zovizid_api_EventT id, zovizid_api_TunerSelectT tuner, zovizid_api_EventParamsT* p, void* c) {
        auto* self = static_cast<Side*>(c);
        if (id != zovizid_api_RspDuoModeChange) return;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->modes_.emplace_back(static_cast<int>(p->rspDuoModeParams.modeChangeType), static_cast<int>(tuner));
        }
        self->changed_.notify_all();
    }
    zovizid_api_CallbackFnsT fns() { return {&Side::onStream, nullptr, &Side::onEvent}; }

    size_t blocks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }
    bool waitForBlocks(size_t n) {
        return waitUntil([&] { return blocks_ >= n; });
    }
    size_t gainChanges() {
        std::lock_guard<std::mutex> lock(mutex_);
        return gainChanges_;
    }
    // Waits for a block that marks a gain change after the first `seen`.
    bool waitForGainChange(size_t seen) {
        return waitUntil([&] { return gainChanges_ > seen; });
    }
    // Waits for a mode-change event of this kind for this tuner.
    bool waitForMode(int kind, int tuner) {
        return waitUntil([&] { return std::find(modes_.begin(), modes_.end(), std::make_pair(kind, tuner)) != modes_.end(); });
    }
    bool heard(int kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(modes_.begin(), modes_.end(), [kind](const auto& m) { return m.first == kind; });
    }
    std::vector<std::pair<int, int>> modes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return modes_;
    }
    // The next n samples.
    std::vector<std::complex<double>> capture(size_t n) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.clear();
            limit_ = n;
        }
        waitUntil([&] { return samples_.size() >= n; });
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }

private:
    template <typename F>
    bool waitUntil(F done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), done);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    size_t blocks_ = 0, gainChanges_ = 0, limit_ = 0;
    std::vector<std::complex<double>> samples_;
    std::vector<std::pair<int, int>> modes_;
};

double toneLevel(const std::vector<std::complex<double>>& y, double hz) {
    std::complex<double> acc = 0;
    const double w = -2 * std::numbers::pi * hz / kOutputHz;
    for (size_t n = 0; n < y.size(); ++n) acc += y[n] * std::polar(1.0, w * double(n));
    return y.empty() ? 0.0 : std::abs(acc) / static_cast<double>(y.size());
}

// Whether the samples carry `want` and not `other`.
bool carriesOnly(const std::vector<std::complex<double>>& y, double want, double other) {
    return y.size() >= 2048 && toneLevel(y, want) > 30 * toneLevel(y, other);
}

void receiveOnly(zovizid_api_RxChannelParamsT& rx, int gRdB) {
    rx.tunerParams.rfFreq.rfHz = 100e6;
    rx.tunerParams.bwType = 1536;
    rx.tunerParams.gain.gRdB = gRdB;
    rx.ctrlParams.agc.enable = 0;
    rx.ctrlParams.dcOffset.DCenable = 0;
    rx.ctrlParams.dcOffset.IQenable = 0;
}

// The second client: selected through the service's global channel, then
// served by a device object of the client half on the slave's channels.
class SlaveClient {
public:
    ~SlaveClient() { drop(); }

    // The listed record made tuner 2's slave, as the master's tests use it.
    int select(const zovizid_api_DeviceT& listed, Side& side) {
        zovizid_api_DeviceT record = listed;
        record.tuner = zovizid_api_Tuner_B;
        record.rspDuoMode = zovizid_api_RspDuoMode_Slave;
        return selectAsListed(record, side);
    }
    // A record as the listing gives it (a slave row), selected unchanged.
    int selectAsListed(const zovizid_api_DeviceT& record, Side& side) {
        record_ = record;
        char base[32] = {};
        const int result = globalCommand(ipc::kComSelect, base);
        if (result != 0) return result;
        callbacks_ = side.fns();
        object_ = new client::DeviceObject(record_.hwVer, base, record_.tuner, record_.rspDuoMode,
                                           client::connection().debugLevel.load(), callbacks_, &side);
        context_ = &side;
        return object_->CreateSharedResources(false);
    }
    zovizid_api_RxChannelParamsT& rx() {
        zovizid_api_DeviceParamsT* p = object_->getDeviceParams();
        return record_.tuner == zovizid_api_Tuner_A ? *p->rxChannelA : *p->rxChannelB;
    }
    bool hasDeviceBlock() { return object_->getDeviceParams()->devParams != nullptr; }
    int init() { return locked([&] { return object_->Init(&callbacks_, context_); }); }
    int uninit() { return locked([&] { return object_->Uninit(); }); }
    int update(uint32_t reason) { return locked([&] { return object_->Update(record_.tuner, reason, 0); }); }
    // The client's process ends without a word: no more beats, no release.
    void vanish() { drop(); }
    int release() {
        drop();
        return globalCommand(ipc::kComRelease, nullptr);
    }

private:
    template <typename F>
    int locked(F f) {
        if (object_->mutexLock("test") != 0) return zovizid_api_Fail;
        const int r = f();
        object_->mutexUnlock("test");
        return r;
    }
    int globalCommand(uint32_t command, char* base) {
        if (client::LockDeviceApi() != 0) return -1;
        client::ClearStaleResponse();
        ipc::ComShMem& com = *client::connection().region;
        com.command = command;
        std::memcpy(&com.select.device, &record_, sizeof record_);
        com.select.device.dev = nullptr;
        com.select.noHeartbeat = 0;
        int result = client::SendCommandAndWaitForResponse() != 0 ? -1 : static_cast<int>(com.result);
        if (result == 0 && base != nullptr) std::memcpy(base, com.select.channelBase, 31);
        client::UnlockDeviceApi();
        return result;
    }
    void drop() {
        if (object_ == nullptr) return;
        object_->destroy();
        delete object_;
        object_ = nullptr;
    }

    zovizid_api_DeviceT record_{};
    zovizid_api_CallbackFnsT callbacks_{};
    void* context_ = nullptr;
    client::DeviceObject* object_ = nullptr;
};

// The client's log lines, kept while the watch is installed; a test waits
// for the line a call writes when it reaches a step. The device threads log
// too: the watch must outlive them.
class LogWatch final : public platform::LogSink {
public:
    LogWatch() { client::installLogSink(this); }
    ~LogWatch() override { client::installLogSink(nullptr); }
    void write(int, const std::string& line) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        }
        changed_.notify_all();
    }
    bool waitFor(const std::string& text) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seenLocked(text); });
    }
    bool seen(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return seenLocked(text);
    }

private:
    bool seenLocked(const std::string& text) const {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The tuner words written to the bridge since `from`.
std::vector<uint32_t> tunerWordsSince(const vs_sim::ZudReceiver& rx, size_t from) {
    std::vector<uint32_t> out;
    const auto log = rx.controlLog();
    for (size_t k = from; k < log.size(); ++k) {
        const auto& c = log[k];
        if (c.request == 0x41 && (c.value & 0x1F) == 0x09) out.push_back(static_cast<uint32_t>(c.index) << 8 | c.value >> 8);
    }
    return out;
}

size_t shutDownsSince(const vs_sim::ZudReceiver& rx, size_t from) {
    const auto words = tunerWordsSince(rx, from);
    return static_cast<size_t>(std::count(words.begin(), words.end(), 0x73000u));
}

class RspDuoMasterSlaveApiTest : public ::testing::Test {
protected:
    RspDuoMasterSlaveApiTest() : bus(0.25), usb(bus) {}
    void SetUp() override {
        rx = bus.plug("RSPduo", "7000AB0002", false);
        vs_sim::SimSignal s;
        s.noiseDbfs = -80;
        s.duoIfHz = 2000e3;  // the fixed low IF of both tuners at 8 MHz
        s.toneOffsetHz = kToneAHz;
        s.toneBOffsetHz = kToneBHz;
        rx->setSignal(s);
        ASSERT_TRUE(core.run(usb));
        ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
        zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
        unsigned n = 0;
        ASSERT_EQ(zovizid_api_GetDevices(devices, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
        ASSERT_EQ(n, 1u);
        listed = devices[0];
        master = listed;
        master.tuner = zovizid_api_Tuner_A;
        master.rspDuoMode = zovizid_api_RspDuoMode_Master;
        master.rspDuoSampleFreq = kFsHz;
        ASSERT_EQ(zovizid_api_SelectDevice(&master), zovizid_api_Success);
        zovizid_api_DeviceParamsT* params = nullptr;
        ASSERT_EQ(zovizid_api_GetDeviceParams(master.dev, &params), zovizid_api_Success);
        ASSERT_NE(params->rxChannelA, nullptr);
        masterRx = params->rxChannelA;
        receiveOnly(*masterRx, 40);
    }
    void TearDown() override {
        slave.reset();
        if (!masterVanished) zovizid_api_Uninit(master.dev);
        zovizid_api_ReleaseDevice(&master);
        zovizid_api_Close();
        core.stop();
    }
    zovizid_api_ErrT startMaster() {
        zovizid_api_CallbackFnsT fns = masterSide.fns();
        const zovizid_api_ErrT r = zovizid_api_Init(master.dev, &fns, &masterSide);
        if (r == zovizid_api_Success && !masterSide.waitForBlocks(4)) return zovizid_api_Fail;
        return r;
    }
    // The slave selected, its tuner set to receive.
    void selectSlave() {
        ASSERT_EQ(slave->select(listed, slaveSide), 0);
        EXPECT_FALSE(slave->hasDeviceBlock());  // the master's device settings are not the slave's
        receiveOnly(slave->rx(), 35);
    }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    std::shared_ptr<vs_sim::ZudReceiver> rx;
    test::RunningService core;
    zovizid_api_DeviceT listed{}, master{};
    zovizid_api_RxChannelParamsT* masterRx = nullptr;
    Side masterSide, slaveSide;
    bool masterVanished = false;
    std::unique_ptr<SlaveClient> slave = std::make_unique<SlaveClient>();
};

TEST_F(RspDuoMasterSlaveApiTest, SlaveJoinsARunningMasterAndTheMastersStopWaitsForIt) {
    ASSERT_EQ(startMaster(), zovizid_api_Success);
    ASSERT_NO_FATAL_FAILURE(selectSlave());
    EXPECT_TRUE(masterSide.waitForMode(zovizid_api_SlaveAttached, zovizid_api_Tuner_A));
    ASSERT_EQ(slave->init(), zovizid_api_Success);
    EXPECT_TRUE(masterSide.waitForMode(zovizid_api_SlaveInitialised, zovizid_api_Tuner_A));
    EXPECT_EQ(rx->tunerGainReductionDb(2), 35);

    // Each client receives its own tuner.
    EXPECT_TRUE(carriesOnly(slaveSide.capture(4096), kToneBHz, kToneAHz));
    EXPECT_TRUE(carriesOnly(masterSide.capture(4096), kToneAHz, kToneBHz));

    // Each side's gain reaches its own tuner alone, and only its own stream
    // marks the block where the change took effect.
    const size_t masterChanges = masterSide.gainChanges(), slaveChanges = slaveSide.gainChanges();
    slave->rx().tunerParams.gain.gRdB = 45;
    EXPECT_EQ(slave->update(kGainReason), zovizid_api_Success);
    EXPECT_EQ(rx->tunerGainReductionDb(2), 45);
    EXPECT_EQ(rx->tunerGainReductionDb(1), 40);
    EXPECT_TRUE(slaveSide.waitForGainChange(slaveChanges));
    masterRx->tunerParams.gain.gRdB = 50;
    EXPECT_EQ(zovizid_api_Update(master.dev, zovizid_api_Tuner_A, kGainReason, 0), zovizid_api_Success);
    EXPECT_EQ(rx->tunerGainReductionDb(1), 50);
    EXPECT_EQ(rx->tunerGainReductionDb(2), 45);
    EXPECT_TRUE(masterSide.waitForGainChange(masterChanges));
    EXPECT_TRUE(slaveSide.waitForBlocks(slaveSide.blocks() + 8));
    EXPECT_TRUE(masterSide.waitForBlocks(masterSide.blocks() + 8));
    EXPECT_EQ(masterSide.gainChanges(), masterChanges + 1);
    EXPECT_EQ(slaveSide.gainChanges(), slaveChanges + 1);

    // The master may not stop the bridge under the slave.
    const size_t from = rx->controlLog().size();
    EXPECT_EQ(zovizid_api_Uninit(master.dev), zovizid_api_StopPending);
    EXPECT_TRUE(rx->receiving());
    EXPECT_TRUE(slaveSide.waitForBlocks(slaveSide.blocks() + 4));
    EXPECT_EQ(shutDownsSince(*rx, from), 0u);

    // The slave leaves: its tuner and then the master's are shut down.
    EXPECT_EQ(slave->uninit(), zovizid_api_Success);
    EXPECT_TRUE(masterSide.waitForMode(zovizid_api_SlaveUninitialised, zovizid_api_Tuner_A));
    EXPECT_EQ(shutDownsSince(*rx, from), 2u);
    EXPECT_FALSE(rx->receiving());
    EXPECT_EQ(slave->release(), 0);
    EXPECT_TRUE(masterSide.waitForMode(zovizid_api_SlaveDetached, zovizid_api_Tuner_A));
    EXPECT_FALSE(masterSide.heard(zovizid_api_SlaveDllDisappeared));
    // Nothing meant for the slave reached the master, nor the other way round.
    for (const auto& [kind, tuner] : masterSide.modes()) EXPECT_EQ(tuner, zovizid_api_Tuner_A) << kind;
    for (const auto& [kind, tuner] : slaveSide.modes()) ADD_FAILURE() << "slave heard kind " << kind;
}

// The second client finds the master's free tuner in the listing, as the
// slave row, and selects that record as it is while the master streams; with
// the tuner taken the row is gone, and with the slave gone it is back.
TEST_F(RspDuoMasterSlaveApiTest, TheListingsSlaveRowSelectsTheFreeTuner) {
    ASSERT_EQ(startMaster(), zovizid_api_Success);
    zovizid_api_DeviceT rows[ZOVIZID_API_MAX_DEVICES];
    unsigned n = 0;
    ASSERT_EQ(zovizid_api_GetDevices(rows, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(rows[0].SerNo, "7000AB0002");
    EXPECT_EQ(rows[0].rspDuoMode, zovizid_api_RspDuoMode_Slave);
    EXPECT_EQ(rows[0].tuner, zovizid_api_Tuner_B);
    EXPECT_EQ(rows[0].rspDuoSampleFreq, kFsHz);
    EXPECT_NE(rows[0].dev, nullptr);
    ASSERT_EQ(slave->selectAsListed(rows[0], slaveSide), 0);
    receiveOnly(slave->rx(), 35);
    ASSERT_EQ(slave->init(), zovizid_api_Success);
    EXPECT_EQ(rx->tunerGainReductionDb(2), 35);
    EXPECT_TRUE(carriesOnly(slaveSide.capture(4096), kToneBHz, kToneAHz));
    EXPECT_TRUE(carriesOnly(masterSide.capture(4096), kToneAHz, kToneBHz));
    ASSERT_EQ(zovizid_api_GetDevices(rows, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(slave->uninit(), zovizid_api_Success);
    EXPECT_EQ(slave->release(), 0);
    ASSERT_EQ(zovizid_api_GetDevices(rows, &n, ZOVIZID_API_MAX_DEVICES), zovizid_api_Success);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(rows[0].tuner, zovizid_api_Tuner_B);
}

TEST_F(RspDuoMasterSlaveApiTest, SlaveThatStartsFirstWaitsForTheMaster) {
    ASSERT_NO_FATAL_FAILURE(selectSlave());
    EXPECT_EQ(slave->init(), zovizid_api_StartPending);
    ASSERT_EQ(startMaster(), zovizid_api_Success);
    EXPECT_TRUE(slaveSide.waitForMode(zovizid_api_MasterInitialised, zovizid_api_Tuner_B));
    ASSERT_EQ(slave->init(), zovizid_api_Success);
    EXPECT_TRUE(carriesOnly(slaveSide.capture(4096), kToneBHz, kToneAHz));
    EXPECT_EQ(slave->uninit(), zovizid_api_Success);
    // The master streams on alone.
    EXPECT_TRUE(rx->receiving());
    EXPECT_TRUE(masterSide.waitForBlocks(masterSide.blocks() + 4));
    EXPECT_EQ(slave->release(), 0);
    EXPECT_EQ(zovizid_api_Uninit(master.dev), zovizid_api_Success);
    EXPECT_FALSE(rx->receiving());
}

TEST_F(RspDuoMasterSlaveApiTest, SlaveThatStopsBeatingIsLetGoAndTheMasterStreamsOn) {
    ASSERT_EQ(startMaster(), zovizid_api_Success);
    ASSERT_NO_FATAL_FAILURE(selectSlave());
    ASSERT_EQ(slave->init(), zovizid_api_Success);
    ASSERT_TRUE(slaveSide.waitForBlocks(4));
    const size_t from = rx->controlLog().size();
    slave->vanish();
    // The watchdog's third silent round parks the slave's tuner and tells the master.
    EXPECT_TRUE(masterSide.waitForMode(zovizid_api_SlaveDllDisappeared, zovizid_api_Tuner_A));
    const auto modes = masterSide.modes();
    const auto gone = std::find(modes.begin(), modes.end(), std::make_pair(6, 1));
    ASSERT_NE(gone, modes.begin());
    EXPECT_EQ(*(gone - 1), std::make_pair(2, 1));
    EXPECT_TRUE(masterSide.heard(zovizid_api_SlaveUninitialised));
    EXPECT_EQ(shutDownsSince(*rx, from), 1u);
    EXPECT_TRUE(rx->receiving());
    EXPECT_TRUE(masterSide.waitForBlocks(masterSide.blocks() + 4));
    // With the slave gone the master stops at once.
    EXPECT_EQ(zovizid_api_Uninit(master.dev), zovizid_api_Success);
    EXPECT_FALSE(rx->receiving());
}

TEST_F(RspDuoMasterSlaveApiTest, MasterThatStopsBeatingLeavesTheSlaveReceivingUntilItStops) {
    ASSERT_EQ(startMaster(), zovizid_api_Success);
    ASSERT_NO_FATAL_FAILURE(selectSlave());
    ASSERT_EQ(slave->init(), zovizid_api_Success);
    const size_t from = rx->controlLog().size();
    {
        // The master's process ends without a word: its threads stop, the beats with them.
        const client::DeviceRef object = client::liveDevice(master.dev);
        ASSERT_TRUE(object);
        object->KillThreads();
        masterVanished = true;
    }
    EXPECT_TRUE(slaveSide.waitForMode(zovizid_api_MasterDllDisappeared, zovizid_api_Tuner_B));
    // The slave keeps its tuner and its stream.
    EXPECT_TRUE(rx->receiving());
    EXPECT_EQ(shutDownsSince(*rx, from), 0u);
    EXPECT_TRUE(carriesOnly(slaveSide.capture(4096), kToneBHz, kToneAHz));
    // When it stops, both tuners are shut down and reception ends.
    EXPECT_EQ(slave->uninit(), zovizid_api_Success);
    EXPECT_EQ(shutDownsSince(*rx, from), 2u);
    EXPECT_FALSE(rx->receiving());
    EXPECT_EQ(slave->release(), 0);
}

// A master that changes mode while its slave receives must wait for the
// slave: its stop goes through once the slave has stopped, or once the
// service has let a slave whose process vanished go, and the master is then
// selected again in its new mode and streams. A slave that stays makes the
// swap give up with the stop still pending, saying why.
enum class SlaveDoes { Stop, Vanish, Stay };

class RspDuoModeSwapTest : public RspDuoMasterSlaveApiTest {
protected:
    LogWatch log;  // gone only after the fixture's teardown has stopped every device thread

    // Swaps the streaming master to single-tuner mode while its slave
    // receives; once the swap waits, the slave does what it is given.
    void swapWhileTheSlave(SlaveDoes does, std::chrono::milliseconds bound, zovizid_api_ErrT expected) {
        ASSERT_EQ(startMaster(), zovizid_api_Success);
        ASSERT_NO_FATAL_FAILURE(selectSlave());
        ASSERT_EQ(slave->init(), zovizid_api_Success);
        ASSERT_TRUE(slaveSide.waitForBlocks(4));
        zovizid_api_DeviceParamsT* params = nullptr;
        ASSERT_EQ(zovizid_api_GetDeviceParams(master.dev, &params), zovizid_api_Success);
        zovizid_api_DeviceParamsT* const before = params;
        zovizid_api_ErrT swapped = zovizid_api_Fail;
        std::thread swap([&] {
            swapped = client::swapRspDuoMode(&master, &params, zovizid_api_RspDuoMode_Single_Tuner, 6e6,
                                             zovizid_api_Tuner_A, 1536, 0, 0, bound);
        });
        const bool waiting = log.waitFor("Waiting for slave to uninitialise");
        if (does == SlaveDoes::Stop) {
            EXPECT_EQ(slave->uninit(), zovizid_api_Success);
        } else if (does == SlaveDoes::Vanish) {
            slave->vanish();
        }
        swap.join();
        ASSERT_TRUE(waiting);
        ASSERT_EQ(swapped, expected);
        if (expected == zovizid_api_Success) {
            EXPECT_EQ(master.rspDuoMode, zovizid_api_RspDuoMode_Single_Tuner);
            ASSERT_NE(params, nullptr);
            EXPECT_TRUE(masterSide.waitForBlocks(masterSide.blocks() + 4));
            EXPECT_TRUE(rx->receiving());
            return;
        }
        EXPECT_TRUE(log.seen("Slave did not uninitialise within " + std::to_string(bound.count()) + " ms"));
        const zovizid_api_ErrorInfoT* last = zovizid_api_GetLastError(nullptr);
        ASSERT_NE(last, nullptr);
        EXPECT_NE(std::string(last->message).find("Slave did not uninitialise"), std::string::npos);
        // Given up before anything was released: the caller's pointers and
        // its selection stand, and the slave receives on.
        EXPECT_EQ(params, before);
        EXPECT_EQ(master.rspDuoMode, zovizid_api_RspDuoMode_Master);
        EXPECT_TRUE(slaveSide.waitForBlocks(slaveSide.blocks() + 4));
    }
};

TEST_F(RspDuoModeSwapTest, GoesThroughOnceTheSlaveStops) {
    swapWhileTheSlave(SlaveDoes::Stop, client::kSlaveLeaveWait, zovizid_api_Success);
}

// The bound covers the service's letting go of a slave that stopped beating.
TEST_F(RspDuoModeSwapTest, GoesThroughOnceTheServiceLetsAVanishedSlaveGo) {
    swapWhileTheSlave(SlaveDoes::Vanish, client::kSlaveLeaveWait, zovizid_api_Success);
}

// Found as a fault: the swap retried every second for as long as the slave
// stayed, so the call never returned.
TEST_F(RspDuoModeSwapTest, GivesUpOnASlaveThatStays) {
    swapWhileTheSlave(SlaveDoes::Stay, std::chrono::milliseconds(200), zovizid_api_StopPending);
}

}  // namespace
