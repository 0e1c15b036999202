/*
 * Emulates a receiver behind its USB bridge, from firmware upload to the sample stream. Vendor
 * control requests are logged and then change the shared state: boot loader memory, GPIO bytes,
 * registers, gain and clock words. Reading the stream turns that state into 1024-byte packets on
 * demand, each a numbered header followed by a synthetic signal, so a register write shows in the
 * packets built after it. A receiver begun in its boot loader serves the bridge requests only
 * after an accepted restart request has been collected by takeRestart. Public methods take mutex_
 * themselves, while the helpers ending in Locked expect it to be held.
 */
#include "sim/ZudReceiver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vs_sim {
namespace {

// Appends one record as a text line, opening and closing the file each time so the line is written
// out before the request is answered. A request 0x41 of type 0x40 with value 0x9109, index 2 and
// no data gives "40 41 9109 0002 0". If the file cannot be opened the line is dropped and the
// request carries on.
void appendControlLine(const std::string& path, const ControlRecord& rec) {
    FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr) return;
    std::fprintf(f, "%02x %02x %04x %04x %u", rec.requestType, rec.request, rec.value, rec.index, rec.length);
    if (!rec.data.empty()) std::fputc(' ', f);
    for (uint8_t b : rec.data) std::fprintf(f, "%02x", b);
    std::fputc('\n', f);
    std::fclose(f);
}

}  // namespace

namespace {

// Boot loader and bridge requests as the host sends them.
constexpr uint8_t kReqRegisterWrite = 0x41;
constexpr uint8_t kReqStatusWord = 0x42;
constexpr uint8_t kReqReceiveStart = 0x43;
constexpr uint8_t kReqRamWrite = 0x44;
constexpr uint8_t kReqReceiveStop = 0x45;
constexpr uint8_t kReqEepromRead = 0x46;
constexpr uint8_t kReqStatusByte = 0x48;
constexpr uint8_t kReqGpio = 0x49;
constexpr uint8_t kReqDualGpioA = 0x4A;
constexpr uint8_t kReqDualGpioB = 0x4B;
constexpr uint8_t kReqCpuRestart = 0x40;

constexpr uint8_t kBulkAltSetting = 3;  // the streaming setting with a bulk endpoint
// These kinds index toggles_, and the packet header carries them in the same order in bits 13, 14
// and 15 of its second word.
constexpr int kEchoGain = 0, kEchoRf = 1, kEchoFs = 2;
constexpr double kTwoPi = 6.283185307179586;

// Rounds before clamping, so a sample beyond full scale sticks at the limit instead of wrapping:
// 4.0 * 8191 = 32764 becomes 8191.
int clampInt(double v, int lo, int hi) {
    const long r = std::lround(v);
    return static_cast<int>(std::clamp<long>(r, lo, hi));
}

}  // namespace

// The counts follow from the 1008 bytes left after the 16-byte header: 252 * 4, 336 * 3 and 504 *
// 2 fill them, and 384 pairs take six blocks of 164 bytes, 984 in all. An unknown format gives 0,
// which callers must not divide by.
int simSamplesPerPacket(int format) {
    static constexpr int kSamples[] = {252, 336, 384, 504, 504};
    return format >= 0 && format < 5 ? kSamples[format] : 0;
}

ZudReceiver::ZudReceiver(const ZudModel& model, std::string serial, bool inBootLoader)
    : model_(model), serial_(std::move(serial)), bootLoader_(inBootLoader) {
    grDb_ = signal_.referenceGrDb;  // signal_ is declared after grDb_
    tunerGrDb_[0] = tunerGrDb_[1] = grDb_;
    // -1 marks a port that has never been written, which a written byte of 0 must not be confused
    // with.
    for (auto& ports : gpio_) ports.fill(-1);
}

// Counts as well as tests, so it must run once per control transfer. Only requests matching both
// the number and, if one is set, the port (high byte of wValue) are counted. With failRequestAt 0
// each match fails; with 3 only the third does.
bool ZudReceiver::failsLocked(uint8_t request, uint16_t value) {
    if (faults_.failRequest != request) return false;
    if (faults_.failRequestPort >= 0 && faults_.failRequestPort != (value >> 8)) return false;
    ++failMatches_;
    return faults_.failRequestAt == 0 || failMatches_ == faults_.failRequestAt;
}

uint16_t ZudReceiver::deviceVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bootLoader_ ? kBootLoaderVersion : model_.firmwareVersion;
}

