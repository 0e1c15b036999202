#include "sim/AirspyHfBoard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vs_sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr uint32_t kCalibrationMagic = 0xA5CA71B0;

// The detour through uint16_t makes the shift work on plain bits: -2 is stored as FE FF.
void putLe16(uint8_t* p, int16_t v) {
    p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v));
    p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

// Full scale maps to 32767 either way. Stronger input clamps instead of wrapping in the cast, down
// to -32768 on the negative side.
int16_t toWord(double v) { return static_cast<int16_t>(std::clamp(std::lround(32767.0 * v), -32768L, 32767L)); }

}  // namespace

AirspyHfBoard::AirspyHfBoard(std::string serial, AirspyHfKnobs knobs)
    : VendorBoard(std::move(serial), std::move(knobs), "AIRSPY HF+", false) {}

bool AirspyHfBoard::vendorReply(uint8_t request, uint16_t index, std::vector<uint8_t>& reply) {
    const auto& rates = knobs_.rates;
    switch (request) {
        case 3:
            reply = rateListLocked(index);
            break;
        case 5:  // the calibration block
            // Bytes not set below, 10, 11 and 16 onwards, stay 0xFF. An uncalibrated board differs
            // only in its first word; the other fields are filled in all the same.
            reply.assign(256, 0xFF);
            putLe32(&reply[0], knobs_.calibrated ? kCalibrationMagic : 0xFFFFFFFFu);
            putLe32(&reply[4], static_cast<uint32_t>(knobs_.calibrationPpb));
            reply[8] = static_cast<uint8_t>(knobs_.calibrationSetting8);
            reply[9] = static_cast<uint8_t>(knobs_.calibrationSetting8 >> 8);
            putLe32(&reply[12], knobs_.calibrationSetting12);
            break;
        case 7:  // board id, then the two serial words
            reply.resize(20);
            putLe32(&reply[0], 2);
            putLe32(&reply[4], knobs_.serialHigh);
            putLe32(&reply[8], knobs_.serialLow);
            break;
        case 9:
            reply.assign(knobs_.version.begin(), knobs_.version.end());
            reply.push_back(0);
            break;
        case 14: {  // per-rate low-IF flags, in a reply of four bytes per rate
            // A request for more rates than listed is cut to the list. With the default knobs,
            // index 6 gives 24 bytes: the flags 0 0 0 0 1 1, then eighteen zeros.
            const size_t n = std::min<size_t>(index, rates.size());
            reply.assign(4 * n, 0);
            for (size_t k = 0; k < n && k < knobs_.lowIf.size(); ++k) reply[k] = knobs_.lowIf[k];
            break;
        }
        case 15:
            reply = {knobs_.filterAttenuationDb};
            break;
        case 16: {
            // The low 24 bits in two's complement, after the shift: shift 2 and value -3 go out as
            // 02 FD FF FF.
            const uint32_t v = static_cast<uint32_t>(knobs_.deltaValue);
            reply = {knobs_.deltaShift, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                     static_cast<uint8_t>(v >> 16)};
            break;
        }
        case 19: {
            const auto& steps = knobs_.attenuatorStepsDb;
            // Index 0 asks how many steps there are; any other index asks for up to that many
            // values.
            if (index == 0) {
                reply.resize(4);
                putLe32(reply.data(), static_cast<uint32_t>(steps.size()));
                break;
            }
            const size_t n = std::min<size_t>(index, steps.size());
            reply.resize(4 * n);
            for (size_t k = 0; k < n; ++k) {
                uint32_t bits;
                // The float's bit pattern is sent, not a rounded number: 6 dB is 0x40C00000, on
                // the wire 00 00 C0 40.
                std::memcpy(&bits, &steps[k], sizeof bits);
                putLe32(&reply[4 * k], bits);
            }
            break;
        }
        case 20:
            reply.resize(4);
            putLe32(reply.data(), static_cast<uint32_t>(knobs_.biasTees.size()));
            break;
        case 21:
            if (index >= knobs_.biasTees.size()) return false;
            reply.assign(knobs_.biasTees[index].begin(), knobs_.biasTees[index].end());
            reply.push_back(0);
            break;
        default:
            return false;
    }
    return true;
}

