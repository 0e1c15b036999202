/*
 * Controls the receiver through vendor requests and turns its bulk stream into complex floats.
 * Opening collects the rate list, attenuator steps, calibration and identity, which the later
 * calls rely on. Tuning sends the LO in whole kHz and leaves the remainder as a software shift,
 * which the sample conversion applies; a rate change therefore ends with a new tuning. Fields
 * shared with the conversion are guarded by mutex_, but multi-step control calls release it
 * between steps, so their caller must keep them from overlapping.
 */
#include "core/device/airspyhf/AirspyHfProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/platform/usb/UsbDevice.h"

namespace zovizid::device::airspyhf {
namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr unsigned kTimeoutMs = 500;
// One byte less than the text buffers, which are zeroed first, so the last byte stays 0 and ends
// the string even when the reply fills the request.
constexpr uint16_t kTextRequestBytes = kTextBytes - 1;
constexpr double kTwoPi = 6.283185307179586;

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Copies the bits instead of casting the pointer, which would break the aliasing and alignment
// rules.
float leFloat(const uint8_t* p) {
    const uint32_t bits = le32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Goes through uint16_t so the top bit becomes the sign: bytes 00 80 give -32768, FF FF give -1.
int16_t le16s(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8)); }

}  // namespace

Context::Context(platform::UsbDevice& usb) : usb_(usb) {}

Context::~Context() { hf_iq_balancer_destroy(balancer_); }

int Context::vendorWrite(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length) {
    return usb_.controlTransfer(kVendorOut, request, value, index, data, length, kTimeoutMs);
}

int Context::vendorRead(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length) {
    return usb_.controlTransfer(kVendorIn, request, value, index, data, length, kTimeoutMs);
}

int Context::clearHalt(uint8_t endpoint) { return usb_.clearHalt(endpoint); }

int Context::open() {
    if (usb_.setInterfaceAltSetting(0, 1) != 0) return -1;
    readRates();
    readAttenuatorSteps();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wantedFrequency_ = 0.0;
        optimalPoint_ = 0.0f;
        filterGain_ = 1.0f;
        phasorRe_ = 1.0f;
        phasorIm_ = 0.0f;
        correctionEnabled_ = 1;
        shiftHz_ = 0.0;
    }
    // No tuning can ask for 0 kHz, since the lowest floor is 84, so the first setFrequency() after
    // opening does send the LO unless a rate change has sent one before it.
    loKhz_ = 0;
    frequencyDelta_ = 0.0;
    readCalibration();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hf_iq_balancer_destroy(balancer_);
        balancer_ = hf_iq_balancer_create(kInitialPhase, kInitialAmplitude);
    }

    uint8_t id[kBoardIdBytes] = {};
    // A short reply counts as none: the identity is zeroed rather than kept in part.
    if (vendorRead(kGetSerialNumberBoardId, 0, 0, id, sizeof id) >= static_cast<int>(sizeof id)) {
        std::memcpy(boardId_, id, sizeof boardId_);
    } else {
        std::memset(boardId_, 0, sizeof boardId_);
    }
    char text[kTextBytes] = {};
    if (vendorRead(kGetVersionString, 0, 0, reinterpret_cast<uint8_t*>(text), kTextRequestBytes) >= 0) {
        std::memcpy(version_, text, sizeof version_);
    }
    uint8_t count[4] = {};
    biasTeeCount_ = 0;
    if (vendorRead(kGetBiasTeeCount, 0, 0, count, sizeof count) >= 4) {
        // Read as signed before the clamp, so a reply of FF FF FF FF becomes -1 and then 0, while
        // 12 becomes 8.
        biasTeeCount_ = std::clamp(static_cast<int32_t>(le32(count)), 0, kMaxBiasTees);
    }
    // One empty name per output; an output whose name can't be read keeps the empty one, so
    // indexes still match.
    biasTeeNames_.assign(static_cast<size_t>(biasTeeCount_), {});
    for (int i = 0; i < biasTeeCount_; ++i) {
        std::array<char, kTextBytes> name{};
        if (vendorRead(kGetBiasTeeName, 0, static_cast<uint16_t>(i), reinterpret_cast<uint8_t*>(name.data()),
                       kTextRequestBytes) >= 0) {
            biasTeeNames_[static_cast<size_t>(i)] = name;
        }
    }
    return 0;
}