std::string ZudReceiver::serial() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serial_;
}

// The request is logged before anything can refuse it, so injected failures and stalls appear in
// the log too. Injected failures come next and override the normal answer, leaving the state
// unchanged. Returns the byte count or 0 on success, and a negative libusb code on failure.
int ZudReceiver::control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         uint8_t* data, uint16_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    ControlRecord rec{requestType, request, value, index, length, {}};
    const bool toHost = (requestType & 0x80) != 0;
    if (!toHost && data && length) rec.data.assign(data, data + length);
    if (!logFile_.empty()) appendControlLine(logFile_, rec);
    log_.push_back(std::move(rec));
    if (failsLocked(request, value)) return faults_.failRequestCode;
    // Bits 5 and 6 of the request type hold its class, and 0x40 there means vendor. -9 is
    // LIBUSB_ERROR_PIPE, which libusb reports for a stalled request.
    if ((requestType & 0x60) != 0x40) return -9;  // only vendor requests are understood

    if (bootLoader_) {
        switch (request) {
        case kReqRamWrite:
            if (toHost || (length && !data)) return -9;
            // The image grows to the furthest byte written: 64 bytes at 0x0100 make it 320 bytes
            // long, with zeros in any gap. A chunk sent again overwrites its old place and never
            // shortens the image.
            if (ram_.size() < static_cast<size_t>(value) + length) ram_.resize(static_cast<size_t>(value) + length);
            if (length) std::memcpy(ram_.data() + value, data, length);
            return length;
        case kReqRegisterWrite:
            return value == 0x8008 ? 0 : -9;  // CPU hold before the restart
        case kReqCpuRestart:
            if (value != 1 || ram_.empty()) return -9;
            // Only notes the restart; the boot loader keeps answering until takeRestart switches
            // over. The restart stays pending whatever restartAnswer is, so a test can have the
            // request report an error and still get a restarted device.
            restartPending_ = true;
            return faults_.restartAnswer;
        case kReqEepromRead:
            if (!toHost) return -9;
            // Addresses wrap at 256 bytes: four bytes from 0xFE come from 0xFE, 0xFF, 0x00 and
            // 0x01.
            for (uint16_t i = 0; i < length; ++i) data[i] = eeprom_[(value + i) & 0xFF];
            return length;
        default:
            return -9;
        }
    }

    switch (request) {
    case kReqRegisterWrite:
        // The register number is the low byte of wValue; the 24-bit word is wIndex followed by the
        // high byte of wValue. Value 0x9109 with index 0x0002 writes 0x000291 to register 0x09.
        applyRegisterLocked(static_cast<uint8_t>(value & 0xFF), (static_cast<uint32_t>(index) << 8) | (value >> 8));
        return 0;
    case kReqStatusWord:
        if (!toHost || length < 4) return -9;
        std::memset(data, 0, length);
        return length;
    case kReqReceiveStart:
        receiving_ = true;
        // Marks the current packet as used up, so that the first read after a start builds a new
        // one instead of sending the tail left from before the last stop.
        packetPos_ = packet_.size();
        if (alt_ == kBulkAltSetting && faults_.startOffsetBytes % 1024 != 0) {
            // The host's first bulk transfer begins inside a packet (an
            // isochronous packet always carries whole stream packets).
            makePacketLocked();
            // An offset of 1536 starts the host 512 bytes into the packet just built; whole
            // packets in the offset make no difference.
            packetPos_ = faults_.startOffsetBytes % 1024;
        }
        return 0;
    case kReqReceiveStop:
        receiving_ = false;
        return 0;
    case kReqStatusByte:
        if (!toHost || length < 1) return -9;
        data[0] = statusByte_;
        return 1;
    case kReqEepromRead:
        if (!toHost) return -9;
        for (uint16_t i = 0; i < length; ++i) data[i] = eeprom_[(value + i) & 0xFF];
        return length;
    case kReqGpio:
    case kReqDualGpioA:
    case kReqDualGpioB:
        // The three GPIO requests are consecutive, so their distance from 0x49 picks the expander.
        // The high byte of wValue is the port and the low byte its new content: 0x1380 stores 0x80
        // for port 0x13.
        gpio_[static_cast<size_t>(request - kReqGpio)][value >> 8] = static_cast<int16_t>(value & 0xFF);
        return 0;
    default:
        return -9;
    }
}

