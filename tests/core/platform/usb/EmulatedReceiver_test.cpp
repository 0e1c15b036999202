/*
 * Exercises the simulated USB receiver through the same device interface that real hardware would
 * use. A test plugs a model into a simulated bus, opens it, sends control transfers and then
 * checks either the state the receiver recorded or the packets it streams. Register and GPIO
 * writes carry address and data packed into the value and index fields of the transfer. Stream
 * packets are 1024 bytes: a 16-byte header, whose toggle bits acknowledge register writes, and
 * then the samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "sim/SimUsb.h"

namespace vs_sim {
namespace {

constexpr uint16_t kVendor = 0x1DF7;

// Gives each test its own bus with one receiver plugged in and opened. The order of members
// matters: usb is built from bus, and destruction in reverse closes dev before the bus goes.
struct Opened {
    SimBus bus;
    SimEnumerator usb{bus};
    std::shared_ptr<ZudReceiver> rx;
    std::unique_ptr<zovizid::platform::UsbDevice> dev;

    explicit Opened(bool bootLoader, const char* model = "RSP1A") {
        rx = bus.plug(model, "1000AB1234", bootLoader);
        int err = 0;
        // at(0) throws if the receiver is not listed, so a failed plug ends the test here.
        dev = usb.open(usb.listDevices(kVendor, false).at(0), &err);
    }
    // The high byte of value is the port and the low byte the data: 0x12A5 puts 0xA5 on port 0x12.
    int gpio(uint8_t request, uint16_t value) {
        return dev->controlTransfer(0x40, request, value, 0x40, nullptr, 0, 1000);
    }
    int reg(uint8_t r, uint32_t v) {
        // The low byte of the 24-bit word shares value with the register number and the upper 16
        // bits go in index. Writing 0x28BB85 to register 9 gives value 0x8509 and index 0x28BB.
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

// Reads bytes 4 and 5 of the packet header as a little-endian word. Its bits 13 to 15 are the
// toggles.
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
    // The image goes up in two pieces, 4096 + 1987 = 6083 bytes, and value carries the offset of
    // each piece.
    EXPECT_EQ(o.dev->controlTransfer(0x40, 0x44, 4096, 0, image.data() + 4096, 1987, 1000), 1987);
    EXPECT_EQ(o.dev->controlTransfer(0x40, 0x41, 0x8008, 0, nullptr, 0, 1000), 0);
    EXPECT_EQ(o.dev->controlTransfer(0x40, 0x40, 1, 0, nullptr, 0, 1000), -4);  // drops off the bus
    EXPECT_EQ(o.rx->uploadedImage(), image);
    // The first listing after the drop is empty and the next one finds the device again, so an
    // extra listDevices() call here would change the outcome.
    EXPECT_TRUE(o.usb.listDevices(kVendor, false).empty());  // re-enumerating
    list = o.usb.listDevices(kVendor, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].deviceVersion, 0x0100);
    EXPECT_NE(list[0].address, 0);
    // The device came back as a new one, so the handle opened before the drop must keep failing
    // with -4.
    EXPECT_EQ(o.dev->probeOpen(), -4);  // the old handle is stale
    EXPECT_EQ(o.dev->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000), -4);
}

TEST(EmulatedReceiver, RegisterWritesDecodeAndTogglesEcho) {
    // Each row names the header toggle that its write must flip. In the gain word 0x281 the lowest
    // four bits select tuner register 1 and the next ones hold 0x28, which is 40.
    struct {
        const char* name;
        uint8_t reg;
        uint32_t word;
        int bit;
    } cases[] = {
        {"gain", 0x09, 0x000281, 13},  // tuner register 1: gain reduction 40
        {"rf", 0x09, 0x213E72, 14},    // tuner register 2: RF synthesiser
        {"fs", 0x03, 0x00481F, 15},    // ADC clock word: N 16, divider 16
        {"syncGain", 0x29, 0x000231, 13},
    };
    for (const auto& c : cases) {
        // A fresh receiver per row means the toggles start at 0, so a 1 can only come from this
        // row's write.
        Opened o(false);
        ASSERT_EQ(o.dev->setInterfaceAltSetting(0, 3), 0);
        ASSERT_EQ(o.dev->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000), 0);
        o.packets(2);
        ASSERT_EQ(o.reg(c.reg, c.word), 0);
        // Only the low five bits number the register: 0x29 & 0x1F is 0x09, so the syncGain row
        // lands in the same register as gain.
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
    // Shifting by 13 leaves the three toggle bits, so one comparison covers them together. Without
    // the fault a toggle shows within 8 packets; here 64 must stay clear.
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(headerWord(&p[i * 1024]) >> 13, 0) << i;
}

// The 16-bit format carries a tone at its offset whose level follows the
// programmed gain reduction dB for dB.
TEST(EmulatedReceiver, ToneSitsAtItsOffsetAndFollowsGain) {
    // Finds the strongest tone by correlating the samples with test frequencies from -500 to 500
    // kHz in 5 kHz steps. Returns its level in dB relative to full scale and its frequency through
    // peakHz.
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
        // Dividing by the number of samples turns the sum into the tone's amplitude. An amplitude
        // of 0.1 gives the -20 dB expected below.
        return 20 * std::log10(best / x.size());
    };
    Opened o(false);
    o.dev->setInterfaceAltSetting(0, 0);
    o.dev->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000);
    double hz = 0;
    const double at40 = toneDb(o, &hz);
    // The steps are whole numbers that a double holds exactly, so the peak can be compared for
    // equality.
    EXPECT_EQ(hz, 100e3);
    EXPECT_NEAR(at40, -20.0, 0.5);
    o.reg(0x09, 0x000341);  // gain reduction 52
    // Reads one packet past the gain write before measuring again. Going from 40 to 52 dB of
    // reduction must lower the tone by 12 dB.
    o.packets(1);
    EXPECT_NEAR(toneDb(o, &hz), at40 - 12.0, 0.5);
}

TEST(EmulatedReceiver, UnplugFailsEverythingWithNoDevice) {
    Opened o(false);
    o.bus.unplug(o.rx);
    EXPECT_TRUE(o.usb.listDevices(kVendor, false).empty());
    EXPECT_EQ(o.dev->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000), -4);
    EXPECT_EQ(o.dev->probeOpen(), -4);
    // A transfer can still be allocated with the device gone; the error comes when it is
    // submitted.
    auto t = o.dev->allocTransfer(0);
    EXPECT_EQ(o.dev->submitTransfer(*t), -4);
}

TEST(EmulatedReceiver, GpioBytesAreKeptPerRequestAndPortAndTheLatchWritesApart) {
    Opened o(false);
    // -1 means that nothing was written yet, which keeps it apart from a written 0x00.
    EXPECT_EQ(o.rx->gpioByte(0x49, 0x12), -1);
    o.gpio(0x49, 0x12A5);
    o.gpio(0x49, 0x135A);
    o.gpio(0x49, 0x0000);  // the latch writes that follow a band change
    o.gpio(0x49, 0x0100);
    o.gpio(0x4B, 0x1277);
    EXPECT_EQ(o.rx->gpioByte(0x49, 0x12), 0xA5);
    EXPECT_EQ(o.rx->gpioByte(0x49, 0x13), 0x5A);
    EXPECT_EQ(o.rx->gpioByte(0x49, 0x00), 0x00);
    EXPECT_EQ(o.rx->gpioByte(0x49, 0x01), 0x00);
    EXPECT_EQ(o.rx->gpioByte(0x4B, 0x12), 0x77);
    // The same port was written through 0x49 and 0x4B but not through 0x4A, so bytes must not leak
    // between requests.
    EXPECT_EQ(o.rx->gpioByte(0x4A, 0x12), -1);
}

TEST(EmulatedReceiver, EachModelReadsItsOwnBiasTBit) {
    // The antenna is powered when the model's bit is 0. That is bit 4 of port 0x13 for RSP1A
    // (0xEF), bit 1 of port 0x12 for RSP1B (0xFD) and bit 0 of port 0x13 for RSP2 (0xFE).
    struct {
        const char* model;
        uint16_t product;
        uint16_t onWrite;   // a write that powers the antenna
        uint16_t offWrite;  // and one that does not
    } cases[] = {
        {"RSP1A", 0x3000, 0x13EF, 0x13FF},
        {"RSP1B", 0x3050, 0x12FD, 0x12FF},
        {"RSP2", 0x3010, 0x13FE, 0x13FF},
    };
    for (const auto& c : cases) {
        Opened o(false, c.model);
        ASSERT_EQ(o.rx->productId(), c.product) << c.model;
        EXPECT_FALSE(o.rx->biasTOn()) << c.model << ": nothing written yet";
        o.gpio(0x49, c.onWrite);
        EXPECT_TRUE(o.rx->biasTOn()) << c.model;
        // Flipping 0x0100 swaps ports 0x12 and 0x13 and keeps the data byte, for example 0x13EF
        // becomes 0x12EF.
        o.gpio(0x49, static_cast<uint16_t>(c.onWrite ^ 0x0100));  // the other port: no effect
        EXPECT_TRUE(o.rx->biasTOn()) << c.model;
        o.gpio(0x49, c.offWrite);
        EXPECT_FALSE(o.rx->biasTOn()) << c.model;
    }
    Opened rsp1(false, "RSP1");
    // Port 0x13 with every bit at 0 would power an RSP1A or RSP2, but an RSP1 must still report it
    // off.
    rsp1.gpio(0x49, 0x1300);
    EXPECT_FALSE(rsp1.rx->biasTOn());
}

TEST(EmulatedReceiver, ARequestFailsAtItsNthOccurrenceOnAChosenPort) {
    Opened o(false);
    SimFaults f;
    f.failRequest = 0x49;
    f.failRequestPort = 0x13;
    f.failRequestAt = 2;
    o.rx->setFaults(f);
    EXPECT_EQ(o.gpio(0x49, 0x1201), 0);  // another port does not count
    EXPECT_EQ(o.gpio(0x49, 0x1302), 0);
    EXPECT_LT(o.gpio(0x49, 0x1303), 0);
    // The fault hits only the second matching request. This third one succeeds and leaves the 0x04
    // that is read back below.
    EXPECT_EQ(o.gpio(0x49, 0x1304), 0);
    EXPECT_EQ(o.rx->gpioByte(0x49, 0x13), 0x04);  // the failed write left no trace
    EXPECT_EQ(o.rx->controlLog().size(), 4u);     // but is in the log
}

TEST(EmulatedReceiver, StreamIsPacedAtTheProgrammedAdcClock) {
    // (N + frac / 2^20) * 24 MHz / (12 * divider); the divider field is (divider - 2) / 2.
    struct {
        uint32_t n, frac, divider;
        double hz;
    } cases[] = {
        {16, 0, 16, 2e6},
        {16, 402653, 16, 2.048e6},
        {16, 0, 4, 8e6},
        {20, 0, 4, 10e6},
    };
    for (const auto& c : cases) {
        Opened o(false);
        EXPECT_EQ(o.rx->programmedSampleRateHz(), 0.0);
        o.reg(0x07, 20);  // 252 samples a packet
        o.reg(0x04, c.frac);
        // N starts at bit 7 and the divider field at bit 2. N 16 with divider 16 gives 0x800 |
        // 0x4000 | 0x1C | 3 = 0x481F.
        o.reg(0x03, c.n << 7 | 1u << 14 | (c.divider - 2) / 2 << 2 | 3);
        EXPECT_NEAR(o.rx->programmedSampleRateHz(), c.hz, 1.0) << c.hz;
        // Each packet of 1024 bytes carries 252 samples, so 2 MHz needs about 8.13 million bytes a
        // second.
        EXPECT_NEAR(o.rx->streamBytesPerSecond(), c.hz / 252 * 1024, 10.0) << c.hz;
        o.reg(0x03, 0x091300);  // power down: the clock stays
        EXPECT_NEAR(o.rx->programmedSampleRateHz(), c.hz, 1.0) << c.hz;
    }
}

}  // namespace
}  // namespace vs_sim