// Asks twice: index 0 returns the number of rates, and that number as index returns the list. Both
// vectors end up with the same length, at least one entry, because setSampleRate() uses one index
// for both and callers take front() without a check.
void Context::readRates() {
    rates_.clear();
    lowIfByRate_.clear();
    uint8_t word[4] = {};
    const bool counted = vendorRead(kGetSampleRates, 0, 0, word, sizeof word) >= 1;
    const uint32_t count = le32(word);
    bool listed = false;
    // The limit also bounds the buffer to 400 bytes, so its size fits the 16-bit length.
    if (counted && count >= 1 && count <= kMaxListedRates) {
        std::vector<uint8_t> buffer(4 * count, 0);
        const uint16_t length = static_cast<uint16_t>(buffer.size());
        if (vendorRead(kGetSampleRates, 0, static_cast<uint16_t>(count), buffer.data(), length) >= 1) {
            listed = true;
            for (uint32_t k = 0; k < count; ++k) rates_.push_back(le32(&buffer[4 * k]));
            // The buffer is used again for the flags, one byte per rate at its start. Clearing it
            // makes flags missing from a short reply read as 0 (zero-IF) instead of as leftover
            // rate bytes.
            std::fill(buffer.begin(), buffer.end(), 0);
            if (vendorRead(kGetSampleRateArchitectures, 0, static_cast<uint16_t>(count), buffer.data(), length) >= 1) {
                lowIfByRate_.assign(buffer.begin(), buffer.begin() + count);
            } else {
                lowIfByRate_.assign(count, 0);
            }
        }
    }
    if (!listed) {
        rates_ = {kFallbackRateHz};
        lowIfByRate_ = {0};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    currentRate_ = rates_.front();
    lowIf_ = lowIfByRate_.front();
}

// Same two-step exchange as the rate list, with floats as entries. Any failure or a count outside
// 1 to 64 gives the default table, so the list is never empty.
void Context::readAttenuatorSteps() {
    attenuatorStepsDb_.clear();
    uint8_t word[4] = {};
    const bool counted = vendorRead(kGetAttenuationSteps, 0, 0, word, sizeof word) >= 1;
    const uint32_t count = le32(word);
    if (counted && count >= 1 && count <= kMaxAttenuatorSteps) {
        std::vector<uint8_t> buffer(4 * count, 0);
        if (vendorRead(kGetAttenuationSteps, 0, static_cast<uint16_t>(count), buffer.data(),
                       static_cast<uint16_t>(buffer.size())) >= 1) {
            for (uint32_t k = 0; k < count; ++k) attenuatorStepsDb_.push_back(leFloat(&buffer[4 * k]));
            return;
        }
    }
    attenuatorStepsDb_.assign(std::begin(kDefaultAttenuatorStepsDb), std::end(kDefaultAttenuatorStepsDb));
}

void Context::readCalibration() {
    calibrationPpb_ = 0;
    calibrationSetting8_ = 0;
    calibrationSetting12_ = 0;
    uint8_t block[kCalibrationBytes] = {};
    // A block that is incomplete or lacks the magic word leaves all three values at 0 and sends
    // nothing to the device.
    if (vendorRead(kConfigRead, 0, 0, block, sizeof block) != static_cast<int>(sizeof block)) return;
    if (le32(block) != kCalibrationMagic) return;
    calibrationPpb_ = static_cast<int32_t>(le32(block + 4));
    calibrationSetting8_ = static_cast<uint16_t>(block[8] | block[9] << 8);
    calibrationSetting12_ = le32(block + 12);
    // The device's own settings, handed back as it stored them.
    vendorWrite(kSetVctcxoCalibration, calibrationSetting8_, 0, nullptr, 0);
    // The 32-bit setting travels in two halves, low one as value and high one as index: 0x00020001
    // is sent as value 1, index 2.
    vendorWrite(kSetFrontendOptions, static_cast<uint16_t>(calibrationSetting12_ & 0xFFFF),
                static_cast<uint16_t>(calibrationSetting12_ >> 16), nullptr, 0);
}

// The caller holds mutex_, as convertSamples() uses the same balancer. Before open() there is none
// to restart.
void Context::restartBalancerLocked() {
    if (balancer_ != nullptr) hf_iq_balancer_set_point(balancer_, optimalPoint_);
}

// Splits the wanted frequency into an LO in whole kHz and a software shift. For 10,000,000 Hz on a
// zero-IF rate with no calibration or ppm, the LO is 10,005 kHz and the shift -5,000 Hz plus the
// device's remainder.
int Context::setFrequency(double hz) {
    // Both corrections are in parts per billion and add up: a sum of 1000 turns 10,000,000 Hz into
    // 10,000,010 Hz.
    const double corrected = hz * (1e9 + calibrationPpb_ + userPpb_) * 1e-9;
    bool lowIf;
    int correction;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lowIf = lowIf_ != 0;
        correction = correctionEnabled_;
    }
    const uint32_t floorKhz = lowIf ? kLowIfFloorKhz : kZeroIfFloorKhz;
    const double offsetHz = correction != 0 && !lowIf ? kLoOffsetHz : 0.0;
    uint32_t lo = static_cast<uint32_t>(static_cast<int64_t>(std::round((corrected + offsetHz) * 0.001)));
    // Below the floor the shift covers the distance: 100 kHz on a zero-IF rate puts the LO at 180
    // kHz and the shift at -80,000 Hz before the remainder.
    if (floorKhz > lo) lo = floorKhz;
    // An unchanged LO is not sent again, and the balancer keeps what it has learned; only the
    // shift moves. When the write fails, loKhz_ keeps its old value, so the next call tries again.
    if (lo != loKhz_) {
        uint8_t be[4] = {static_cast<uint8_t>(lo >> 24), static_cast<uint8_t>(lo >> 16), static_cast<uint8_t>(lo >> 8),
                         static_cast<uint8_t>(lo)};
        if (vendorWrite(kSetFrequency, 0, 0, be, sizeof be) < 4) return -1;
        loKhz_ = lo;
        uint8_t reply[4] = {};
        if (vendorRead(kGetFrequencyDelta, 0, 0, reply, sizeof reply) == 4) {
            // Bytes 1 to 3 are a signed 24-bit number, low byte first. Placing them in the top of
            // the word and shifting down by 8 carries the sign along: FF FF FF gives -1.
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(reply[1]) << 8 |
                                                   static_cast<uint32_t>(reply[2]) << 16 |
                                                   static_cast<uint32_t>(reply[3]) << 24) >> 8;
            // Byte 0 is the power of two to divide by: with 10 there and v = 512 the remainder is
            // 512 * 1000 / 1024 = 500 Hz.
            frequencyDelta_ = v * 1000.0 / std::ldexp(1.0, reply[0]);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        restartBalancerLocked();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept without correction, so that a retune after a rate or ppm change applies the factor
    // once, not on top of an earlier one.
    wantedFrequency_ = hz;
    shiftHz_ = corrected - loKhz_ * 1000.0 + frequencyDelta_;
    return 0;
}

int Context::setSampleRate(uint32_t x) {
    size_t index = x;
    // In a list of 912000 and 768000, x = 768000 gives index 1. A rate that isn't listed stays as
    // it is, and being above 100 it fails the range check below, since lists hold at most 100
    // entries.
    if (x > kMaxListedRates && !rates_.empty()) {
        const auto it = std::find(rates_.begin(), rates_.end(), x);
        if (it != rates_.end()) index = static_cast<size_t>(it - rates_.begin());
    }
    if (index >= rates_.size()) return -1;
    bool lowIf;
    double wanted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        currentRate_ = rates_[index];
        lowIf_ = lowIfByRate_[index];
        lowIf = lowIf_ != 0;
        wanted = wantedFrequency_;
    }
    clearHalt(kStreamEndpoint);
    // A low-IF rate may have left the LO as low as 84 kHz, and after opening it is 0; it is raised
    // to the zero-IF floor before the device changes to such a rate. The value 180 fits the last
    // byte of the big-endian word.
    if (!lowIf && loKhz_ < kZeroIfFloorKhz) {
        uint8_t be[4] = {0, 0, 0, kZeroIfFloorKhz};
        if (vendorWrite(kSetFrequency, 0, 0, be, sizeof be) < 4) return -1;
        loKhz_ = kZeroIfFloorKhz;
    }
    if (vendorWrite(kSetSampleRate, 0, static_cast<uint16_t>(index), nullptr, 0) != 0) return -1;
    uint8_t attenuation = 0;
    const bool got = vendorRead(kGetFilterGain, 0, 0, &attenuation, 1) == 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The device reports an attenuation in dB, turned into a linear factor here: 6 gives
        // 10^-0.3, about 0.501. Without an answer the samples are left unscaled.
        filterGain_ = got ? std::pow(10.0f, -0.05f * static_cast<float>(attenuation)) : 1.0f;
    }
    // Floor and LO offset depend on whether the new rate is low-IF, so the same wanted frequency
    // can need another LO and shift.
    setFrequency(wanted);
    return 0;
}