void ZudReceiver::applyRegisterLocked(uint8_t reg, uint32_t value) {
    // Bit 5 of the register number asks for a synchronous write; the emulator
    // applies it at once.
    const uint8_t base = reg & 0x1F;
    // Register values are 24-bit words (the bridge word of register 0x08 among them).
    value &= 0xFFFFFF;
    // The mask above has removed bit 5, so a write to 0x29 lands in the same slot as one to 0x09.
    registers_[base & 0x3F] = value;
    if (base == 0x09) {
        const uint32_t tunerReg = value & 0x0F;
        if (tunerReg == 1) {
            // Bits 4 to 11 of the tuner word are the gain reduction in dB: 0x000291 addresses
            // tuner register 1 and sets 0x29, or 41 dB. grDb_ takes it even when no tuner of an
            // RSPduo is selected.
            grDb_ = static_cast<int>((value >> 4) & 0xFF);
            // A single-tuner bridge reaches its one tuner; the RSPduo's the selected ones.
            const int reach = model_.tuners > 1 ? selectedTunersLocked() : 3;
            // Bit 0 of the mask stands for tuner A and bit 1 for tuner B. A single-tuner model
            // uses 3, which keeps both entries equal to grDb_.
            if (reach & 1) tunerGrDb_[0] = grDb_;
            if (reach & 2) tunerGrDb_[1] = grDb_;
            scheduleEchoLocked(kEchoGain);
        } else if (tunerReg == 2) {
            scheduleEchoLocked(kEchoRf);
        }
    } else if (base == 0x04) {
        // The fraction is only stored here. It causes no echo of its own, as the echo for a new
        // rate follows the register 0x03 write.
        clockFrac_ = value & 0xFFFFF;
    } else if (base == 0x03 && (value & 3) == 3) {
        // The clock pair ends with register 0x03; its other writes (stream
        // format change, power down) have the low bits clear.
        clockWord_ = value;
        scheduleEchoLocked(kEchoFs);
    }
}

// Notes the packet in which the header bit for this kind is to flip. packetIndex_ is the number of
// the next packet to be built, so with 10 packets built and a delay of 4, packet 14 is the first
// to show the change. Setting noEcho later does not withdraw echoes already queued.
void ZudReceiver::scheduleEchoLocked(int kind) {
    if (faults_.noEcho) return;
    echoes_.emplace_back(packetIndex_ + faults_.echoDelayPackets, kind);
}

int ZudReceiver::setAltSetting(int interface, int alt) {
    std::lock_guard<std::mutex> lock(mutex_);
    // -5 is LIBUSB_ERROR_NOT_FOUND. Settings 0 to 4 of interface 0 exist, and none of them while
    // the boot loader runs.
    if (interface != 0 || alt < 0 || alt > 4 || bootLoader_) return -5;
    alt_ = static_cast<uint8_t>(alt);
    return 0;
}

// Answers only index 3, the serial number. The text is cut to leave room for the terminating zero,
// which the returned length does not count: a 10-character serial in a 5-byte buffer gives 4.
int ZudReceiver::stringDescriptor(uint8_t index, uint8_t* buffer, int length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (faults_.failSerial) return -9;
    if (index != 3 || length <= 0) return -9;
    const int n = std::min<int>(static_cast<int>(serial_.size()), length - 1);
    std::memcpy(buffer, serial_.data(), static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

bool ZudReceiver::receiving() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return receiving_ && !faults_.stalled;
}

bool ZudReceiver::stalled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.stalled;
}

bool ZudReceiver::halted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.halted;
}

uint8_t ZudReceiver::altSetting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alt_;
}

int ZudReceiver::payloadFormat() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloadFormatLocked();
}

// Serves the packets as one continuous byte stream, so reads need not match packet borders.
// Reading 1500 bytes from a border takes one packet and 476 bytes of the next, and the following
// call goes on from there. Setting changes never alter the rest of a packet already built.
void ZudReceiver::readStream(uint8_t* dst, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (n > 0) {
        if (packetPos_ >= packet_.size()) {
            makePacketLocked();
            packetPos_ = 0;
        }
        const size_t take = std::min(n, packet_.size() - packetPos_);
        std::memcpy(dst, packet_.data() + packetPos_, take);
        packetPos_ += take;
        dst += take;
        n -= take;
    }
}

