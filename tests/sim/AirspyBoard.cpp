/*
 * Answers the control requests of an emulated 12-bit receiver and produces its bulk stream.
 * Requests set the rate, packing, gains and pins; readStream then works from that state under
 * mutex_, has generate compute samples from an absolute stream position, and lays them out packed
 * or plain. At an unchanged rate, successive reads therefore join without a break in phase.
 */
#include "sim/AirspyBoard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vs_sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;
// This is 45, the slot request 21 writes when the low byte of its index is 45, so biasTee() sees
// what the host last put there.
constexpr size_t kGpioBiasTee = (1 << 5) | 13;

}  // namespace

AirspyBoard::AirspyBoard(std::string serial, AirspyKnobs knobs)
    : VendorBoard(std::move(serial), std::move(knobs), "AIRSPY", true) {}

void AirspyBoard::generate(const AirspySignal& signal, double realRateHz, uint64_t first, size_t count,
                           uint16_t* out) {
    for (size_t n = 0; n < count; ++n) {
        const uint64_t k = first + n;
        double x = signal.noiseRms * counterNoise(k);
        // Each tone sits at a quarter of the real rate plus its offset: at 20 MHz and +500 kHz
        // that is 5.5 MHz, or 0.275 cycles a sample.
        for (const auto& tone : signal.tones) {
            // The phase from the exact cycle count, kept small before the cosine.
            const double cycles = (realRateHz / 4.0 + tone.offsetHz) / realRateHz * static_cast<double>(k);
            x += tone.amplitude * std::cos(kTwoPi * (cycles - std::floor(cycles)));
        }
        // x = 0.25 gives 2559.75, stored as 2560. Clamping keeps the top four bits zero, and the
        // packed layout relies on that.
        out[n] = static_cast<uint16_t>(std::clamp(std::lround(2048.0 + 2047.0 * x), 0L, 4095L));
    }
}

bool AirspyBoard::vendorReply(uint8_t request, uint16_t index, std::vector<uint8_t>& reply) {
    switch (request) {
        case 9:  // board id
            reply = {0};
            break;
        case 10:  // version text, with its terminating zero
            reply.assign(knobs_.version.begin(), knobs_.version.end());
            reply.push_back(0);
            break;
        case 11:  // part id and serial
            reply.resize(24);
            for (int k = 0; k < 2; ++k) putLe32(&reply[4 * k], knobs_.partId[k]);
            for (int k = 0; k < 4; ++k) putLe32(&reply[8 + 4 * k], knobs_.serialWords[k]);
            break;
        case 12:  // sample rate: an index into the list, else kHz x 2
            // Index 6000 is past the default list and gives 3,000,000 Hz; nextSamplesLocked then
            // digitises at twice that.
            rateHz_ = index < knobs_.rates.size() ? knobs_.rates[index] : index * 500u;
            reply = {1};
            break;
        case 14: case 15: case 16: case 17: case 18:
            gains_[static_cast<size_t>(request - 14)] = index;
            reply = {1};
            break;
        case 25:
            reply = rateListLocked(index);
            break;
        case 26:
            packing_ = index != 0;
            reply = {1};
            break;
        default:
            return false;
    }
    return true;
}

int AirspyBoard::vendorOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length) {
    switch (request) {
        case 1:
            receiving_ = value == 1;
            return 0;
        case 13:
            if (data == nullptr || length < 4) return kStall;
            // Little-endian Hz. The top byte is widened before its shift, as 0x80 or more would
            // reach an int's sign bit.
            frequencyHz_ = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) |
                           static_cast<uint32_t>(data[3]) << 24;
            return 4;
        case 21:
            // The mask keeps the slot within the 256 entries.
            gpio_[index & 0xFF] = static_cast<uint8_t>(value);
            return 0;
        default:
            return kStall;
    }
}

int AirspyBoard::setAltSetting(int, int) { return kStall; }

void AirspyBoard::nextSamplesLocked(size_t count) {
    samples_.resize(count);
    generate(signal_, 2.0 * rateHz_, streamPos_, count, samples_.data());
    // Counts real samples, so the next read starts at the following index.
    streamPos_ += count;
}

// Whole groups only: the driver's transfers are multiples of both layouts.
void AirspyBoard::readStream(uint8_t* dst, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packing_) {
        // Eight 12-bit samples fill 12 bytes. Bytes past the last whole group are zeroed and use
        // up no samples.
        const size_t groups = n / 12;
        nextSamplesLocked(groups * 8);
        for (size_t g = 0; g < groups; ++g) {
            const uint16_t* s = &samples_[8 * g];
            // Sample 2 is split over two words: 0x123, 0x456, 0x789 give 0x12345678, and the 9
            // opens the next word.
            putLe32(dst + 12 * g, static_cast<uint32_t>(s[0]) << 20 | static_cast<uint32_t>(s[1]) << 8 | s[2] >> 4);
            putLe32(dst + 12 * g + 4, static_cast<uint32_t>(s[2] & 0xF) << 28 | static_cast<uint32_t>(s[3]) << 16 |
                                          static_cast<uint32_t>(s[4]) << 4 | s[5] >> 8);
            putLe32(dst + 12 * g + 8, static_cast<uint32_t>(s[5] & 0xFF) << 24 | static_cast<uint32_t>(s[6]) << 12 | s[7]);
        }
        std::memset(dst + 12 * groups, 0, n - 12 * groups);
        return;
    }
    const size_t count = n / 2;
    nextSamplesLocked(count);
    for (size_t k = 0; k < count; ++k) {
        dst[2 * k] = static_cast<uint8_t>(samples_[k]);
        dst[2 * k + 1] = static_cast<uint8_t>(samples_[k] >> 8);
    }
    if (n & 1) dst[n - 1] = 0;
}

double AirspyBoard::streamBytesPerSecond() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A rate of 10,000,000 makes 30,000,000 bytes a second packed and 40,000,000 plain.
    return 2.0 * rateHz_ * (packing_ ? 1.5 : 2.0);
}

uint32_t AirspyBoard::frequencyHz() const { return lockedRead(frequencyHz_); }

bool AirspyBoard::packing() const { return lockedRead(packing_); }

bool AirspyBoard::biasTee() const { return lockedRead(gpio_)[kGpioBiasTee] != 0; }

std::array<int, 5> AirspyBoard::gains() const { return lockedRead(gains_); }

}  // namespace vs_sim
