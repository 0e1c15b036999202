#include "sim/AirspyHfBoard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vs_sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr uint32_t kCalibrationMagic = 0xA5CA71B0;

void putLe32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

void putLe16(uint8_t* p, int16_t v) {
    p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v));
    p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

// Counter-based: the noise of sample k is a function of k (and the stream)
// alone, roughly Gaussian with unit variance.
double noiseAt(uint64_t k, uint64_t stream) {
    uint64_t z = k * 2 + stream + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum += static_cast<double>((z >> (16 * i)) & 0xFFFF) / 65535.0 - 0.5;
    return sum * std::sqrt(3.0);
}

int16_t toWord(double v) { return static_cast<int16_t>(std::clamp(std::lround(32767.0 * v), -32768L, 32767L)); }

}  // namespace

AirspyHfBoard::AirspyHfBoard(std::string serial, AirspyHfKnobs knobs)
    : VendorBoard(std::move(serial), std::move(knobs), "AIRSPY HF+", false) {}

int AirspyHfBoard::vendorIn(uint8_t request, uint16_t index, uint8_t* data, uint16_t length) {
    if (data == nullptr || length == 0) return kStall;
    std::vector<uint8_t> reply;
    const auto& rates = knobs_.rates;
    switch (request) {
        case 3: {  // rates: the count for wIndex 0, else the list
            if (index == 0) {
                reply.resize(4);
                putLe32(reply.data(),
                        knobs_.overrideRateCount ? knobs_.rateCount : static_cast<uint32_t>(rates.size()));
                break;
            }
            const size_t n = std::min<size_t>(index, rates.size());
            reply.resize(4 * n);
            for (size_t k = 0; k < n; ++k) putLe32(&reply[4 * k], rates[k]);
            break;
        }
        case 5:  // the calibration block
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
            const size_t n = std::min<size_t>(index, rates.size());
            reply.assign(4 * n, 0);
            for (size_t k = 0; k < n && k < knobs_.lowIf.size(); ++k) reply[k] = knobs_.lowIf[k];
            break;
        }
        case 15:
            reply = {knobs_.filterAttenuationDb};
            break;
        case 16: {
            const uint32_t v = static_cast<uint32_t>(knobs_.deltaValue);
            reply = {knobs_.deltaShift, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                     static_cast<uint8_t>(v >> 16)};
            break;
        }
        case 19: {
            const auto& steps = knobs_.attenuatorStepsDb;
            if (index == 0) {
                reply.resize(4);
                putLe32(reply.data(), static_cast<uint32_t>(steps.size()));
                break;
            }
            const size_t n = std::min<size_t>(index, steps.size());
            reply.resize(4 * n);
            for (size_t k = 0; k < n; ++k) {
                uint32_t bits;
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
            if (index >= knobs_.biasTees.size()) return kStall;
            reply.assign(knobs_.biasTees[index].begin(), knobs_.biasTees[index].end());
            reply.push_back(0);
            break;
        default:
            return kStall;
    }
    const size_t n = std::min<size_t>(reply.size(), length);
    std::memcpy(data, reply.data(), n);
    return static_cast<int>(n);
}

int AirspyHfBoard::vendorOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                             uint16_t length) {
    switch (request) {
        case 1:
            receiving_ = value == 1;
            return 0;
        case 2:
            if (data == nullptr || length < 4) return kStall;
            loKhz_ = static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                     static_cast<uint32_t>(data[2]) << 8 | data[3];
            return 4;
        case 4:
            if (index >= knobs_.rates.size()) return kStall;
            rateHz_ = knobs_.rates[index];
            return 0;
        case 10: agc_ = value != 0; return 0;
        case 11: agcHigh_ = value != 0; return 0;
        case 12: attenuator_ = value; return 0;
        case 13: preamp_ = value != 0; return 0;
        case 17: case 18: return 0;
        case 22: biasTee_ = value != 0; return 0;
        default:
            return kStall;
    }
}

int AirspyHfBoard::setAltSetting(int interface, int alt) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (knobs_.refuseAltSetting || interface != 0) return kStall;
    alt_ = alt;
    return 0;
}

double AirspyHfBoard::trueLoHzLocked() const {
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(knobs_.deltaValue) << 8) >> 8;  // 24 bits, signed
    return loKhz_ * 1000.0 - v * 1000.0 / std::ldexp(1.0, knobs_.deltaShift);
}

void AirspyHfBoard::readStream(uint8_t* dst, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t count = n / 4;
    const double fs = rateHz_ != 0 ? rateHz_ : 768'000.0;
    const double lo = trueLoHzLocked();
    const double gain = std::pow(10.0, signal_.gainImbalanceDb / 20.0);
    const double skew = signal_.phaseImbalanceDeg * kTwoPi / 360.0;
    for (size_t s = 0; s < count; ++s) {
        const uint64_t k = streamPos_ + s;
        double re = 0.0, im = 0.0;
        for (const auto& c : signal_.carriers) {
            // The phase from the exact cycle count, kept small before the sine.
            const double cycles = (c.rfHz - lo) / fs * static_cast<double>(k);
            const double phase = kTwoPi * (cycles - std::floor(cycles));
            re += c.amplitude * std::cos(phase);
            im += c.amplitude * std::sin(phase);
        }
        re += signal_.noiseRms * noiseAt(k, 0);
        im += signal_.noiseRms * noiseAt(k, 1);
        // The Q path has its own gain and a skewed phase: the image source.
        const double i = re + signal_.dcI;
        const double q = gain * (im * std::cos(skew) + re * std::sin(skew)) + signal_.dcQ;
        putLe16(dst + 4 * s, toWord(q));
        putLe16(dst + 4 * s + 2, toWord(i));
    }
    std::memset(dst + 4 * count, 0, n - 4 * count);
    streamPos_ += count;
}

double AirspyHfBoard::streamBytesPerSecond() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return 4.0 * rateHz_;
}

void AirspyHfBoard::setSignal(const AirspyHfSignal& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    signal_ = s;
}

int AirspyHfBoard::altSetting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alt_;
}

uint32_t AirspyHfBoard::loKhz() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loKhz_;
}

double AirspyHfBoard::trueLoHz() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return trueLoHzLocked();
}

bool AirspyHfBoard::agc() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return agc_;
}

bool AirspyHfBoard::agcHighThreshold() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return agcHigh_;
}

int AirspyHfBoard::attenuatorStep() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attenuator_;
}

bool AirspyHfBoard::preamp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return preamp_;
}

bool AirspyHfBoard::biasTee() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return biasTee_;
}

}  // namespace vs_sim