// Due echoes are applied before the header is written, so the flipped bit and the settings behind
// it can be seen in the same packet. The payload starts at byte 16.
void ZudReceiver::makePacketLocked() {
    for (auto it = echoes_.begin(); it != echoes_.end();) {
        if (it->first <= packetIndex_) {
            // The host sees a change of this bit, not its level; two echoes of one kind due in the
            // same packet therefore cancel out.
            toggles_[static_cast<size_t>(it->second)] ^= 1;
            it = echoes_.erase(it);
        } else {
            ++it;
        }
    }
    // The sample number has 42 bits in the header: the low 32 in bytes 0 to 3, the top 10 in the
    // word at bytes 4 and 5. Sample 0x100000005 is sent as 05 00 00 00 with bit 0 of that word
    // set.
    const uint64_t sn = sampleNumber_ & ((1ull << 42) - 1);
    packet_.fill(0);
    for (int b = 0; b < 4; ++b) packet_[static_cast<size_t>(b)] = static_cast<uint8_t>(sn >> (8 * b));
    const uint16_t word = static_cast<uint16_t>(((sn >> 32) & 0x3FF) | (toggles_[kEchoGain] << 13) |
                                                (toggles_[kEchoRf] << 14) | (toggles_[kEchoFs] << 15));
    packet_[4] = static_cast<uint8_t>(word & 0xFF);
    packet_[5] = static_cast<uint8_t>(word >> 8);
    const int format = payloadFormatLocked();
    encodePayloadLocked(packet_.data() + 16, format);
    // Uses the same format as the payload just encoded, so the next header continues from the
    // number of samples really sent. A receive start does not reset this count.
    sampleNumber_ += static_cast<uint64_t>(simSamplesPerPacket(format));
    ++packetIndex_;
}

int ZudReceiver::payloadFormatLocked() const {
    // The bridge takes the payload format from its register 0x07 (bit 7 only
    // marks the faster packet rate); the alternate setting says nothing but
    // the packet rate. Tests that stream without programming the bridge get
    // the format numbered like the alternate setting they chose.
    struct FormatCode {
        uint32_t code;
        int format;
    };
    static constexpr FormatCode kCodes[] = {
        {20, 0},    // 252 16-bit pairs
        {5, 1},     // 336 12-bit pairs
        {37, 2},    // 384 10-bit pairs
        {3092, 3},  // 504 8-bit pairs
        {1044, 4},  // 504 real 16-bit words (low IF)
    };
    // With bit 7 masked off, 20 and 148 both select format 0.
    const uint32_t code = registers_[0x07] & ~0x80u;
    for (const FormatCode& c : kCodes) {
        if (c.code == code) return c.format;
    }
    return alt_ <= 4 ? alt_ : 0;
}

// Returns a mask, 1 for tuner A and 2 for tuner B, from the top two bits of port 0x13 on the first
// dual expander: 0x40 gives 1, 0xC0 gives 2, 0x80 gives 3. A port not yet written selects none.
int ZudReceiver::selectedTunersLocked() const {
    const int16_t byte = gpio_[static_cast<size_t>(kReqDualGpioA - kReqGpio)][0x13];
    if (byte < 0) return 0;
    switch ((byte >> 6) & 3) {
        case 1: return 1;
        case 3: return 2;
        case 2: return 3;
        default: return 0;
    }
}

bool ZudReceiver::dualStreamLocked() const {
    if (model_.tuners < 2) return false;
    const int16_t ref12 = gpio_[static_cast<size_t>(kReqDualGpioA - kReqGpio)][0x12];
    const int16_t ref13 = gpio_[static_cast<size_t>(kReqDualGpioA - kReqGpio)][0x13];
    if (ref12 < 0 || ref13 < 0) return false;
    // Both tuners stream when bit 7 of port 0x12 and bit 0 of port 0x13 differ: 0x80 with 0x00 is
    // dual, 0x80 with 0x01 is not.
    return ((ref12 >> 7) & 1) != (ref13 & 1);
}

