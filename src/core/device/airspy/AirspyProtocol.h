// The vendor protocol of the Airspy R2 and Airspy Mini: a plain record of
// what the device told us and free functions, one per request. Every
// control operation is one or two control transfers on endpoint 0; nothing
// here locks or logs: results are codes and the driver decides what to say.
//
// Results: 0 success; kTransferFailed when a transfer failed or moved fewer
// bytes than the operation needs; kRatesFailed when the rate list could not
// be read; kNoRoom when readVersion is given no room at all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovizid::platform {
class UsbDevice;
}

namespace zovizid::device::airspy {

inline constexpr int kTransferFailed = -1000;
inline constexpr int kRatesFailed = -9999;
inline constexpr int kNoRoom = -2;

inline constexpr int kMaxRates = 64;
inline constexpr int kGainSteps = 22;  // index 0 is the highest gain
inline constexpr uint8_t kStreamEndpoint = 0x81;
inline constexpr uint32_t kFallbackRatesHz[] = {10'000'000, 2'500'000};

// Vendor requests as the firmware numbers them.
enum Request : uint8_t {
    kReceiverMode = 1,
    kBoardIdRead = 9,
    kVersionStringRead = 10,
    kBoardPartIdSerialRead = 11,
    kSetSampleRate = 12,
    kSetFreq = 13,
    kSetLnaGain = 14,
    kSetMixerGain = 15,
    kSetVgaGain = 16,
    kSetLnaAgc = 17,
    kSetMixerAgc = 18,
    kGpioWrite = 21,
    kGetSampleRates = 25,
    kSetPacking = 26,
};

// One row of a gain table: the three register values of one step.
struct GainRow {
    uint8_t lna;
    uint8_t mixer;
    uint8_t vga;
};
extern const GainRow kLinearityGains[kGainSteps];
extern const GainRow kSensitivityGains[kGainSteps];

struct Context {
    platform::UsbDevice* usb = nullptr;  // not owned
    int rateCount = 0;                   // 0..kMaxRates
    uint32_t rates[kMaxRates] = {};      // Hz, in the device's order
    uint8_t boardId = 0xFF;              // 0xFF: unknown
    char version[128] = {};              // always terminated
    uint8_t partIdSerial[24] = {};       // part id u32[2], serial u32[4], little-endian
    bool packingSupported = false;
    bool packingOn = false;
};

// The opening sequence: rates (with their fallback), packing probe, board
// id, version, part id and serial. Always runs every step; only a missing
// board id fails it.
int open(Context& ctx);

int setReceiverMode(Context& ctx, uint16_t mode);
int stopReceiver(Context& ctx);
// Receiver off, the stream endpoint's halt cleared, receiver on.
int startReceiver(Context& ctx);
int readBoardId(Context& ctx, uint8_t* out);
// Copies at most length - 1 characters of the version text and a zero.
int readVersion(Context& ctx, char* buffer, size_t length);
int readPartIdSerial(Context& ctx, uint8_t out[24]);
// count 0 asks for one word: the number of rates. out has room for
// max(count, 1) words.
int readRates(Context& ctx, uint32_t* out, uint32_t count);
// A rate below 1 MHz is an index; a listed rate is sent as its position;
// any other as (2 x rate) / 1000.
int setSampleRate(Context& ctx, uint32_t rate);
int setFrequency(Context& ctx, uint32_t hz);
int setLnaGain(Context& ctx, uint8_t value);
int setMixerGain(Context& ctx, uint8_t value);
int setVgaGain(Context& ctx, uint8_t value);
int setLnaAgc(Context& ctx, bool on);
int setMixerAgc(Context& ctx, bool on);
int gpioWrite(Context& ctx, uint8_t port, uint8_t pin, uint8_t value);
int setBiasTee(Context& ctx, bool on);
int setPacking(Context& ctx, bool on);
int vendorRead(Context& ctx, uint8_t request, uint16_t index);
int vendorWrite(Context& ctx, uint8_t request, uint16_t value, uint16_t index);
// The result of the UsbDevice's clear-halt, unchanged.
int clearHalt(Context& ctx, uint8_t endpoint);

// Both AGCs off, then VGA, mixer and LNA from the table's row
// 21 - min(step, 21); step 21 is the highest gain. Stops at the first failure.
int setGainFromTables(Context& ctx, const GainRow* table, uint8_t step);
int setLinearityGain(Context& ctx, uint8_t step);
int setSensitivityGain(Context& ctx, uint8_t step);

}  // namespace zovizid::device::airspy
