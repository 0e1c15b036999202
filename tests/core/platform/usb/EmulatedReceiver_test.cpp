#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "sim/SimUsb.h"

namespace vs_sim {
namespace {

constexpr uint16_t kVendor = 0x1DF7;

struct Opened {
    SimBus bus;
    SimEnumerator usb{bus};
    std::shared_ptr<ZudReceiver> rx;
    std::unique_ptr<zovizid::platform::UsbDevice> dev;

    explicit Opened(bool bootLoader) {
        rx = bus.plug("RSP1A", "1000AB1234", bootLoader);
        int err = 0;
        dev = usb.open(usb.listDevices(kVendor, false).at(0), &err);
    }
    int reg(uint8_t r, uint32_t v) {
        return dev->controlTransfer(0x40, 0x41, static_cast<uint16_t>((v & 0xFF) << 8 | r),
                                    static_cast<uint16_t>(v >> 8), nullptr, 0, 1000);
    }
    std::vector<uint8_t> packets(size_t n) {
        std::vector<uint8_t> out(n * 1024);
        int moved = 0;
        EXPECT_EQ(dev->bulkTransfer(0x81, out.data(), static_cast<int>(out.size()), &moved, 100), 0);
        return out;
    }
};

uint16_t headerWord(const uint8_t* p) { return static_cast<uint16_t>(p[4] | p[5] << 8); }

TEST(EmulatedReceiver, BootLoaderTakesImageAndComesBackWithFirmware) {
    Opened o(true);
    auto list = o.usb.listDevices(kVendor, true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].deviceVersion, 0x0200);
    EXPECT_EQ(list[0].productId, 0x3000);
    EXPECT_EQ(list[0].serial, "1000AB1234");
    std::vector<uint8_t> image(6083);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(o.dev->controlTransfer(0x40, 0x44, 0, 0, image.data(), 4096, 1000), 4096);
    EXPECT_EQ(o.dev->controlTransfer(0x40, 0x44, 4096, 0, image.data() + 4096, 1987, 1000), 1987);
    EXPECT_EQ(o.dev->controlTransfer(0x40, 0x41, 0x8008, 0, nullptr, 0, 1000), 0);
    EXPECT_EQ(o.dev->controlTransfer(0x40, 0x40, 1, 0, nullptr, 0, 1000), -4);  // drops off the bus
    EXPECT_EQ(o.rx->uploadedImage(), image);
    EXPECT_TRUE(o.usb.listDevices(kVendor, false).empty());  // re-enumerating
    list = o.usb.listDevices(kVendor, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].deviceVersion, 0x0100);
    EXPECT_NE(list[0].address, 0);
    EXPECT_EQ(o.dev->probeOpen(), -4);  // the old handle is stale
    EXPECT_EQ(o.dev->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000), -4);
}

TEST(EmulatedReceiver, RegisterWritesDecodeAndTogglesEcho) {
    struct {
        const char* name;
        uint8_t reg;
        uint32_t word;
        int bit;
    } cases[] = {
        {"gain", 0x09, 0x000281, 13},  // tuner register 1: gain reduction 40
        {"rf", 0x09, 0x213E72, 14},    // tuner register 2: RF synthesiser
        {"fs", 0x03, 0x011300, 15},
        {"syncGain", 0x29, 0x000231, 13},
    };
    for (const auto& c : cases) {
        Opened o(false);
        ASSERT_EQ(o.dev->setInterfaceAltSetting(0, 3), 0);
        ASSERT_EQ(o.dev->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000), 0);
        o.packets(2);
        ASSERT_EQ(o.reg(c.reg, c.word), 0);
        EXPECT_EQ(o.rx->registerValue(c.reg & 0x1F), c.word) << c.name;
        const auto p = o.packets(8);
        // Not before the echo delay, then for good.
        EXPECT_EQ(headerWord(&p[0]) >> c.bit & 1, 0) << c.name;
        EXPECT_EQ(headerWord(&p[7 * 1024]) >> c.bit & 1, 1) << c.name;
    }
    Opened o(false);
    o.reg(0x09, 0x28BB85);
    const auto log = o.rx->controlLog();
    EXPECT_EQ(log.back().value, 0x8509);
    EXPECT_EQ(log.back().index, 0x28BB);
}

TEST(EmulatedReceiver, NoEchoKnobHoldsTheToggles) {
    Opened o(false);
    SimFaults f;
    f.noEcho = true;
    o.rx->setFaults(f);
    o.dev->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000);
    o.reg(0x09, 0x000281);
    const auto p = o.packets(64);
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(headerWord(&p[i * 1024]) >> 13, 0) << i;
}

// The 16-bit format carries a tone at its offset whose level follows the
// programmed gain reduction dB for dB.
TEST(EmulatedReceiver, ToneSitsAtItsOffsetAndFollowsGain) {
    auto toneDb = [](Opened& o, double* peakHz) {
        const auto p = o.packets(64);
        std::vector<std::complex<double>> x;
        for (size_t k = 0; k < 64; ++k)
            for (size_t s = 0; s < 252; ++s) {
                const uint8_t* w = &p[k * 1024 + 16 + 4 * s];
                const auto i = static_cast<int16_t>(w[0] | w[1] << 8), q = static_cast<int16_t>(w[2] | w[3] << 8);
                x.emplace_back(i / 8191.0, q / 8191.0);
            }
        double best = 0, bestHz = 0;
        for (double hz = -500e3; hz <= 500e3; hz += 5e3) {
            std::complex<double> acc;
            for (size_t n = 0; n < x.size(); ++n) acc += x[n] * std::polar(1.0, -2 * M_PI * hz * n / 2e6);
            if (std::abs(acc) > best) best = std::abs(acc), bestHz = hz;
        }
        *peakHz = bestHz;
        return 20 * std::log10(best / x.size());
    };
    Opened o(false);
    o.dev->setInterfaceAltSetting(0, 0);
    o.dev->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000);
    double hz = 0;
    const double at40 = toneDb(o, &hz);
    EXPECT_EQ(hz, 100e3);
    EXPECT_NEAR(at40, -20.0, 0.5);
    o.reg(0x09, 0x000341);  // gain reduction 52
    o.packets(1);
    EXPECT_NEAR(toneDb(o, &hz), at40 - 12.0, 0.5);
}

TEST(EmulatedReceiver, UnplugFailsEverythingWithNoDevice) {
    Opened o(false);
    o.bus.unplug(o.rx);
    EXPECT_TRUE(o.usb.listDevices(kVendor, false).empty());
    EXPECT_EQ(o.dev->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000), -4);
    EXPECT_EQ(o.dev->probeOpen(), -4);
    auto t = o.dev->allocTransfer(0);
    EXPECT_EQ(o.dev->submitTransfer(*t), -4);
}

}  // namespace
}  // namespace vs_sim