// Works out once per packet what stays constant over it, so that the sample loop needs no powers
// or trigonometry. The plan points at the phase members it continues, so finishSignalLocked must
// follow under the same lock.
ZudReceiver::SignalPlan ZudReceiver::planSignalLocked() {
    SignalPlan plan;
    plan.sigma = std::pow(10.0, signal_.noiseDbfs / 20.0);
    auto toneAmp = [this](int gr, bool tunerB = false) {
        if (signal_.clipping) return 4.0;  // clipped at full scale whatever the gain
        const double dbfs = tunerB && !std::isnan(signal_.toneBDbfs) ? signal_.toneBDbfs : signal_.toneDbfs;
        // Each dB of reduction above referenceGrDb lowers the tone by one dB: -20 dBFS at a
        // reference of 40 becomes -40 dBFS, amplitude 0.01, at 60. The noise level does not follow
        // the gain.
        return std::pow(10.0, (dbfs - (gr - signal_.referenceGrDb)) / 20.0);
    };
    const double paced = paceRateHzLocked();
    const double rate = paced > 0.0 ? paced : signal_.sampleRateHz;
    auto tone = [rate](double& phase, double offsetHz, ToneRotor& rotor, double& step, double*& slot) {
        step = kTwoPi * offsetHz / rate;
        rotor.start(phase, step);
        slot = &phase;
    };
    if (dualStreamLocked()) {
        // Each tuner's real low-IF signal: tuner A in I, tuner B in Q.
        plan.mode = SignalPlan::Mode::Dual;
        plan.ampI = toneAmp(tunerGrDb_[0]);
        plan.ampQ = toneAmp(tunerGrDb_[1], true);
        // The tuners' LO sits above the RF: a tone above the tuned RF lands below the IF.
        tone(duoPhaseA_, signal_.duoIfHz - signal_.toneOffsetHz, plan.a, plan.stepA, plan.phaseA);
        tone(duoPhaseB_, signal_.duoIfHz - signal_.toneBOffsetHz, plan.b, plan.stepB, plan.phaseB);
        return plan;
    }
    // An RSPduo streaming tuner B alone carries tuner B's tone.
    const bool tunerB = model_.tuners > 1 && selectedTunersLocked() == 2;
    // On an RSPduo the amplitude must come from the streaming tuner's own entry, because grDb_
    // holds the last gain written to either.
    plan.ampI = toneAmp(model_.tuners > 1 ? tunerGrDb_[tunerB ? 1 : 0] : grDb_, tunerB);
    // Only the RSPdx and its twin have the HDR converter: on the other models
    // that bit of the bridge word means something else.
    const bool hdrModel = model_.productId == 0x3030 || model_.productId == 0x3060;
    if (hdrModel && (registers_[0x08] & 0x400)) {
        plan.mode = SignalPlan::Mode::Hdr;
        tone(hdrPhase_, signal_.hdrToneHz, plan.a, plan.stepA, plan.phaseA);
        return plan;
    }
    plan.ampQ = plan.ampI * signal_.gainImbalance;
    plan.cosErr = std::cos(signal_.phaseErrorRad);
    plan.sinErr = std::sin(signal_.phaseErrorRad);
    // The tone keeps its offset at whatever ADC rate the driver programmed.
    tone(tunerB ? phaseB_ : phase_, tunerB ? signal_.toneBOffsetHz : signal_.toneOffsetHz, plan.a, plan.stepA,
         plan.phaseA);
    return plan;
}

// Takes one noise pair per sample in all modes. noisePos_ lives on between packets, so the noise
// does not restart with each one; its masked wrap relies on the table size being a power of two.
void ZudReceiver::nextSampleLocked(SignalPlan& plan, double& i, double& q) {
    const std::complex<float> n = NoiseTable::pairs()[noisePos_];
    noisePos_ = (noisePos_ + 1) & (NoiseTable::kSize - 1);
    const double ni = plan.sigma * n.real(), nq = plan.sigma * n.imag();
    switch (plan.mode) {
    case SignalPlan::Mode::Dual:
        i = plan.ampI * plan.a.c + ni;
        q = plan.ampQ * plan.b.c + nq;
        // Only the dual mode starts the second rotor, so only this mode moves it.
        plan.b.advance();
        break;
    case SignalPlan::Mode::Hdr:
        i = plan.ampI * plan.a.c + ni;
        q = 0.0;
        break;
    case SignalPlan::Mode::Single:
        i = plan.ampI * plan.a.c + signal_.dcI + ni;
        // sin(phase + error) from the rotor's pair.
        q = plan.ampQ * (plan.a.s * plan.cosErr + plan.a.c * plan.sinErr) + signal_.dcQ + nq;
        break;
    }
    plan.a.advance();
    ++plan.samples;
}

