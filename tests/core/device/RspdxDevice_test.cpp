// The RSPdx and VIDodE2 driver against the emulated receiver: the bridge
// word, band and front-end bytes, the switches, HDR reception and its
// down-converted stream.
#include "core/device/rspdx/RspdxDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "core/device/ZudDeviceFixture.h"

namespace zovizid::device::test {
namespace {

constexpr uint8_t kRspDx = 4;
constexpr uint8_t kVidodE2 = 7;
constexpr uint32_t kReasonRf = 0x20000;

RspdxDevice* dx(ZudDevice& z) { return static_cast<RspdxDevice*>(z.device.get()); }

template <typename F>
auto protocol(ZudDevice& z, F&& f) {
    return dx(z)->withProtocol([&](const rspdx::Protocol& p) { return f(p); });
}

// The register 0x09 words of a log, as 24-bit values.
std::vector<uint32_t> tunerWords(const std::vector<vs_sim::ControlRecord>& log) {
    std::vector<uint32_t> words;
    for (const auto& c : log) {
        if (c.request == 0x41 && (c.value & 0x1F) == 0x09) words.push_back(uint32_t(c.index) << 8 | c.value >> 8);
    }
    return words;
}

bool waitForMoreBlocks(ZudDevice& z, size_t more) {
    const size_t target = z.rig.sinks.blocks() + more;
    return z.rig.sinks.waitFor([&](const std::vector<Delivery>& log) {
        size_t n = 0;
        for (const Delivery& d : log) n += !d.isEvent;
        return n >= target;
    });
}

TEST(RspdxDevice, BothModelsAreBuiltFromTheCatalogue) {
    const struct {
        uint8_t version;
        const char* name;
        uint16_t productId;
    } cases[] = {{kRspDx, "RSPdx", 0x3030}, {kVidodE2, "VIDodE2", 0x3060}};
    for (const auto& c : cases) {
        ZudDevice z(c.name, c.version);
        ASSERT_NE(z.device, nullptr);
        EXPECT_STREQ(z.device->modelInfo()->name, c.name);
        EXPECT_EQ(z.device->modelInfo()->productId, c.productId);
        EXPECT_EQ(protocol(z, [](const rspdx::Protocol& p) { return p.isR2; }), c.version == kVidodE2);
    }
}

// Init at a frequency of every band: the bridge word first, then the band's
// bits on ports 0x12 and 0x13.
TEST(RspdxDevice, InitWritesTheBandBitsOfEveryBand) {
    const struct {
        double mhz;
        bool port12Bit;
        int port13Bits;
    } cases[] = {
        {0.3, true, 0x03},  {1, true, 0x01},     {5, true, 0x00},    {20, true, 0x02},   {35, false, 0x01},
        {55, false, 0x01},  {100, true, 0x83},   {200, true, 0x43},  {270, false, 0x03}, {350, false, 0x00},
        {400, false, 0x02}, {600, true, 0x83},   {1500, true, 0x43},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mhz << " MHz");
        ZudDevice z("RSPdx", kRspDx);
        z.rx().tunerParams.rfFreq.rfHz = c.mhz * 1e6;
        ASSERT_EQ(z.initAndStream(), zovizid_api_Success) << z.sink.all();
        const auto log = z.rig.receiver->controlLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0].requestType, 0x40);
        EXPECT_EQ(log[0].request, 0x41);
        EXPECT_EQ(log[0].value, 0x8008);
        EXPECT_EQ(log[0].index, 0x00EA);
        EXPECT_EQ((z.gpio(0x12) & 0x80) != 0, c.port12Bit);
        EXPECT_EQ(z.gpio(0x13) & 0xC3, c.port13Bits);
        EXPECT_EQ(z.gpio(0x00), 0x00);
        EXPECT_EQ(z.gpio(0x01), 0x00);
        EXPECT_EQ(z.rig.receiver->registerValue(0x08), 0xEA80u);
        EXPECT_FALSE(z.rig.receiver->biasTOn());
    }
}