int AirspyHfBoard::vendorOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                             uint16_t length) {
    switch (request) {
        case 1:
            receiving_ = value == 1;
            return 0;
        case 2:
            if (data == nullptr || length < 4) return kStall;
            // Big-endian, unlike the words in the replies: 00 00 1B 9E tunes to 7070 kHz.
            loKhz_ = static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                     static_cast<uint32_t>(data[2]) << 8 | data[3];
            return 4;
        case 4:
            // An index past the list stalls and leaves the earlier rate in force.
            if (index >= knobs_.rates.size()) return kStall;
            rateHz_ = knobs_.rates[index];
            return 0;
        case 10: agc_ = value != 0; return 0;
        case 11: agcHigh_ = value != 0; return 0;
        case 12: attenuator_ = value; return 0;
        case 13: preamp_ = value != 0; return 0;
        // Accepted, but no state changes.
        case 17: case 18: return 0;
        case 22: biasTee_ = value != 0; return 0;
        default:
            return kStall;
    }
}

int AirspyHfBoard::setAltSetting(int interface, int alt) {
    std::lock_guard<std::mutex> lock(mutex_);
    // On interface 0 the alternate number is kept as given, without a range check.
    if (knobs_.refuseAltSetting || interface != 0) return kStall;
    alt_ = alt;
    return 0;
}

double AirspyHfBoard::trueLoHzLocked() const {
    // Moving bit 23 up to the sign bit and back extends the sign: 0xFFFFFD becomes -3.
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(knobs_.deltaValue) << 8) >> 8;  // 24 bits, signed
    // At 7070 kHz with shift 2 and v = -3, the LO is 7,070,000 + 750 = 7,070,750 Hz.
    return loKhz_ * 1000.0 - v * 1000.0 / std::ldexp(1.0, knobs_.deltaShift);
}

void AirspyHfBoard::readStream(uint8_t* dst, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t count = n / 4;
    // A zero rate would divide by zero below, so 768 kHz takes its place.
    const double fs = rateHz_ != 0 ? rateHz_ : 768'000.0;
    const double lo = trueLoHzLocked();
    // Decibels to an amplitude ratio: 6 dB is about 1.995.
    const double gain = std::pow(10.0, signal_.gainImbalanceDb / 20.0);
    const double skew = signal_.phaseImbalanceDeg * kTwoPi / 360.0;
    for (size_t s = 0; s < count; ++s) {
        const uint64_t k = streamPos_ + s;
        double re = 0.0, im = 0.0;
        for (const auto& c : signal_.carriers) {
            // The phase from the exact cycle count, kept small before the sine.
            const double cycles = (c.rfHz - lo) / fs * static_cast<double>(k);
            // The floor also serves carriers below the LO: -0.25 cycles becomes 0.75, the same
            // angle.
            const double phase = kTwoPi * (cycles - std::floor(cycles));
            re += c.amplitude * std::cos(phase);
            im += c.amplitude * std::sin(phase);
        }
        // I's and Q's noise interleaved in one sequence.
        re += signal_.noiseRms * counterNoise(2 * k);
        im += signal_.noiseRms * counterNoise(2 * k + 1);
        // The Q path has its own gain and a skewed phase: the image source.
        const double i = re + signal_.dcI;
        const double q = gain * (im * std::cos(skew) + re * std::sin(skew)) + signal_.dcQ;
        putLe16(dst + 4 * s, toWord(q));
        putLe16(dst + 4 * s + 2, toWord(i));
    }
    // With n = 10, two samples fill eight bytes and the last two are zeroed.
    std::memset(dst + 4 * count, 0, n - 4 * count);
    // Only whole samples count, so a leftover tail skips nothing in the signal.
    streamPos_ += count;
}

double AirspyHfBoard::streamBytesPerSecond() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // While the rate is zero this is 0, which the bus interface reads as no pacing.
    return 4.0 * rateHz_;
}

int AirspyHfBoard::altSetting() const { return lockedRead(alt_); }

uint32_t AirspyHfBoard::loKhz() const { return lockedRead(loKhz_); }

// readStream calls the Locked form directly, because it already holds mutex_ and a std::mutex
// can't be taken twice by one thread.
double AirspyHfBoard::trueLoHz() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return trueLoHzLocked();
}

bool AirspyHfBoard::agc() const { return lockedRead(agc_); }

bool AirspyHfBoard::agcHighThreshold() const { return lockedRead(agcHigh_); }

int AirspyHfBoard::attenuatorStep() const { return lockedRead(attenuator_); }

bool AirspyHfBoard::preamp() const { return lockedRead(preamp_); }

bool AirspyHfBoard::biasTee() const { return lockedRead(biasTee_); }

}  // namespace vs_sim
