/*
 * Turns each board operation into control transfers through the Context's UsbDevice and folds the
 * outcome into a result code. Small helpers carry most requests: a plain read, a setting confirmed
 * by a reply byte, and a write without data. open fills the Context with the rate list and the
 * packing state, which later calls depend on: setSampleRate searches that list, so open must run
 * before a listed rate can be sent as its position.
 */
#include "core/device/airspy/AirspyProtocol.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/platform/usb/UsbDevice.h"

namespace zovizid::device::airspy {
namespace {

// Request types of the USB standard: vendor request to the device, with bit 7 set when data flows
// to the host.
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr unsigned kTimeoutMs = 500;
constexpr uint16_t kVersionRequestBytes = 127;
// A transfer's length field has 16 bits and a word takes four bytes, so the limit is 16383 words,
// or 65532 bytes.
constexpr uint32_t kMaxRequestWords = 0xFFFF / 4;  // the most words one request can ask for
constexpr uint8_t kBiasTeePort = 1;
constexpr uint8_t kBiasTeePin = 13;

// Passes on the byte count or negative error unchanged, because callers differ in how short a
// reply they accept.
int in(Context& ctx, uint8_t request, uint16_t index, uint8_t* data, uint16_t length) {
    return ctx.usb->controlTransfer(kVendorIn, request, 0, index, data, length, kTimeoutMs);
}

// A setting sent in wIndex whose one reply byte means only "done".
int setting(Context& ctx, uint8_t request, uint16_t index) {
    uint8_t reply = 0;
    return in(ctx, request, index, &reply, 1) >= 1 ? 0 : kTransferFailed;
}

int command(Context& ctx, uint8_t request, uint16_t value, uint16_t index) {
    // With no data stage, success is exactly zero bytes moved.
    return ctx.usb->controlTransfer(kVendorOut, request, value, index, nullptr, 0, kTimeoutMs) == 0
               ? 0
               : kTransferFailed;
}

// Shifting bytes works on any host byte order and alignment. Bytes 80 96 98 00 (hex) give
// 0x00989680, which is 10000000.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void useFallbackRates(Context& ctx) {
    // The count must match the length of kFallbackRatesHz.
    ctx.rateCount = 2;
    std::fill(std::begin(ctx.rates), std::end(ctx.rates), 0u);
    std::copy(std::begin(kFallbackRatesHz), std::end(kFallbackRatesHz), ctx.rates);
}

// The list is read into a buffer of its own size: the count is the
// device's word, and only the first kMaxRates are kept.
void openRates(Context& ctx) {
    uint32_t count = 0;
    // The first call asks only for the count; an empty list is treated like a failed read.
    if (readRates(ctx, &count, 0) != 0 || count == 0) {
        useFallbackRates(ctx);
        return;
    }
    // Checked before the vector is made, so an absurd count cannot size a huge allocation.
    if (count > kMaxRequestWords) {
        useFallbackRates(ctx);
        return;
    }
    std::vector<uint32_t> listed(count);
    if (readRates(ctx, listed.data(), count) != 0) {
        useFallbackRates(ctx);
        return;
    }
    // With 70 rates listed, all 70 are read and 64 kept. Entries past rateCount are not cleared
    // here, so readers must stop at rateCount.
    ctx.rateCount = static_cast<int>(std::min<uint32_t>(count, kMaxRates));
    std::copy_n(listed.begin(), ctx.rateCount, ctx.rates);
}

}  // namespace

// Columns are LNA, mixer, VGA. As gain falls, the LNA drops early while the VGA holds at 10 or 11
// through the middle rows.
const GainRow kLinearityGains[kGainSteps] = {
    {14, 12, 13}, {14, 12, 12}, {14, 11, 11}, {13, 9, 11}, {12, 8, 11}, {10, 7, 11}, {9, 6, 11}, {9, 6, 10},
    {8, 5, 10},   {9, 0, 10},   {8, 0, 10},   {6, 1, 10},  {5, 0, 10},  {3, 0, 10},  {1, 2, 10}, {0, 2, 10},
    {0, 1, 9},    {0, 1, 8},    {0, 1, 7},    {0, 1, 6},   {0, 0, 5},   {0, 0, 4},
};