// Gain at init: the LNA limits of the band, the attenuator bytes and the
// tuner's gain field.
TEST(RspdxDevice, InitProgramsTheGainOfTheBand) {
    const struct {
        double mhz;
        int lna;
        zovizid_api_ErrT result;
        int gainField;
        int code;      // port 0x13 bits 2-5
        int rangeBit;  // port 0x12 bit 0x20
    } cases[] = {
        {10, 19, zovizid_api_OutOfRange, -1, 0, 0},
        {40, 19, zovizid_api_Success, 40 | 0xC0, 0, 1},   // row 1 state 19: 36 dB, LNA off
        {55, 12, zovizid_api_Success, 40 | 0xC0, 15, 1},  // row 2 state 12: 15 dB, LNA off
        {100, 26, zovizid_api_Success, 40 | 0x200, 0, 1}, // row 3 state 26: 60 dB
        {100, 2, zovizid_api_Success, 40, 13, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mhz << " MHz state " << c.lna);
        ZudDevice z("RSPdx", kRspDx);
        z.rx().tunerParams.rfFreq.rfHz = c.mhz * 1e6;
        z.rx().tunerParams.gain.gRdB = 40;
        z.rx().tunerParams.gain.LNAstate = static_cast<unsigned char>(c.lna);
        ASSERT_EQ(z.initAndStream(), c.result) << z.sink.all();
        if (c.result != zovizid_api_Success) {
            EXPECT_EQ(z.sink.count("Tuner1: hardware init returned error 3"), 1) << z.sink.all();
            continue;
        }
        EXPECT_EQ(z.lastGainField(), c.gainField);
        EXPECT_EQ((z.gpio(0x13) >> 2) & 0xF, c.code);
        EXPECT_EQ((z.gpio(0x12) & 0x20) != 0, c.rangeBit != 0);
    }
}

TEST(RspdxDevice, HdrAtOneMegahertzLeavesTheTunerAndSetsTheBridgeBit) {
    ZudDevice z("RSPdx", kRspDx);
    z.dev().rspDxParams.hdrEnable = 1;
    z.rx().tunerParams.rfFreq.rfHz = 1e6;
    z.rx().tunerParams.gain.LNAstate = 9;
    ASSERT_EQ(z.initAndStream(), zovizid_api_Success) << z.sink.all();
    const auto log = z.rig.receiver->controlLog();
    EXPECT_EQ(z.rig.receiver->registerValue(0x08), 0xEA80u | 0x400u);
    for (const uint32_t w : tunerWords(log)) {
        SCOPED_TRACE(testing::Message() << std::hex << w);
        EXPECT_NE(w & 0xF, 2u);                          // no RF word
        if ((w & 0xF) == 0) {
            EXPECT_EQ(w & 0x3000, 0u);  // band word without 0x3000
        }
    }
    // HDR state 9 (25 dB): code 15, HDR range bit 0, bit 0x20 forced on.
    EXPECT_EQ((z.gpio(0x13) >> 2) & 0xF, 15);
    EXPECT_EQ(z.gpio(0x12) & 0x21, 0x20);
    EXPECT_EQ(protocol(z, [](const rspdx::Protocol& p) { return p.hdrOn; }), 1);
    EXPECT_EQ(protocol(z, [](const rspdx::Protocol& p) { return p.hdrFrequencyHz; }), 1000000);

    // Leaving HDR by tuning above 2 MHz clears the bit and tunes the tuner.
    z.rx().tunerParams.rfFreq.rfHz = 5e6;
    const size_t from = z.logSize();
    ASSERT_EQ(z.update(kReasonRf), zovizid_api_Success) << z.sink.all();
    EXPECT_EQ(z.rig.receiver->registerValue(0x08), 0xEA80u);
    bool rfWord = false;
    for (const uint32_t w : tunerWords(z.logSince(from))) rfWord = rfWord || (w & 0xF) == 2;
    EXPECT_TRUE(rfWord);
    EXPECT_EQ(protocol(z, [](const rspdx::Protocol& p) { return p.hdrOn; }), 0);
}

