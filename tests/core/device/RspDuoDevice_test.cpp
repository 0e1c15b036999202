// The RSPduo driver against the emulated receiver: either tuner alone, both
// tuners through one stream, each tuner of dual-tuner mode programmed from
// its own record with its own AGC, the bias-T of tuner 2 and the tuner-mode
// rules of sample-rate updates.
#include "core/device/rspduo/RspDuoDevice.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <memory>
#include <set>
#include <mutex>
#include <numbers>
#include <vector>

#include "core/device/DeviceFactory.h"
#include "core/device/RunEndCheck.h"
#include "core/device/SimZudHarness.h"
#include "core/device/ZudRunEndRig.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/platform/Logger.h"
#include "support/CaptureSink.h"

namespace zovizid::device::test {
namespace {

constexpr uint8_t kRspDuo = 3;

// A sink with tuner B planes (or without), recording each tuner's samples.
class DuoSink : public StreamSink {
public:
    explicit DuoSink(bool bPlanes) : withB(bPlanes) {}
    bool acquireBuffers(StreamBuffers& b, unsigned) override {
        b = StreamBuffers{};
        b.i = i.data();
        b.q = q.data();
        b.capacityI = b.capacityQ = i.size();
        if (withB) {
            b.iB = iB.data();
            b.qB = qB.data();
            b.capacityIB = b.capacityQB = iB.size();
        }
        return true;
    }
    int commitBuffers(StreamBuffers&, const zovizid_api_StreamCbParamsT& p, int) override {
        record(p, nullptr);
        return 0;
    }
    bool waitForBlocks(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return blocks >= n; });
    }
    size_t blockCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks;
    }
    void capture(size_t limit) {
        std::lock_guard<std::mutex> lock(mutex);
        a.clear();
        b.clear();
        captureLimit = limit;
        blocks = 0;
    }

    bool withB;
    std::mutex mutex;
    std::condition_variable changed;
    size_t blocks = 0, singleCommits = 0, dualCommits = 0;
    std::vector<std::complex<double>> a, b;
    size_t captureLimit = 0;

protected:
    void record(const zovizid_api_StreamCbParamsT& pA, const zovizid_api_StreamCbParamsT* pB) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++blocks;
            ++(pB != nullptr ? dualCommits : singleCommits);
            for (uint32_t k = 0; k < pA.numSamples && a.size() < captureLimit; ++k) a.emplace_back(i[k], q[k]);
            if (pB != nullptr) {
                for (uint32_t k = 0; k < pB->numSamples && b.size() < captureLimit; ++k) b.emplace_back(iB[k], qB[k]);
            }
        }
        changed.notify_all();
    }
    std::vector<int16_t> i = std::vector<int16_t>(16128), q = std::vector<int16_t>(16128);
    std::vector<int16_t> iB = std::vector<int16_t>(16128), qB = std::vector<int16_t>(16128);
};

class DualSlotSink : public DuoSink {
public:
    using DuoSink::DuoSink;
    int commitDualBuffers(StreamBuffers&, const zovizid_api_StreamCbParamsT& pA, const zovizid_api_StreamCbParamsT& pB,
                          int) override {
        record(pA, &pB);
        return 0;
    }
};