// The opposite trade: the LNA stays at 14 for the first nine rows while the VGA falls from 13 to
// 5.
const GainRow kSensitivityGains[kGainSteps] = {
    {14, 12, 13}, {14, 12, 12}, {14, 12, 11}, {14, 12, 10}, {14, 11, 9}, {14, 10, 8}, {14, 10, 7}, {14, 9, 6},
    {14, 9, 5},   {13, 8, 5},   {12, 7, 5},   {12, 4, 5},   {9, 4, 5},   {9, 4, 4},   {8, 3, 4},  {7, 2, 4},
    {6, 2, 4},    {5, 1, 4},    {3, 0, 4},    {2, 0, 4},    {1, 0, 4},   {0, 0, 4},
};

int open(Context& ctx) {
    openRates(ctx);

    ctx.packingOn = false;
    // Switching packing off doubles as the probe: a board that accepts it supports packing and is
    // now in the state packingOn records.
    ctx.packingSupported = setting(ctx, kSetPacking, 0) == 0;

    int result = 0;
    if (readBoardId(ctx, &ctx.boardId) != 0) {
        ctx.boardId = 0xFF;
        // The failure is only remembered, so the version and serial are still read.
        result = kTransferFailed;
    }
    if (readVersion(ctx, ctx.version, sizeof ctx.version) != 0) ctx.version[0] = 0;
    if (readPartIdSerial(ctx, ctx.partIdSerial) != 0) std::memset(ctx.partIdSerial, 0, sizeof ctx.partIdSerial);
    return result;
}

int setReceiverMode(Context& ctx, uint16_t mode) { return command(ctx, kReceiverMode, mode, 0); }

int stopReceiver(Context& ctx) { return setReceiverMode(ctx, 0); }

int startReceiver(Context& ctx) {
    if (setReceiverMode(ctx, 0) != 0) return kTransferFailed;
    clearHalt(ctx, kStreamEndpoint);
    return setReceiverMode(ctx, 1);
}

int readBoardId(Context& ctx, uint8_t* out) {
    uint8_t id = 0;
    if (in(ctx, kBoardIdRead, 0, &id, 1) < 1) return kTransferFailed;
    *out = id;
    return 0;
}

int readVersion(Context& ctx, char* buffer, size_t length) {
    // Without this check, the subtraction below would wrap for a zero length.
    if (length == 0) return kNoRoom;
    char reply[128] = {};
    if (in(ctx, kVersionStringRead, 0, reinterpret_cast<uint8_t*>(reply), kVersionRequestBytes) < 0) {
        return kTransferFailed;
    }
    // One byte is kept back for the terminator: a 64-byte buffer gets 63 characters. Shorter
    // replies are already padded with zeros.
    const size_t keep = std::min<size_t>(length, sizeof reply) - 1;
    std::memcpy(buffer, reply, keep);
    buffer[keep] = 0;
    return 0;
}

int readPartIdSerial(Context& ctx, uint8_t out[24]) {
    uint8_t reply[24] = {};
    // A partial reply fails, and out is left untouched.
    if (in(ctx, kBoardPartIdSerialRead, 0, reply, sizeof reply) < static_cast<int>(sizeof reply)) {
        return kTransferFailed;
    }
    std::memcpy(out, reply, sizeof reply);
    return 0;
}

int readRates(Context& ctx, uint32_t* out, uint32_t count) {
    const uint32_t words = std::max<uint32_t>(count, 1);
    if (words > kMaxRequestWords) return kRatesFailed;
    std::vector<uint8_t> reply(words * 4u);
    // The index carries count itself, so 0 asks for the count while the length still makes room
    // for one word. Words a short reply leaves unfilled read as zero.
    if (in(ctx, kGetSampleRates, static_cast<uint16_t>(count), reply.data(), static_cast<uint16_t>(reply.size())) <
        1) {
        return kRatesFailed;
    }
    for (uint32_t k = 0; k < words; ++k) out[k] = le32(&reply[4u * k]);
    return 0;
}