TEST(RspdxDevice, HdrGainStatesAndTheirLimit) {
    const struct {
        int lna;
        zovizid_api_ErrT result;
        int code;
        int rangeBit;  // port 0x12 bit 0x01
    } cases[] = {
        {9, zovizid_api_Success, 15, 0},
        {21, zovizid_api_Success, 0, 0},
        {3, zovizid_api_Success, 12, 1},
        {25, zovizid_api_OutOfRange, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lna);
        ZudDevice z("RSPdx", kRspDx);
        z.dev().rspDxParams.hdrEnable = 1;
        z.rx().tunerParams.rfFreq.rfHz = 1e6;
        z.rx().tunerParams.gain.LNAstate = static_cast<unsigned char>(c.lna);
        ASSERT_EQ(z.initAndStream(), c.result) << z.sink.all();
        if (c.result != zovizid_api_Success) {
            EXPECT_STREQ(z.rig.errorRecord.info.message,
                         "Tuner1: parameter out of range (LNAstate=25) numStatesDx=22");
            continue;
        }
        EXPECT_EQ((z.gpio(0x13) >> 2) & 0xF, c.code);
        EXPECT_EQ(z.gpio(0x12) & 0x01, c.rangeBit);
    }
}

TEST(RspdxDevice, HdrTurnedOnByTheExtensionBitRebuildsOnce) {
    ZudDevice z("RSPdx", kRspDx);
    z.rx().tunerParams.rfFreq.rfHz = 1e6;
    z.rx().rspDxTunerParams.hdrBw = 1;
    z.dev().fsFreq.fsHz = 8e6;
    ASSERT_EQ(z.initAndStream(), zovizid_api_Success) << z.sink.all();
    EXPECT_EQ(z.rig.receiver->registerValue(0x08), 0xEA80u);
    z.dev().rspDxParams.hdrEnable = 1;
    ASSERT_EQ(z.update(0, 0x1), zovizid_api_Success) << z.sink.all();
    EXPECT_EQ(z.rig.receiver->registerValue(0x08), 0xEA80u | 0x400u);
    ASSERT_TRUE(waitForMoreBlocks(z, 6));
    auto counters = [&] {
        return dx(z)->withProtocol([&](const rspdx::Protocol&) {
            return std::make_pair(dx(z)->hdrBlocks(), dx(z)->hdrRebuilds());
        });
    };
    const auto first = counters();
    EXPECT_GT(first.first, 0u);
    EXPECT_EQ(first.second, 1u);
    // hdrBw 7 given by an update acts as 3, and the change rebuilds once.
    z.rx().rspDxTunerParams.hdrBw = 7;
    ASSERT_EQ(z.update(0, 0x20), zovizid_api_Success) << z.sink.all();
    EXPECT_EQ(protocol(z, [](const rspdx::Protocol& p) { return p.hdrBandwidth(); }), 3);
    ASSERT_TRUE(waitForMoreBlocks(z, 6));
    EXPECT_EQ(counters().second, 2u);
}

TEST(RspdxDevice, AntennaSelection) {
    const struct {
        int sel;
        int bits;
    } cases[] = {{0, 0x08}, {1, 0x04}, {2, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sel);
        ZudDevice z("RSPdx", kRspDx);
        z.dev().rspDxParams.antennaSel = static_cast<decltype(z.dev().rspDxParams.antennaSel)>(c.sel);
        ASSERT_EQ(z.initAndStream(), zovizid_api_Success) << z.sink.all();
        EXPECT_EQ(z.gpio(0x12) & 0x0C, c.bits);
        // Any other value given by an update selects antenna A.
        z.dev().rspDxParams.antennaSel = static_cast<decltype(z.dev().rspDxParams.antennaSel)>(3);
        ASSERT_EQ(z.update(0, 0x4), zovizid_api_Success) << z.sink.all();
        EXPECT_EQ(z.gpio(0x12) & 0x0C, 0x08);
    }
}

TEST(RspdxDevice, UninitLeavesTheBiasTOff) {
    ZudDevice z("RSPdx", kRspDx);
    z.dev().rspDxParams.biasTEnable = 1;
    ASSERT_EQ(z.initAndStream(), zovizid_api_Success) << z.sink.all();
    EXPECT_TRUE(z.rig.receiver->biasTOn());
    EXPECT_EQ(z.uninit(), zovizid_api_Success);
    EXPECT_EQ(z.gpio(0x12) & 0x22, 0x22);
    EXPECT_FALSE(z.rig.receiver->biasTOn());
}