void ZudReceiver::finishSignalLocked(const SignalPlan& plan) {
    // The phases move on exactly, not by the rotors' accumulated rounding.
    const double n = static_cast<double>(plan.samples);
    // Carries the tone into the next packet without a jump: a step of 0.1 over 252 samples adds
    // 25.2 radians, leaving about 0.067 after whole turns. phaseB is null unless both tuners
    // stream.
    if (plan.phaseA != nullptr) *plan.phaseA = std::fmod(*plan.phaseA + plan.stepA * n, kTwoPi);
    if (plan.phaseB != nullptr) *plan.phaseB = std::fmod(*plan.phaseB + plan.stepB * n, kTwoPi);
}

// Expects p to be zeroed, since format 2 only sets bits and leaves its last 24 bytes alone. Both
// the sample count and the layout depend on format, so they must be changed together.
void ZudReceiver::encodePayloadLocked(uint8_t* p, int format) {
    const int n = simSamplesPerPacket(format);
    double i = 0, q = 0;
    SignalPlan plan = planSignalLocked();
    switch (format) {
    case 0:  // 14-bit values in 16-bit words, I then Q
        for (int k = 0; k < n; ++k) {
            nextSampleLocked(plan, i, q);
            const uint16_t wi = static_cast<uint16_t>(clampInt(i * 8191, -8192, 8191));
            const uint16_t wq = static_cast<uint16_t>(clampInt(q * 8191, -8192, 8191));
            p[4 * k] = wi & 0xFF, p[4 * k + 1] = wi >> 8, p[4 * k + 2] = wq & 0xFF, p[4 * k + 3] = wq >> 8;
        }
        break;
    case 1:  // 12-bit pairs in three bytes
        for (int k = 0; k < n; ++k) {
            nextSampleLocked(plan, i, q);
            const uint32_t vi = static_cast<uint32_t>(clampInt(i * 2047, -2048, 2047)) & 0xFFF;
            const uint32_t vq = static_cast<uint32_t>(clampInt(q * 2047, -2048, 2047)) & 0xFFF;
            p[3 * k] = vi & 0xFF;
            // The middle byte is shared: I = 0x123 and Q = 0x456 are stored as 23 61 45.
            p[3 * k + 1] = static_cast<uint8_t>((vi >> 8) | ((vq & 0x0F) << 4));
            p[3 * k + 2] = static_cast<uint8_t>(vq >> 4);
        }
        break;
    case 2:  // six blocks of 64 pairs in a 20-bit-per-pair bit stream; shift code 2 (none)
        for (int b = 0; b < 6; ++b) {
            // A block is 160 bytes of packed samples (64 pairs of 20 bits) and 4 bytes of shift
            // codes.
            uint8_t* blk = p + 164 * b;
            for (int k = 0; k < 64; ++k) {
                nextSampleLocked(plan, i, q);
                const uint32_t vi = static_cast<uint32_t>(clampInt(i * 511, -512, 511)) & 0x3FF;
                const uint32_t vq = static_cast<uint32_t>(clampInt(q * 511, -512, 511)) & 0x3FF;
                const uint32_t bits = vi | (vq << 10);
                for (int t = 0; t < 20; ++t)
                    if (bits >> t & 1) {
                        // Bits run from the lowest of each byte upwards, without padding between
                        // pairs: pair 1 starts at bit 20, which is bit 4 of byte 2.
                        const int pos = 20 * k + t;
                        blk[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
                    }
            }
            blk[160] = blk[161] = blk[162] = blk[163] = 0xAA;  // every group code 2
        }
        break;
    case 3:  // signed bytes, I then Q
        for (int k = 0; k < n; ++k) {
            nextSampleLocked(plan, i, q);
            p[2 * k] = static_cast<uint8_t>(clampInt(i * 127, -128, 127));
            p[2 * k + 1] = static_cast<uint8_t>(clampInt(q * 127, -128, 127));
        }
        break;
    default:  // one real channel of 14-bit values
        for (int k = 0; k < n; ++k) {
            nextSampleLocked(plan, i, q);
            const uint16_t w = static_cast<uint16_t>(clampInt(i * 8191, -8192, 8191));
            p[2 * k] = w & 0xFF, p[2 * k + 1] = w >> 8;
        }
        break;
    }
    finishSignalLocked(plan);
}

// Hands a pending restart over exactly once and switches to the bridge firmware, after which
// deviceVersion reports the model's version. The uploaded image is kept, so it can still be
// examined.
bool ZudReceiver::takeRestart() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!restartPending_) return false;
    restartPending_ = false;
    bootLoader_ = false;
    return true;
}