int setSampleRate(Context& ctx, uint32_t rate) {
    uint16_t index;
    const uint32_t* listed = std::find(ctx.rates, ctx.rates + ctx.rateCount, rate);
    // Tested first, so a small value is never looked up. With the fallback list, 1 and 2500000
    // both send index 1, while an unlisted 6000000 sends 12000.
    if (rate < 1'000'000) {
        index = static_cast<uint16_t>(rate);
    } else if (listed != ctx.rates + ctx.rateCount) {
        index = static_cast<uint16_t>(listed - ctx.rates);
    } else {
        index = static_cast<uint16_t>(rate * 2u / 1000u);  // 32-bit, as the firmware reads it
    }
    clearHalt(ctx, kStreamEndpoint);
    return setting(ctx, kSetSampleRate, index);
}

int setFrequency(Context& ctx, uint32_t hz) {
    // The frequency needs 32 bits, so it travels as data, lowest byte first: 100000000 Hz is sent
    // as 00 E1 F5 05 (hex).
    uint8_t data[4] = {static_cast<uint8_t>(hz), static_cast<uint8_t>(hz >> 8), static_cast<uint8_t>(hz >> 16),
                       static_cast<uint8_t>(hz >> 24)};
    return ctx.usb->controlTransfer(kVendorOut, kSetFreq, 0, 0, data, sizeof data, kTimeoutMs) >= 4
               ? 0
               : kTransferFailed;
}

// Gains above the limit are lowered to it, not refused: 200 becomes 14 here and 15 for the mixer
// and VGA.
int setLnaGain(Context& ctx, uint8_t value) { return setting(ctx, kSetLnaGain, std::min<uint8_t>(value, 14)); }
int setMixerGain(Context& ctx, uint8_t value) { return setting(ctx, kSetMixerGain, std::min<uint8_t>(value, 15)); }
int setVgaGain(Context& ctx, uint8_t value) { return setting(ctx, kSetVgaGain, std::min<uint8_t>(value, 15)); }
int setLnaAgc(Context& ctx, bool on) { return setting(ctx, kSetLnaAgc, on ? 1 : 0); }
int setMixerAgc(Context& ctx, bool on) { return setting(ctx, kSetMixerAgc, on ? 1 : 0); }

int gpioWrite(Context& ctx, uint8_t port, uint8_t pin, uint8_t value) {
    // The port sits above five pin bits, so a pin must be below 32 to leave the port intact. The
    // bias tee's port 1, pin 13 gives 32 + 13 = 45.
    return command(ctx, kGpioWrite, value, static_cast<uint16_t>(((port << 5) | pin) & 0xFF));
}

int setBiasTee(Context& ctx, bool on) { return gpioWrite(ctx, kBiasTeePort, kBiasTeePin, on ? 1 : 0); }

int setPacking(Context& ctx, bool on) {
    const int r = setting(ctx, kSetPacking, on ? 1 : 0);
    // Updated only once the board has accepted, since the driver picks its transfer length and
    // unpacking from this flag.
    if (r == 0) ctx.packingOn = on;
    return r;
}

// Reports only success or failure; the byte read is discarded.
int vendorRead(Context& ctx, uint8_t request, uint16_t index) { return setting(ctx, request, index); }

int vendorWrite(Context& ctx, uint8_t request, uint16_t value, uint16_t index) {
    return command(ctx, request, value, index);
}

int clearHalt(Context& ctx, uint8_t endpoint) { return ctx.usb->clearHalt(endpoint); }

int setGainFromTables(Context& ctx, const GainRow* table, uint8_t step) {
    // The tables start at the highest gain, so the step is mirrored: 21 or more picks row 0, and 0
    // picks row 21. The table must have kGainSteps rows.
    const GainRow& row = table[kGainSteps - 1 - std::min<int>(step, kGainSteps - 1)];
    if (setMixerAgc(ctx, false) != 0) return kTransferFailed;
    if (setLnaAgc(ctx, false) != 0) return kTransferFailed;
    // Nothing is rolled back: if the mixer request fails, both AGCs stay off and the new VGA value
    // remains.
    if (setVgaGain(ctx, row.vga) != 0) return kTransferFailed;
    if (setMixerGain(ctx, row.mixer) != 0) return kTransferFailed;
    return setLnaGain(ctx, row.lna);
}

int setLinearityGain(Context& ctx, uint8_t step) { return setGainFromTables(ctx, kLinearityGains, step); }
int setSensitivityGain(Context& ctx, uint8_t step) { return setGainFromTables(ctx, kSensitivityGains, step); }

}  // namespace zovizid::device::airspy