// Found while building: a failing bias-T followed by a working antenna
// switch reported success.
TEST(RspdxDevice, AFailedSwitchInTheGroupIsTheResult) {
    ZudDevice z("RSPdx", kRspDx);
    ASSERT_EQ(z.initAndStream(), zovizid_api_Success);
    z.failGpioWrite(0x12);
    z.dev().rspDxParams.biasTEnable = 1;
    z.dev().rspDxParams.antennaSel = 1;
    EXPECT_EQ(z.update(0, 0x2 | 0x4), zovizid_api_HwError);
    EXPECT_EQ(z.sink.count("Tuner1: bias-T control err=7"), 1) << z.sink.all();
    // The antenna's write still went out, carrying the bias-T bit too.
    EXPECT_EQ(z.gpio(0x12) & 0x0C, 0x04);
    EXPECT_TRUE(z.rig.receiver->biasTOn());
}

// Found while building: a failed band-filter write was passed over, leaving
// the old band's filters in while the update reported success. Every write
// of the group is still made; the failure is the result.
TEST(RspdxDevice, AFailedBandFilterWriteIsTheResult) {
    const struct {
        int failPort;
        bool port12Written;
        bool port13Written;
    } cases[] = {{0x12, false, true}, {0x13, true, false}, {0x00, true, true}, {0x01, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "port 0x" << std::hex << c.failPort);
        ZudDevice z("RSPdx", kRspDx);
        z.rx().tunerParams.rfFreq.rfHz = 35e6;  // port 0x12 bit 0x80 clear, port 0x13 bits 0x01
        ASSERT_EQ(z.initAndStream(), zovizid_api_Success) << z.sink.all();
        z.failGpioWrite(c.failPort);
        z.rx().tunerParams.rfFreq.rfHz = 100e6;  // bit 0x80 set, bits 0x83
        EXPECT_EQ(z.update(kReasonRf), zovizid_api_HwError);
        EXPECT_STREQ(z.rig.errorRecord.info.message, "Tuner1: GPIO write failed 0x00000001") << z.sink.all();
        EXPECT_STREQ(z.rig.errorRecord.info.function, "programBand");
        EXPECT_EQ((z.gpio(0x12) & 0x80) != 0, c.port12Written);
        EXPECT_EQ((z.gpio(0x13) & 0xC3) == 0x83, c.port13Written);
    }
}

// The emulator's real tone 10 kHz above the HDR frequency comes out of the
// driver at +10 kHz.
TEST(RspdxDevice, HdrStreamIsCentredOnTheFrequencyAskedFor) {
    const struct {
        double fsHz;
        double rfHz;
        double outRateHz;
    } cases[] = {{6e6, 1125000, 2e6}, {6e6, 1000000, 2e6}, {8e6, 1000000, 2e6}, {10e6, 1000000, 2.5e6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fsHz << " " << c.rfHz);
        ZudDevice z("RSPdx", kRspDx);
        z.dev().rspDxParams.hdrEnable = 1;
        z.dev().fsFreq.fsHz = c.fsHz;
        z.rx().tunerParams.rfFreq.rfHz = c.rfHz;
        z.rx().rspDxTunerParams.hdrBw = 0;
        z.rx().ctrlParams.dcOffset.DCenable = 0;
        z.rx().ctrlParams.dcOffset.IQenable = 0;
        vs_sim::SimSignal s;
        s.hdrToneHz = c.rfHz + 10e3;
        s.noiseDbfs = -90;
        z.rig.receiver->setSignal(s);
        ASSERT_EQ(z.initAndStream(), zovizid_api_Success) << z.sink.all();
        z.rig.sinks.captureSamples(6000);
        ASSERT_TRUE(waitForMoreBlocks(z, 20));
        const auto samples = z.rig.sinks.capturedSamples();
        ASSERT_GE(samples.size(), 4096u);
        std::vector<std::complex<double>> y;
        for (size_t k = 1000; k < 4096; ++k) y.emplace_back(samples[k].first, samples[k].second);
        double best = -1, bestHz = 0;
        for (int f = -500; f <= 500; f += 2) {
            std::complex<double> acc = 0;
            const double w = -2 * std::numbers::pi * f * 1000.0 / c.outRateHz;
            for (size_t n = 0; n < y.size(); ++n) acc += y[n] * std::polar(1.0, w * double(n));
            if (std::abs(acc) > best) best = std::abs(acc), bestHz = f * 1000.0;
        }
        EXPECT_EQ(bestHz, 10e3);
    }
}

}  // namespace
}  // namespace zovizid::device::test