std::vector<uint8_t> ZudReceiver::uploadedImage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ram_;
}

void ZudReceiver::setEeprom(uint16_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < bytes.size(); ++i) eeprom_[(address + i) & 0xFF] = bytes[i];
}

std::vector<ControlRecord> ZudReceiver::controlLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void ZudReceiver::clearControlLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

uint32_t ZudReceiver::registerValue(uint8_t reg) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Writes are stored with bit 5 of the number removed, so ask for a register by its number
    // below 0x20.
    return registers_[reg & 0x3F];
}

int ZudReceiver::gainReductionDb() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return grDb_;
}

int ZudReceiver::tunerGainReductionDb(int tuner) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tuner == 2 ? tunerGrDb_[1] : tunerGrDb_[0];
}

int ZudReceiver::selectedTuners() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return selectedTunersLocked();
}

bool ZudReceiver::dualStream() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dualStreamLocked();
}

uint64_t ZudReceiver::packetsSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts packets built, including one that the host has read only in part.
    return packetIndex_;
}

double ZudReceiver::sampleRateHz() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signal_.sampleRateHz;
}

int ZudReceiver::gpioByte(uint8_t request, uint8_t port) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request < kReqGpio || request > kReqDualGpioB) return -1;
    // -1 stands both for a port not yet written and for a request that is not a GPIO one.
    return gpio_[static_cast<size_t>(request - kReqGpio)][port];
}

bool ZudReceiver::biasTOn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const BiasTSwitch& b = model_.biasT;
    if (b.request < kReqGpio || b.request > kReqDualGpioB) return false;
    const int byte = gpio_[static_cast<size_t>(b.request - kReqGpio)][b.port];
    // The switch is active low. For the RSP1A, with bit 0x10 of port 0x13, a written 0x00 means on
    // and 0x10 off; a port never written counts as off.
    return byte >= 0 && (byte & b.bit) == 0;
}

// Returns 0 until a complete clock word has arrived, which callers take as a sign to use the
// signal's own rate.
double ZudReceiver::paceRateHzLocked() const {
    // The bridge's ADC clock: (N + frac / 2^20) * 24 MHz / (12 * divider),
    // N in bits 7-11 of register 0x03, the divider in bits 2-4 as
    // (divider - 2) / 2. The crystal is exact: no ppm here.
    if ((clockWord_ & 3) != 3) return 0.0;
    // For example, 0x207 holds N = 4 and divider code 1, a divider of 4: 4 * 24 MHz / 48 = 2 MHz.
    // A fraction of 0x80000 makes the ratio 4.5 and the rate 2.25 MHz.
    const uint32_t n = (clockWord_ >> 7) & 0x1F;
    const uint32_t divider = ((clockWord_ >> 2) & 0x7) * 2 + 2;
    const double ratio = n + clockFrac_ / 1048576.0;
    return ratio * 24e6 / (12.0 * divider);
}

double ZudReceiver::programmedSampleRateHz() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paceRateHzLocked();
}

double ZudReceiver::streamBytesPerSecond() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Paced at the rate the driver programmed; a test that streams without
    // programming a clock gets its signal's rate.
    const double programmed = paceRateHzLocked();
    const double rate = programmed > 0.0 ? programmed : signal_.sampleRateHz;
    // Packets per second times 1024, so header and padding are counted: 2 MHz in format 0 is about
    // 7937 packets, or 8.13 MB, per second. The floor of 1 avoids dividing by zero.
    return rate / std::max(simSamplesPerPacket(payloadFormatLocked()), 1) * 1024.0;
}

SimFaults ZudReceiver::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void ZudReceiver::setFaults(const SimFaults& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = f;
    // A new fault set counts its matches from zero, so failRequestAt refers to requests made after
    // this call.
    failMatches_ = 0;
}

void ZudReceiver::setSignal(const SimSignal& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The gain stays as last programmed, so a new referenceGrDb changes the tone's level without
    // any gain write. The next packet built is the first to use the new signal.
    signal_ = s;
}

SimSignal ZudReceiver::signal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signal_;
}

void ZudReceiver::setControlLogFile(std::string path) {
    std::lock_guard<std::mutex> lock(mutex_);
    logFile_ = std::move(path);
}

void ZudReceiver::setStatusByte(uint8_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusByte_ = status;
}

}  // namespace vs_sim