struct Duo {
    Duo(zovizid_api_RspDuoModeT mode, zovizid_api_TunerSelectT tuner, double duoFs, bool dualSlot = true,
        bool bPlanes = true)
        : rig("RSPduo") {
        sink = dualSlot ? std::make_unique<DualSlotSink>(bPlanes) : std::make_unique<DuoSink>(bPlanes);
        rig.deps.logger = &logger;
        rig.deps.sink = sink.get();
        rig.deps.rspDuoMode = mode;
        rig.deps.tuner = tuner;
        rig.deps.rspDuoSampleFreq = duoFs;
        defaultDeviceParams(rig.params.blocks(), mode, false, duoFs);
        for (auto* rx : {&rig.params.rxA, &rig.params.rxB}) {
            rx->tunerParams.rfFreq.rfHz = 100e6;
            rx->ctrlParams.agc.enable = 0;
            rx->ctrlParams.dcOffset.DCenable = 0;
            rx->ctrlParams.dcOffset.IQenable = 0;
        }
        device = createDevice(kRspDuo, rig.deps, nullptr);
    }
    ~Duo() {
        if (device) {
            std::lock_guard<std::recursive_mutex> lock(rig.commandMutex);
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
    zovizid_api_ErrT initAndStream() {
        const zovizid_api_ErrT r = command([&] { return device->init(); });
        if (r != zovizid_api_Success) return r;
        stream = std::make_unique<StreamThread>(*device);
        return sink->waitForBlocks(4) ? zovizid_api_Success : zovizid_api_Fail;
    }
    // Each tuner's tone (tuner 1 100 kHz above, tuner 2 250 kHz below its
    // frequency) over quiet noise.
    void quietTones() {
        vs_sim::SimSignal s;
        s.noiseDbfs = -80;
        s.toneOffsetHz = 100e3;
        s.toneBOffsetHz = -250e3;
        rig.receiver->setSignal(s);
    }
    size_t logSize() { return rig.receiver->controlLog().size(); }
    std::vector<vs_sim::ControlRecord> logSince(size_t from) {
        const auto log = rig.receiver->controlLog();
        return std::vector<vs_sim::ControlRecord>(log.begin() + static_cast<long>(from), log.end());
    }
    double outputRateHz() {
        auto* d = static_cast<RspDuoDevice*>(device.get());
        return d->withStream([](const dsp::StreamProcessor& p) {
            return p.fsHz / (static_cast<double>(1u << p.plan.shift) * p.plan.divisor);
        });
    }

    vs_test::CaptureSink logs;
    platform::Logger logger{&logs, "test", 3};
    SimZudRig rig;
    std::unique_ptr<DuoSink> sink;
    std::unique_ptr<Device> device;
    std::unique_ptr<StreamThread> stream;
};

// Power of a tone at hz in a complex stream, relative to the strongest
// bin of a coarse scan.
double toneLevel(const std::vector<std::complex<double>>& y, double hz, double rateHz) {
    std::complex<double> acc = 0;
    const double w = -2 * std::numbers::pi * hz / rateHz;
    for (size_t n = 0; n < y.size(); ++n) acc += y[n] * std::polar(1.0, w * double(n));
    return std::abs(acc) / static_cast<double>(y.size());
}

double strongestHz(const std::vector<std::complex<double>>& y, double rateHz) {
    double best = -1, bestHz = 0;
    for (int f = -500; f <= 500; f += 10) {
        const double level = toneLevel(y, f * 1000.0, rateHz);
        if (level > best) best = level, bestHz = f * 1000.0;
    }
    return bestHz;
}

// The tuner-select patterns (bits 6-7 of dual GPIO 0x4A/0x13: 0x40 tuner
// 1, 0xC0 tuner 2, 0x80 both) in force at each tuner word (register 0x09) of
// a stretch of the control log; `select` is the pattern before it.
std::set<int> selectsAtTunerWords(const std::vector<vs_sim::ControlRecord>& log, int select) {
    std::set<int> used;
    for (const auto& c : log) {
        if (c.request == 0x4A && (c.value >> 8) == 0x13) select = c.value & 0xC0;
        if (c.request == 0x41 && (c.value & 0x1F) == 0x09) used.insert(select);
    }
    return used;
}

// The dual GPIO bytes (0x4A/0x12, 0x4A/0x13, 0x4B/0x12, 0x4B/0x13) and the
// bits of each that belong to tuner 1 (band code, path, LNA and front end,
// AM notch, broadcast and DAB notch) and to tuner 2 (the same and the bias-T).
struct DualGpio {
    uint8_t request, port, bitsA, bitsB;
};
constexpr DualGpio kDualGpio[] = {
    {0x4A, 0x12, 0x9F, 0x00},
    {0x4A, 0x13, 0x00, 0x3F},
    {0x4B, 0x12, 0x79, 0x82},
    {0x4B, 0x13, 0x1C, 0xE3},
};

std::vector<int> dualGpioBytes(const vs_sim::ZudReceiver& rx) {
    std::vector<int> out;
    for (const DualGpio& g : kDualGpio) out.push_back(rx.gpioByte(g.request, g.port));
    return out;
}

// The changed bits between two readings that lie outside the tuner's.
std::vector<int> changedOutside(const std::vector<int>& before, const std::vector<int>& after, int tuner) {
    std::vector<int> out;
    for (size_t k = 0; k < std::size(kDualGpio); ++k) {
        const int own = tuner == 1 ? kDualGpio[k].bitsA : kDualGpio[k].bitsB;
        out.push_back((before[k] ^ after[k]) & ~own & ~0xC0 & 0xFF);
    }
    return out;
}

int changedBits(const std::vector<int>& before, const std::vector<int>& after) {
    int n = 0;
    for (size_t k = 0; k < before.size(); ++k) n += std::popcount(static_cast<unsigned>(before[k] ^ after[k]) & 0xFFu);
    return n;
}

TEST(RspDuoDevice, IsTheRspDuoOfTheCatalogue) {
    Duo d(zovizid_api_RspDuoMode_Single_Tuner, zovizid_api_Tuner_A, 0.0);
    ASSERT_NE(d.device, nullptr);
    EXPECT_STREQ(d.device->modelInfo()->name, "RSPduo");
    EXPECT_EQ(d.device->modelInfo()->productId, 0x3020);
}

TEST(RspDuoDevice, SingleTunerStreamsTheSelectedTunersSignal) {
    const struct {
        zovizid_api_TunerSelectT tuner;
        double toneHz;
        uint8_t select;
    } cases[] = {{zovizid_api_Tuner_A, 100e3, 0x40}, {zovizid_api_Tuner_B, -250e3, 0xC0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tuner);
        Duo d(zovizid_api_RspDuoMode_Single_Tuner, c.tuner, 0.0);
        auto& rx = c.tuner == zovizid_api_Tuner_B ? d.rig.params.rxB : d.rig.params.rxA;
        rx.tunerParams.gain.gRdB = 33;
        vs_sim::SimSignal s;
        s.noiseDbfs = -80;
        d.rig.receiver->setSignal(s);
        ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
        EXPECT_EQ(d.rig.receiver->tunerGainReductionDb(c.tuner == zovizid_api_Tuner_B ? 2 : 1), 33);
        EXPECT_EQ(d.rig.receiver->gpioByte(0x4A, 0x13) & 0xC0, c.select);
        EXPECT_FALSE(d.rig.receiver->dualStream());
        d.sink->capture(4096);
        ASSERT_TRUE(d.sink->waitForBlocks(8));
        std::lock_guard<std::mutex> lock(d.sink->mutex);
        ASSERT_GE(d.sink->a.size(), 2048u);
        EXPECT_EQ(strongestHz(d.sink->a, 2e6), c.toneHz);
        EXPECT_EQ(d.sink->dualCommits, 0u);
    }
}

TEST(RspDuoDevice, DualTunerDeliversEachTunersToneInItsOwnPlanes) {
    const struct {
        double fsHz;
        int ifKHz;
        double tunedIfHz;  // what the driver tunes for with the default 1536 kHz filter
    } cases[] = {{6e6, 1620, 1580e3}, {8e6, 2048, 2000e3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fsHz);
        Duo d(zovizid_api_RspDuoMode_Dual_Tuner, zovizid_api_Tuner_Both, c.fsHz);
        ASSERT_EQ(d.rig.params.dev.fsFreq.fsHz, c.fsHz);
        ASSERT_EQ(d.rig.params.rxA.tunerParams.ifType, c.ifKHz);
        // The filter the down-conversion runs for at both rates, on both tuners.
        d.rig.params.rxA.tunerParams.bwType = 1536;
        d.rig.params.rxB.tunerParams.bwType = 1536;
        vs_sim::SimSignal s;
        s.noiseDbfs = -80;
        s.duoIfHz = c.tunedIfHz;
        s.toneOffsetHz = 100e3;
        s.toneBOffsetHz = -250e3;
        d.rig.receiver->setSignal(s);
        ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
        EXPECT_TRUE(d.rig.receiver->dualStream());
        EXPECT_EQ(d.rig.receiver->selectedTuners(), 3);
        d.sink->capture(8192);
        ASSERT_TRUE(d.sink->waitForBlocks(24));
        const double rate = d.outputRateHz();
        std::lock_guard<std::mutex> lock(d.sink->mutex);
        ASSERT_GE(d.sink->a.size(), 4096u);
        ASSERT_GE(d.sink->b.size(), 4096u);
        EXPECT_EQ(d.sink->singleCommits, 0u);
        const std::vector<std::complex<double>> a(d.sink->a.begin() + 1024, d.sink->a.end());
        const std::vector<std::complex<double>> b(d.sink->b.begin() + 1024, d.sink->b.end());
        EXPECT_EQ(strongestHz(a, rate), 100e3) << rate;
        EXPECT_EQ(strongestHz(b, rate), -250e3) << rate;
        // Each tone is absent from the other tuner's planes.
        EXPECT_GT(toneLevel(a, 100e3, rate), 30 * toneLevel(b, 100e3, rate));
        EXPECT_GT(toneLevel(b, -250e3, rate), 30 * toneLevel(a, -250e3, rate));
    }
}

TEST(RspDuoDevice, DualTunerWithoutDualDeliveryGivesTunerAAlone) {
    const struct {
        bool dualSlot, bPlanes;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "dual slot " << c.dualSlot << " B planes " << c.bPlanes);
        Duo d(zovizid_api_RspDuoMode_Dual_Tuner, zovizid_api_Tuner_Both, 6e6, c.dualSlot, c.bPlanes);
        d.quietTones();
        ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
        d.sink->capture(4096);
        ASSERT_TRUE(d.sink->waitForBlocks(16));
        const double rate = d.outputRateHz();
        auto* duo = static_cast<RspDuoDevice*>(d.device.get());
        std::lock_guard<std::mutex> lock(d.sink->mutex);
        EXPECT_EQ(d.sink->dualCommits, 0u);
        EXPECT_GE(d.sink->singleCommits, 8u);
        ASSERT_GE(d.sink->a.size(), 2048u);
        EXPECT_EQ(strongestHz(d.sink->a, rate), 100e3);
        EXPECT_GT(duo->secondTunerBlocks(), 0u);  // tuner B still runs, into scratch planes
    }
}

// Dual-tuner mode, each tuner its own: an update programs the tuner it names
// from that tuner's record, on that tuner alone (its select pattern at every
// tuner word, no other tuner's GPIO bit moved).
TEST(RspDuoDevice, DualTunerUpdatesProgramTheTunerTheyNameOnly) {
    const struct {
        const char* what;
        int tuner;
        uint32_t reason;
        void (*change)(zovizid_api_RxChannelParamsT& rx);
        bool movesGpio;  // the update must change some of the tuner's GPIO bits
    } cases[] = {
        {"gain", 2, 0x8000, [](zovizid_api_RxChannelParamsT& rx) { rx.tunerParams.gain.gRdB = 30; }, false},
        {"gain", 1, 0x8000, [](zovizid_api_RxChannelParamsT& rx) { rx.tunerParams.gain.gRdB = 30; }, false},
        {"RF to another band", 2, 0x20000,
         [](zovizid_api_RxChannelParamsT& rx) { rx.tunerParams.rfFreq.rfHz = 200e6; }, true},
        {"RF to another band", 1, 0x20000,
         [](zovizid_api_RxChannelParamsT& rx) { rx.tunerParams.rfFreq.rfHz = 200e6; }, true},
        {"broadcast notch", 2, 0x40000000,
         [](zovizid_api_RxChannelParamsT& rx) { rx.rspDuoTunerParams.rfNotchEnable = 1; }, true},
        {"broadcast notch", 1, 0x40000000,
         [](zovizid_api_RxChannelParamsT& rx) { rx.rspDuoTunerParams.rfNotchEnable = 1; }, true},
        {"DAB notch", 2, 0x80000000,
         [](zovizid_api_RxChannelParamsT& rx) { rx.rspDuoTunerParams.rfDabNotchEnable = 1; }, true},
        {"DAB notch", 1, 0x80000000,
         [](zovizid_api_RxChannelParamsT& rx) { rx.rspDuoTunerParams.rfDabNotchEnable = 1; }, true},
        {"bias-T", 2, 0x8000000, [](zovizid_api_RxChannelParamsT& rx) { rx.rspDuoTunerParams.biasTEnable = 1; },
         true},
        {"AM notch", 1, 0x20000000,
         [](zovizid_api_RxChannelParamsT& rx) { rx.rspDuoTunerParams.tuner1AmNotchEnable = 1; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " on tuner " << c.tuner);
        Duo d(zovizid_api_RspDuoMode_Dual_Tuner, zovizid_api_Tuner_Both, 6e6);
        ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
        const int grA = d.rig.receiver->tunerGainReductionDb(1), grB = d.rig.receiver->tunerGainReductionDb(2);
        const auto before = dualGpioBytes(*d.rig.receiver);
        const int select = d.rig.receiver->gpioByte(0x4A, 0x13) & 0xC0;
        const size_t from = d.logSize();
        c.change(c.tuner == 2 ? d.rig.params.rxB : d.rig.params.rxA);
        const auto tuner = static_cast<zovizid_api_TunerSelectT>(c.tuner);
        ASSERT_EQ(d.command([&] { return d.device->update(tuner, c.reason, 0); }), zovizid_api_Success)
            << d.logs.all();
        const auto after = dualGpioBytes(*d.rig.receiver);
        const std::set<int> own = {c.tuner == 2 ? 0xC0 : 0x40};
        const auto words = selectsAtTunerWords(d.logSince(from), select);
        if (!words.empty()) {
            EXPECT_EQ(words, own);
        }
        EXPECT_EQ(changedOutside(before, after, c.tuner), std::vector<int>(4, 0));
        if (c.movesGpio) {
            EXPECT_GT(changedBits(before, after), 0);
        }
        if (c.reason == 0x8000) {
            EXPECT_FALSE(words.empty());
            EXPECT_EQ(d.rig.receiver->tunerGainReductionDb(c.tuner), 30);
            EXPECT_EQ(d.rig.receiver->tunerGainReductionDb(3 - c.tuner), c.tuner == 2 ? grA : grB);
        }
        if (c.reason == 0x8000000) {
            EXPECT_TRUE(d.rig.receiver->biasTOn());
        }
    }
}

// Init takes each tuner's record: tuner 2's frequency, notches and bias-T
// from record B, which stays the caller's.
TEST(RspDuoDevice, DualTunerInitTakesRecordBForTunerTwo) {
    Duo d(zovizid_api_RspDuoMode_Dual_Tuner, zovizid_api_Tuner_Both, 6e6);
    for (auto* rx : {&d.rig.params.rxA, &d.rig.params.rxB}) rx->tunerParams.bwType = 1536;
    d.rig.params.rxB.tunerParams.rfFreq.rfHz = 200e6;
    d.rig.params.rxB.tunerParams.gain.gRdB = 30;
    d.rig.params.rxB.rspDuoTunerParams.biasTEnable = 1;
    d.rig.params.rxB.rspDuoTunerParams.rfNotchEnable = 1;
    d.rig.params.rxA.tunerParams.gain.gRdB = 45;
    const zovizid_api_RxChannelParamsT givenB = d.rig.params.rxB;
    ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
    EXPECT_TRUE(d.rig.receiver->biasTOn());
    EXPECT_EQ(d.rig.receiver->tunerGainReductionDb(1), 45);
    EXPECT_EQ(d.rig.receiver->tunerGainReductionDb(2), 30);
    // The broadcast notch is tuner 2's (bit 7 of 0x4B/0x12, active low), not tuner 1's (bit 4).
    const int notches = d.rig.receiver->gpioByte(0x4B, 0x12);
    EXPECT_EQ(notches & 0x80, 0);
    EXPECT_EQ(notches & 0x10, 0x10);
    EXPECT_EQ(d.rig.params.rxB.tunerParams.rfFreq.rfHz, givenB.tunerParams.rfFreq.rfHz);
    EXPECT_EQ(d.rig.params.rxB.tunerParams.gain.gRdB, 30);
    // Both tuners stream, and stopping turns tuner 2's bias-T off.
    EXPECT_TRUE(d.rig.receiver->dualStream());
    ASSERT_EQ(d.command([&] { return d.device->uninit(); }), zovizid_api_Success);
    EXPECT_FALSE(d.rig.receiver->biasTOn());
}

// An update for both tuners programs them alike from record A, and record B
// then holds record A's values.
TEST(RspDuoDevice, DualTunerUpdateOfBothProgramsThemAlike) {
    Duo d(zovizid_api_RspDuoMode_Dual_Tuner, zovizid_api_Tuner_Both, 6e6);
    d.rig.params.rxB.tunerParams.gain.gRdB = 30;
    ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
    d.rig.params.rxA.tunerParams.gain.gRdB = 44;
    ASSERT_EQ(d.command([&] { return d.device->update(zovizid_api_Tuner_Both, 0x8000, 0); }), zovizid_api_Success);
    EXPECT_EQ(d.rig.receiver->tunerGainReductionDb(1), 44);
    EXPECT_EQ(d.rig.receiver->tunerGainReductionDb(2), 44);
    EXPECT_EQ(d.rig.params.rxB.tunerParams.gain.gRdB, 44);
    // Afterwards tuner 2 is its own again.
    d.rig.params.rxB.tunerParams.gain.gRdB = 50;
    ASSERT_EQ(d.command([&] { return d.device->update(zovizid_api_Tuner_B, 0x8000, 0); }), zovizid_api_Success);
    EXPECT_EQ(d.rig.receiver->tunerGainReductionDb(1), 44);
    EXPECT_EQ(d.rig.receiver->tunerGainReductionDb(2), 50);
}

// A gain change on tuner 2 changes tuner 2's level by as much and leaves
// tuner 1's where it was.
TEST(RspDuoDevice, DualTunerGainOnTunerTwoMovesOnlyItsLevel) {
    Duo d(zovizid_api_RspDuoMode_Dual_Tuner, zovizid_api_Tuner_Both, 6e6);
    for (auto* rx : {&d.rig.params.rxA, &d.rig.params.rxB}) {
        rx->tunerParams.bwType = 1536;
        rx->tunerParams.gain.gRdB = 40;
    }
    d.quietTones();
    ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
    const double rate = d.outputRateHz();
    auto levels = [&] {
        d.sink->capture(8192);
        EXPECT_TRUE(d.sink->waitForBlocks(24));
        std::lock_guard<std::mutex> lock(d.sink->mutex);
        const std::vector<std::complex<double>> a(d.sink->a.begin() + 1024, d.sink->a.end());
        const std::vector<std::complex<double>> b(d.sink->b.begin() + 1024, d.sink->b.end());
        return std::make_pair(20 * std::log10(toneLevel(a, 100e3, rate)), 20 * std::log10(toneLevel(b, -250e3, rate)));
    };
    const auto before = levels();
    d.rig.params.rxB.tunerParams.gain.gRdB = 50;
    ASSERT_EQ(d.command([&] { return d.device->update(zovizid_api_Tuner_B, 0x8000, 0); }), zovizid_api_Success);
    d.sink->capture(0);
    ASSERT_TRUE(d.sink->waitForBlocks(8));  // past the change
    const auto after = levels();
    EXPECT_NEAR(after.first, before.first, 0.5);
    EXPECT_NEAR(after.second, before.second - 10, 1.0);
}

// Each tuner's own AGC holds its own tone at the set point: with tones 30 dB
// apart, both gain reductions starting at 50 dB, tuner 1's AGC takes gain
// out and tuner 2's puts it in until they settle 30 dB apart (one gain for
// both tuners could hold only one of them).
TEST(RspDuoDevice, DualTunerAgcsHoldEachTunersLevel) {
    Duo d(zovizid_api_RspDuoMode_Dual_Tuner, zovizid_api_Tuner_Both, 6e6);
    for (auto* rx : {&d.rig.params.rxA, &d.rig.params.rxB}) {
        rx->tunerParams.bwType = 1536;
        rx->tunerParams.gain.gRdB = 50;
        rx->ctrlParams.agc.enable = 1;
        rx->ctrlParams.agc.setPoint_dBfs = -30;
    }
    vs_sim::SimSignal s;
    s.noiseDbfs = -80;
    s.toneDbfs = -9.5;    // at 40 dB gain reduction: held at about 57 dB
    s.toneBDbfs = -39.5;  // held at about 27 dB
    d.rig.receiver->setSignal(s);
    ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
    int a = 50, b = 50;
    for (size_t block = 1; block <= 3000; ++block) {
        ASSERT_TRUE(d.sink->waitForBlocks(block));
        a = d.rig.receiver->tunerGainReductionDb(1);
        b = d.rig.receiver->tunerGainReductionDb(2);
        if (a > 50 && b < 35 && std::abs((a - b) - 30) <= 3) break;
    }
    EXPECT_GT(a, 50);
    EXPECT_LT(b, 35);
    EXPECT_NEAR(a - b, 30, 3) << "tuner 1 at " << a << " dB, tuner 2 at " << b << " dB";
}

// A single tuner at a low IF streams 16-bit samples in packets of 504, for
// which the AGC takes set points down to -72 dBFS (only a zero IF gives 8-bit
// samples and a floor of -48 in this mode): the default -60 dBFS is taken and
// the AGC runs the loop asked for, on either tuner. Taken against the 8-bit
// floor of the other tuner modes, the set point was refused and the AGC ran
// with the loop constant it was reset to, whatever the mode and the rate.
TEST(RspDuoDevice, SingleTunerLowIfAgcTakesSetPointsBelowTheEightBitFloor) {
    const struct {
        zovizid_api_TunerSelectT tuner;
        int tunerNumber;
        double fsHz;
        int32_t ifKHz, bwKHz;
        uint32_t agcMode;
    } cases[] = {
        {zovizid_api_Tuner_A, 1, 2e6, 450, 200, 3},
        {zovizid_api_Tuner_B, 2, 6e6, 1620, 1536, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tunerNumber);
        Duo d(zovizid_api_RspDuoMode_Single_Tuner, c.tuner, 0.0);
        d.rig.params.dev.fsFreq.fsHz = c.fsHz;
        for (auto* rx : {&d.rig.params.rxA, &d.rig.params.rxB}) {
            rx->tunerParams.ifType = c.ifKHz;
            rx->tunerParams.bwType = c.bwKHz;
            rx->tunerParams.gain.gRdB = 30;
            rx->ctrlParams.agc.enable = c.agcMode;
            rx->ctrlParams.agc.setPoint_dBfs = -60;
        }
        vs_sim::SimSignal s;
        s.noiseDbfs = -20;  // whatever the gain: far above the set point
        d.rig.receiver->setSignal(s);
        ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
        auto* device = static_cast<RspDuoDevice*>(d.device.get());
        ASSERT_EQ(device->withStream([](const dsp::StreamProcessor& p) { return p.samplesPerPacket; }), 504u);
        EXPECT_EQ(device->withAgc([](const dsp::Agc& a) { return a.activeMode; }), static_cast<int32_t>(c.agcMode));
        // The same after an update of the AGC's set point.
        d.rig.params.rxA.ctrlParams.agc.setPoint_dBfs = d.rig.params.rxB.ctrlParams.agc.setPoint_dBfs = -66;
        ASSERT_EQ(d.command([&] { return d.device->update(c.tuner, zovizid_api_Update_Ctrl_Agc, 0); }),
                  zovizid_api_Success)
            << d.logs.all();
        EXPECT_EQ(device->withAgc([](const dsp::Agc& a) { return a.activeMode; }), static_cast<int32_t>(c.agcMode));
        // And the loop acts: gain goes out for the loud band.
        int gr = 30;
        for (size_t block = 1; block <= 400 && gr <= 40; ++block) {
            ASSERT_TRUE(d.sink->waitForBlocks(block));
            gr = d.rig.receiver->tunerGainReductionDb(c.tunerNumber);
        }
        EXPECT_GT(gr, 40) << "the AGC did not take gain out: " << d.logs.all();
    }
}

TEST(RspDuoDevice, BiasTFollowsTunerTwoOnlyAndIsOffAfterUninit) {
    const struct {
        zovizid_api_RspDuoModeT mode;
        zovizid_api_TunerSelectT tuner;
        bool on;
    } cases[] = {
        {zovizid_api_RspDuoMode_Single_Tuner, zovizid_api_Tuner_A, false},
        {zovizid_api_RspDuoMode_Single_Tuner, zovizid_api_Tuner_B, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tuner);
        Duo d(c.mode, c.tuner, 0.0);
        d.rig.params.rxA.rspDuoTunerParams.biasTEnable = 1;
        d.rig.params.rxB.rspDuoTunerParams.biasTEnable = 1;
        ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
        EXPECT_EQ(d.rig.receiver->biasTOn(), c.on);
        // Switched from tuner 2 by its update bit; from tuner 1 refused.
        d.rig.params.rxA.rspDuoTunerParams.biasTEnable = 0;
        d.rig.params.rxB.rspDuoTunerParams.biasTEnable = 0;
        const zovizid_api_ErrT r = d.command([&] { return d.device->update(c.tuner, 0x8000000, 0); });
        EXPECT_EQ(r, c.tuner == zovizid_api_Tuner_B ? zovizid_api_Success : zovizid_api_InvalidParam);
        EXPECT_FALSE(d.rig.receiver->biasTOn());
        d.rig.params.rxB.rspDuoTunerParams.biasTEnable = 1;
        if (c.tuner == zovizid_api_Tuner_B) {
            ASSERT_EQ(d.command([&] { return d.device->update(c.tuner, 0x8000000, 0); }), zovizid_api_Success);
            EXPECT_TRUE(d.rig.receiver->biasTOn());
        }
        ASSERT_EQ(d.command([&] { return d.device->uninit(); }), zovizid_api_Success);
        EXPECT_FALSE(d.rig.receiver->biasTOn());
    }
}

TEST(RspDuoDevice, SampleRateUpdatesFollowTheTunerMode) {
    {
        Duo d(zovizid_api_RspDuoMode_Dual_Tuner, zovizid_api_Tuner_Both, 6e6);
        ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
        d.rig.params.dev.fsFreq.fsHz = 8e6;
        EXPECT_EQ(d.command([&] { return d.device->update(zovizid_api_Tuner_Both, 0x1, 0); }),
                  zovizid_api_InvalidParam);
        EXPECT_NE(d.logs.all().find("Tuner3: can't update Fs in RspDuo Dual Mode"), std::string::npos);
        // Still streaming at the rate in force.
        EXPECT_EQ(d.rig.receiver->programmedSampleRateHz(), 6e6);
        const size_t before = d.sink->blockCount();
        EXPECT_TRUE(d.sink->waitForBlocks(before + 4));
    }
    {
        Duo d(zovizid_api_RspDuoMode_Single_Tuner, zovizid_api_Tuner_B, 0.0);
        ASSERT_EQ(d.initAndStream(), zovizid_api_Success) << d.logs.all();
        d.rig.params.dev.fsFreq.fsHz = 3e6;
        EXPECT_EQ(d.command([&] { return d.device->update(zovizid_api_Tuner_B, 0x1, 0); }), zovizid_api_Success);
        EXPECT_NEAR(d.rig.receiver->programmedSampleRateHz(), 3e6, 1.0);
    }
}

// Either tuner alone, and both tuners' blocks in one commit (a sink with
// tuner B planes).
TEST(RspDuoDevice, NoBlockOfARunReachesTheSinkAfterItsUninit) {
    struct Case {
        const char* name;
        zovizid_api_RspDuoModeT mode;
        zovizid_api_TunerSelectT tuner;
        double duoFsHz;
    };
    const Case cases[] = {
        {"single tuner, tuner 1", zovizid_api_RspDuoMode_Single_Tuner, zovizid_api_Tuner_A, 0.0},
        {"single tuner, tuner 2", zovizid_api_RspDuoMode_Single_Tuner, zovizid_api_Tuner_B, 0.0},
        {"dual tuner", zovizid_api_RspDuoMode_Dual_Tuner, zovizid_api_Tuner_Both, 6e6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZudRunEndRig rig(ZudRunEndRig::Setup{"RSPduo", kRspDuo, c.mode, c.tuner, c.duoFsHz});
        checkNoBlockOfARunReachesTheSinkAfterItsUninit(rig);
        if (c.mode == zovizid_api_RspDuoMode_Dual_Tuner) {
            EXPECT_GT(rig.sink.dualCommits.load(), 0);
        }
    }
}

TEST(RspDuoDevice, DefaultParametersByModeAndRate) {
    const struct {
        zovizid_api_RspDuoModeT mode;
        double duoFs, fsHz;
        int ifKHz;
    } cases[] = {
        {zovizid_api_RspDuoMode_Single_Tuner, 0.0, 2e6, 0},
        {zovizid_api_RspDuoMode_Dual_Tuner, 8e6, 8e6, 2048},
        {zovizid_api_RspDuoMode_Dual_Tuner, 7e6, 6e6, 1620},
        {zovizid_api_RspDuoMode_Master, 8192000.0, 8192000.0, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.duoFs);
        Duo d(c.mode, zovizid_api_Tuner_A, c.duoFs);
        ParamStore out;
        d.device->fillDefaultParams(out.blocks());
        EXPECT_EQ(out.dev.fsFreq.fsHz, c.fsHz);
        EXPECT_EQ(out.rxA.tunerParams.ifType, c.ifKHz);
        EXPECT_EQ(out.rxB.tunerParams.ifType, c.ifKHz);
    }
}

}  // namespace
}  // namespace zovizid::device::test