// Held in parts per billion like the calibration: 0.5 ppm is stored as 500. Without retune it
// takes effect at the next setFrequency().
int Context::setPpm(double ppm, bool retune) {
    userPpb_ = ppm * 1000.0;
    if (!retune) return 0;
    double wanted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted = wantedFrequency_;
    }
    return setFrequency(wanted);
}

int Context::setReceiverMode(uint8_t mode) { return vendorWrite(kReceiverMode, mode, 0, nullptr, 0) != 0 ? -1 : 0; }

// Switches the receiver off before on, so that the halt is cleared while no stream runs. The
// shift's phase starts again at 0 for the new run.
int Context::startReceiver() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        phasorRe_ = 1.0f;
        phasorIm_ = 0.0f;
    }
    if (setReceiverMode(0) != 0) return -1;
    clearHalt(kStreamEndpoint);
    return setReceiverMode(1);
}

int Context::stopReceiver() { return setReceiverMode(0); }

int Context::setAgc(uint8_t on) { return vendorWrite(kSetAgc, on, 0, nullptr, 0) < 0 ? -1 : 0; }

int Context::setAgcThreshold(uint8_t high) { return vendorWrite(kSetAgcThreshold, high, 0, nullptr, 0) < 0 ? -1 : 0; }

int Context::setAttenuationStep(uint8_t index) {
    return vendorWrite(kSetAttenuator, index, 0, nullptr, 0) < 0 ? -1 : 0;
}

