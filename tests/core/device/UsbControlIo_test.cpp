/*
 * Checks how a ControlRequest becomes a USB call and how the outcome comes back as 0 for success
 * or 1 for failure. Each scripted device holds the exchanges it expects, in order, and finished()
 * shows that the script was used up. Two tests call control() directly with a device or without
 * one. The last two put rsp1a::Protocol on top, so the order of its requests is checked as well.
 */
#include "core/device/common/UsbControlIo.h"

#include <gtest/gtest.h>

#include "core/device/ScriptedUsbDevice.h"
#include "core/device/rsp1a/Rsp1aProtocol.h"

namespace zovizid::device::test {
namespace {

using common::rsp::ControlRequest;

ControlRequest request(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t length) {
    ControlRequest r;
    r.requestType = type;
    r.request = req;
    r.value = value;
    r.index = index;
    r.length = length;
    return r;
}

TEST(UsbControlIo, RequestsBecomeTransfersOrTheAlternateSettingCall) {
    const struct {
        const char* what;
        ControlRequest req;
        ScriptedExchange expected;
        int32_t result;
    } cases[] = {
        {"SET_INTERFACE", request(0x01, 0x0B, 2, 0, 0), expectAlt(0, 2), 0},
        {"SET_INTERFACE refused", request(0x01, 0x0B, 9, 0, 0), expectAlt(0, 9, -5), 1},
        {"register write", request(0x40, 0x41, 0x8509, 0x28BB, 0),
         expectControl(0x40, 0x41, 0x8509, 0x28BB, 0, 0), 0},
        {"status byte", request(0xC0, 0x48, 0, 0, 1), expectControl(0xC0, 0x48, 0, 0, 1, 1, {0x02}), 0},
        {"short status word", request(0xC0, 0x42, 0, 0x10, 4),
         expectControl(0xC0, 0x42, 0, 0x10, 4, 3, {1, 2, 3}), 1},
        {"stall", request(0x40, 0x43, 0, 0, 0), expectControl(0x40, 0x43, 0, 0, 0, -9), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The script holds just this row's exchange, so an earlier row cannot satisfy or disturb a
        // later one.
        ScriptedUsbDevice usb({c.expected});
        common::UsbControlIo io(&usb, nullptr);
        ControlRequest r = c.req;
        EXPECT_EQ(io.control(r), c.result);
        EXPECT_TRUE(usb.finished());
        // Bit 7 of the request type marks a device-to-host transfer. The write rows script no data
        // bytes, so data[0] may be compared for successful reads alone; the short read of 3 bytes
        // out of 4 is left out by its result of 1.
        if (c.result == 0 && (r.requestType & 0x80)) {
            EXPECT_EQ(r.data[0], c.expected.data[0]);
        }
    }
}

TEST(UsbControlIo, NoDeviceFails) {
    common::UsbControlIo io(nullptr, nullptr);
    ControlRequest r = request(0x40, 0x41, 0, 0, 0);
    EXPECT_EQ(io.control(r), 1);
}

TEST(UsbControlIo, StatusWordReadBackRunsItsScript) {
    ScriptedUsbDevice usb({
        expectControl(0x40, 0x41, 0x1C09, 0x0000, 0, 0),
        expectControl(0x40, 0x41, 0x0009, 0x0000, 0, 0),
        expectControl(0xC0, 0x42, 0, 0x0010, 4, 4, {0x78, 0x56, 0x34, 0x12}),
    });
    common::UsbControlIo io(&usb, nullptr);
    rsp1a::Protocol protocol;
    protocol.attach(false, nullptr, nullptr, nullptr, &io);
    uint32_t word = 0;
    ASSERT_EQ(protocol.readStatusWord(word), 0);
    // The four bytes arrive lowest first: 0x78, 0x56, 0x34, 0x12 make 0x12345678.
    EXPECT_EQ(word, 0x12345678u);
    EXPECT_TRUE(usb.finished());
}

TEST(UsbControlIo, PowerDownAfterAFailedBridgeInitReleasesTheInterface) {
    // The first status read stalls: the tuner is powered down (its own status
    // read stalls too) and the alternate setting released.
    ScriptedUsbDevice usb({
        expectAlt(0, 2),
        expectControl(0xC0, 0x48, 0, 0, 1, -9),
        expectControl(0x40, 0x41, 0x1C09, 0x0000, 0, 0),
        expectControl(0x40, 0x41, 0x0009, 0x0000, 0, 0),
        expectControl(0xC0, 0x42, 0, 0x0010, 4, -9),
        expectAlt(0, 0),
    });
    common::UsbControlIo io(&usb, nullptr);
    rsp1a::Protocol protocol;
    protocol.attach(false, nullptr, nullptr, nullptr, &io);
    protocol.streamFormat.packetFormat = 2;
    EXPECT_EQ(protocol.bridgeInit(), 1);
    // The script ends by selecting alternate setting 0, and the flag has to agree with that
    // although bridgeInit() itself failed.
    EXPECT_FALSE(protocol.interfaceSet);
    EXPECT_TRUE(usb.finished());
}

}  // namespace
}  // namespace zovizid::device::test
