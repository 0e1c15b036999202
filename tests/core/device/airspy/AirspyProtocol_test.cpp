// The Airspy vendor protocol against scripted exchanges: what is sent, in
// which order, and how the answers are used.
#include "core/device/airspy/AirspyProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/device/ScriptedUsbDevice.h"

namespace zovizid::device::airspy {
namespace {

using test::expectControl;
using test::ScriptedExchange;
using test::ScriptedUsbDevice;

// A failed transfer's answer. The cases expect a fallback or kTransferFailed from it, not this
// number itself.
constexpr int kStall = -9;

// Lays each word out low byte first whatever the host's order: 0xAABBCCDD becomes DD CC BB AA.
std::vector<uint8_t> words(const std::vector<uint32_t>& v) {
    std::vector<uint8_t> out;
    for (uint32_t w : v) {
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
    }
    return out;
}

// A vendor read from the device. The value field stays 0, so a setting travels in index; answer is
// separate from length so that short reads can be scripted.
ScriptedExchange in(uint8_t request, uint16_t index, uint16_t length, int answer, std::vector<uint8_t> data = {}) {
    return expectControl(0xC0, request, 0, index, length, answer, std::move(data));
}
// A vendor write to the device. No payload is given, so the frequency cases pin the length of 4
// but not the bytes.
ScriptedExchange out(uint8_t request, uint16_t value, uint16_t index, uint16_t length = 0, int answer = 0) {
    return expectControl(0x40, request, value, index, length, answer);
}
// The standard CLEAR_FEATURE request for an endpoint, with feature 0 (halt), on IN endpoint 1.
ScriptedExchange clearHaltOf81() { return expectControl(0x02, 1, 0, 0x81, 0, 0); }

// The opening after the rate exchanges: packing, board id, version, serial.
std::vector<ScriptedExchange> openTail(int boardAnswer = 1) {
    // Six words make the 24 bytes asked for; the fifth starts at byte 16, hence the 0xDD checked
    // there.
    std::vector<uint8_t> serial = words({1, 2, 3, 4, 0xAABBCCDD, 0x11223344});
    // The version answers 12 of 127 bytes and still counts as read.
    return {in(26, 0, 1, 1, {1}), in(9, 0, 1, boardAnswer, {0}), in(10, 0, 127, 12, {'A', 'i', 'r', 'S', 'p', 'y', ' ', 'N', 'O', 'S', ' ', 0}),
            in(11, 0, 24, 24, serial)};
}

// Distinct values, so a list cut at the wrong end or shifted shows up.
std::vector<uint32_t> countingRates(uint32_t n) {
    std::vector<uint32_t> r;
    for (uint32_t k = 0; k < n; ++k) r.push_back(1'000'000 + k);
    return r;
}

TEST(AirspyProtocol, OpeningRatesAndBoardId) {
    const std::vector<uint32_t> fallback = {10'000'000, 2'500'000};
    const std::vector<uint32_t> seventy = countingRates(70);
    struct Case {
        const char* name;
        std::vector<ScriptedExchange> rateExchanges;
        int boardAnswer;
        int result;
        std::vector<uint32_t> rates;
        uint8_t boardId;
    };
    // The count is read with index 0, then the list with the count as index and four bytes per
    // rate: 3 rates ask for 12 bytes. All 70 rates are requested (280 bytes) although 64 are kept.
    // 16,384 rates would need 65,536 bytes, one more than a 16-bit length holds, so no list
    // request follows and the fallback stands.
    const Case cases[] = {
        {"count refused", {in(25, 0, 4, kStall)}, 1, 0, fallback, 0},
        {"no rates", {in(25, 0, 4, 4, words({0}))}, 1, 0, fallback, 0},
        {"list refused", {in(25, 0, 4, 4, words({3})), in(25, 3, 12, kStall)}, 1, 0, fallback, 0},
        {"three rates", {in(25, 0, 4, 4, words({3})), in(25, 3, 12, 12, words({6'000'000, 3'000'000, 1}))}, 1, 0,
         {6'000'000, 3'000'000, 1}, 0},
        {"seventy rates keep 64", {in(25, 0, 4, 4, words({70})), in(25, 70, 280, 280, words(seventy))}, 1, 0,
         std::vector<uint32_t>(seventy.begin(), seventy.begin() + 64), 0},
        {"a count no request can carry", {in(25, 0, 4, 4, words({16'384}))}, 1, 0, fallback, 0},
        {"a huge count", {in(25, 0, 4, 4, words({0xFFFFFFF0u}))}, 1, 0, fallback, 0},
        {"board id refused", {in(25, 0, 4, kStall)}, kStall, kTransferFailed, fallback, 0xFF},
    };
    for (const Case& c : cases) {
        std::vector<ScriptedExchange> script = c.rateExchanges;
        // The tail follows in every case, so version and serial must be read even after a refused
        // board id.
        for (auto& e : openTail(c.boardAnswer)) script.push_back(e);
        ScriptedUsbDevice usb(script);
        Context ctx;
        ctx.usb = &usb;
        EXPECT_EQ(open(ctx), c.result) << c.name;
        EXPECT_TRUE(usb.finished()) << c.name;
        EXPECT_EQ(std::vector<uint32_t>(ctx.rates, ctx.rates + ctx.rateCount), c.rates) << c.name;
        EXPECT_EQ(ctx.boardId, c.boardId) << c.name;
        EXPECT_STREQ(ctx.version, "AirSpy NOS ") << c.name;
        EXPECT_TRUE(ctx.packingSupported) << c.name;
        EXPECT_FALSE(ctx.packingOn) << c.name;
        EXPECT_EQ(ctx.partIdSerial[16], 0xDD) << c.name;
    }
}

// Only the board id read succeeds here, and that is enough for a result of 0.
TEST(AirspyProtocol, OpeningKeepsGoingPastFailedReads) {
    ScriptedUsbDevice usb({in(25, 0, 4, kStall), in(26, 0, 1, kStall), in(9, 0, 1, 1, {3}), in(10, 0, 127, -7),
                           in(11, 0, 24, 20)});
    Context ctx;
    ctx.usb = &usb;
    // Stale text, so the empty version below shows that a failed read clears it.
    std::strcpy(ctx.version, "old");
    EXPECT_EQ(open(ctx), 0);
    EXPECT_TRUE(usb.finished());
    EXPECT_FALSE(ctx.packingSupported);
    EXPECT_EQ(ctx.boardId, 3);
    EXPECT_STREQ(ctx.version, "");
    for (uint8_t b : ctx.partIdSerial) EXPECT_EQ(b, 0) << "a short serial block is not kept";
}

TEST(AirspyProtocol, RequestsSendThePartsValues) {
    struct Case {
        const char* name;
        std::function<int(Context&)> call;
        std::vector<ScriptedExchange> script;
        int result;
    };
    // A listed rate is sent as its place in the list (2,500,000 is index 1), an unlisted one as
    // twice its kHz (3,000,000 gives 6000), and a small number such as 5 unchanged. The gain steps
    // switch both AGCs off before writing the VGA, mixer and LNA values, and step 200 gives the
    // same values as step 21. The receiver start first sends off, then clears the halt, then sends
    // on. A setter needs its one byte back, and the frequency all 4 bytes taken, or the call
    // fails.
    const Case cases[] = {
        {"rate listed second", [](Context& c) { return setSampleRate(c, 2'500'000); },
         {clearHaltOf81(), in(12, 1, 1, 1)}, 0},
        {"rate not listed", [](Context& c) { return setSampleRate(c, 3'000'000); },
         {clearHaltOf81(), in(12, 6000, 1, 1)}, 0},
        {"rate as an index", [](Context& c) { return setSampleRate(c, 5); }, {clearHaltOf81(), in(12, 5, 1, 1)}, 0},
        {"rate refused", [](Context& c) { return setSampleRate(c, 10'000'000); },
         {clearHaltOf81(), in(12, 0, 1, 0)}, kTransferFailed},
        {"linearity step 21", [](Context& c) { return setLinearityGain(c, 21); },
         {in(18, 0, 1, 1), in(17, 0, 1, 1), in(16, 13, 1, 1), in(15, 12, 1, 1), in(14, 14, 1, 1)}, 0},
        {"linearity step 0", [](Context& c) { return setLinearityGain(c, 0); },
         {in(18, 0, 1, 1), in(17, 0, 1, 1), in(16, 4, 1, 1), in(15, 0, 1, 1), in(14, 0, 1, 1)}, 0},
        {"linearity step 200", [](Context& c) { return setLinearityGain(c, 200); },
         {in(18, 0, 1, 1), in(17, 0, 1, 1), in(16, 13, 1, 1), in(15, 12, 1, 1), in(14, 14, 1, 1)}, 0},
        {"sensitivity step 9", [](Context& c) { return setSensitivityGain(c, 9); },
         {in(18, 0, 1, 1), in(17, 0, 1, 1), in(16, 5, 1, 1), in(15, 4, 1, 1), in(14, 9, 1, 1)}, 0},
        {"gain stops at the first failure", [](Context& c) { return setLinearityGain(c, 21); },
         {in(18, 0, 1, 1), in(17, 0, 1, 1), in(16, 13, 1, kStall)}, kTransferFailed},
        {"register values are capped", [](Context& c) {
             // The limits differ: 14 for the LNA, 15 for the mixer and VGA.
             return setLnaGain(c, 200) | setMixerGain(c, 200) | setVgaGain(c, 16);
         }, {in(14, 14, 1, 1), in(15, 15, 1, 1), in(16, 15, 1, 1)}, 0},
        {"bias-T on", [](Context& c) { return setBiasTee(c, true); }, {out(21, 1, 45)}, 0},
        {"bias-T off", [](Context& c) { return setBiasTee(c, false); }, {out(21, 0, 45)}, 0},
        {"receiver start", [](Context& c) { return startReceiver(c); },
         {out(1, 0, 0), clearHaltOf81(), out(1, 1, 0)}, 0},
        {"receiver start refused at once", [](Context& c) { return startReceiver(c); },
         {out(1, 0, 0, 0, kStall)}, kTransferFailed},
        {"frequency", [](Context& c) { return setFrequency(c, 100'001'000); }, {out(13, 0, 0, 4, 4)}, 0},
        {"frequency short", [](Context& c) { return setFrequency(c, 100'001'000); }, {out(13, 0, 0, 4, 3)},
         kTransferFailed},
        {"AGC switches", [](Context& c) { return setLnaAgc(c, true) | setMixerAgc(c, false); },
         {in(17, 1, 1, 1), in(18, 0, 1, 1)}, 0},
    };
    for (const Case& c : cases) {
        ScriptedUsbDevice usb(c.script);
        Context ctx;
        ctx.usb = &usb;
        // The list is filled by hand instead of by open(), so each script holds just the exchanges
        // of the call under test.
        ctx.rateCount = 2;
        ctx.rates[0] = 10'000'000;
        ctx.rates[1] = 2'500'000;
        EXPECT_EQ(c.call(ctx), c.result) << c.name;
        EXPECT_TRUE(usb.finished()) << c.name;
    }
}

TEST(AirspyProtocol, VersionPackingAndFrequencyBytes) {
    // The request asks for 127 bytes even though the caller's buffer holds 10.
    ScriptedUsbDevice usb({in(10, 0, 127, 20, {'A', 'i', 'r', 'S', 'p', 'y', ' ', 'M', 'I', 'N', 'I', ' ', 'v', '1', 0}),
                           in(26, 1, 1, 0), in(26, 1, 1, 1)});
    Context ctx;
    ctx.usb = &usb;
    char version[10];
    // No zero byte is left in the buffer, so the terminator has to come from readVersion.
    std::memset(version, 'x', sizeof version);
    EXPECT_EQ(readVersion(ctx, version, sizeof version), 0);
    EXPECT_STREQ(version, "AirSpy MI") << "9 characters and the terminator";
    // A size of 0 is turned down before any transfer: the script has no second version read.
    EXPECT_EQ(readVersion(ctx, version, 0), kNoRoom);
    // The answer is 0 bytes, not an error code, and still counts as a refusal.
    EXPECT_EQ(setPacking(ctx, true), kTransferFailed);
    EXPECT_FALSE(ctx.packingOn) << "a refused packing leaves it";
    EXPECT_EQ(setPacking(ctx, true), 0);
    EXPECT_TRUE(ctx.packingOn);
    EXPECT_TRUE(usb.finished());
}

}  // namespace
}  // namespace zovizid::device::airspy