// Takes the first step that is at least db, which relies on the list rising: with the default
// table 7 dB selects index 2, 12 dB.
int Context::setAttenuationDb(float db) {
    uint8_t index = 0;
    for (size_t k = 0; k < attenuatorStepsDb_.size(); ++k) {
        if (attenuatorStepsDb_[k] >= db) {
            index = static_cast<uint8_t>(k);
            break;
        }
    }
    return setAttenuationStep(index);
}

int Context::setPreamp(uint8_t on) { return vendorWrite(kSetLna, on, 0, nullptr, 0) < 0 ? -1 : 0; }

int Context::setBiasTee(uint8_t on) { return vendorWrite(kSetBiasTee, on, 0, nullptr, 0) < 0 ? -1 : 0; }

// Turns off both balancer and software shift in the conversion, which then only scales.
// setFrequency() reads it too, so the LO offset follows at the next tuning.
void Context::setCorrectionEnabled(int on) {
    std::lock_guard<std::mutex> lock(mutex_);
    correctionEnabled_ = on;
}

void Context::setOptimalPoint(float w) {
    std::lock_guard<std::mutex> lock(mutex_);
    optimalPoint_ = w;
    restartBalancerLocked();
}

void Context::convertSamples(const uint8_t* raw, HfComplex* out, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Brings int16 to the range of -1 to 1 before the filter gain: 16384 becomes 0.5 at gain 1.
    const float k = static_cast<float>(1.0 / 32768.0) * filterGain_;
    for (int n = 0; n < count; ++n) {
        const uint8_t* p = raw + 4 * static_cast<size_t>(n);
        out[n] = {static_cast<float>(le16s(p + 2)) * k, static_cast<float>(le16s(p)) * k};
    }
    if (correctionEnabled_ == 0) return;
    // Must run before the shift: the IQ image mirrors around the LO, which is at 0 Hz only until
    // the spectrum is moved.
    if (lowIf_ == 0 && balancer_ != nullptr && count >= 2) hf_iq_balancer_process(balancer_, out, count, 0);
    // The test for a zero rate also protects the division below.
    if (shiftHz_ == 0.0 || currentRate_ == 0) return;
    // Phase step per sample in radians: -5,000 Hz at 768,000 samples per second gives about
    // -0.0409.
    const double theta = shiftHz_ * kTwoPi / currentRate_;
    const float c = static_cast<float>(std::cos(theta));
    const float s = static_cast<float>(std::sin(theta));
    float pr = phasorRe_, pi = phasorIm_;
    for (int n = 0; n < count; ++n) {
        // Turns the phasor by -theta, so a signal lying at shiftHz_ from the LO ends up at 0 Hz.
        const float nr = c * pr + s * pi;
        const float ni = c * pi - s * pr;
        // 1.99 rather than 2: the magnitude settles just below 1 (about 0.995).
        const float m = 1.99f - (nr * nr + ni * ni);
        // The factor pulls the magnitude back at each sample, so rounding errors can't build up,
        // and needs no square root. It equals 1 when the squared magnitude is 0.99.
        pr = nr * m;
        pi = ni * m;
        const float x = out[n].re, y = out[n].im;
        out[n] = {x * pr - y * pi, y * pr + x * pi};
    }
    // Kept for the next block, which goes on at this phase; starting afresh would put a jump at
    // each block boundary.
    phasorRe_ = pr;
    phasorIm_ = pi;
}

// The pointer refers to the context's own storage and holds until the next open() rebuilds the
// names. An output out of range gives an empty string, not null.
const char* Context::biasTeeName(int output) const {
    if (output < 0 || output >= biasTeeCount_) return "";
    return biasTeeNames_[static_cast<size_t>(output)].data();
}

uint32_t Context::currentRate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentRate_;
}

bool Context::lowIf() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lowIf_ != 0;
}

double Context::shiftHz() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shiftHz_;
}

float Context::filterGain() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filterGain_;
}

// Both serial words read 0 when the identity could not be fetched.
uint32_t Context::serialHigh() const { return le32(boardId_ + 4); }

uint32_t Context::serialLow() const { return le32(boardId_ + 8); }

}  // namespace zovizid::device::airspyhf
