#include "sim/RtlDongle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vs_sim {
namespace {

constexpr int kNack = -9;
constexpr int kDemodBlock = 0, kUsbBlock = 1, kSysBlock = 2, kI2cBlock = 6;
constexpr uint16_t kEpaCtl = 0x2148;  // USB endpoint A control: 0x1002 holds it in reset
constexpr uint16_t kDemodCtl = 0x3000;
constexpr uint16_t kGpioOutput = 0x3001, kGpioOutputEnable = 0x3003;
constexpr uint8_t kDemodPoweredUp = 0xE8;
constexpr double kXtalHz = 28.8e6;
constexpr double kTwoPi = 6.283185307179586;

// The first four rows share their USB ids, and the first two also their strings, so rows are
// looked up by name.
constexpr DongleRow kRows[] = {
    {"RTL-SDR", 0x0BDA, 0x2838, "Realtek", "RTL2838UHIDIR", SimTuner::R820T},
    {"RTL-SDR-R828D", 0x0BDA, 0x2838, "Realtek", "RTL2838UHIDIR", SimTuner::R828D},
    {"BLOG-V4", 0x0BDA, 0x2838, "RTLSDRBlog", "Blog V4", SimTuner::R828D},
    {"BLOG-V4L", 0x0BDA, 0x2838, "RTLSDRBlog", "Blog V4L", SimTuner::R820T},
    {"RTL-E4000", 0x0BDA, 0x2832, "Realtek", "RTL2832U", SimTuner::E4000},
    {"RTL-FC0012", 0x1D19, 0x1101, "Realtek", "RTL2832U", SimTuner::FC0012},
    {"RTL-FC0013", 0x0CCD, 0x00A9, "Realtek", "RTL2832U", SimTuner::FC0013},
    {"RTL-FC2580", 0x1B80, 0xD393, "Realtek", "RTL2832U", SimTuner::FC2580},
    {"RTL-NOTUNER", 0x0BDA, 0x2832, "Realtek", "RTL2832U", SimTuner::None},
};

struct TunerName {
    const char* name;
    SimTuner tuner;
};
constexpr TunerName kTunerNames[] = {
    {"none", SimTuner::None},     {"E4000", SimTuner::E4000},   {"FC0012", SimTuner::FC0012},
    {"FC0013", SimTuner::FC0013}, {"FC2580", SimTuner::FC2580}, {"R820T", SimTuner::R820T},
    {"R828D", SimTuner::R828D},
};

// None gives null, so code that uses the chip has to test for it.
std::unique_ptr<SimTunerChip> makeTuner(SimTuner tuner) {
    switch (tuner) {
    case SimTuner::E4000: return std::make_unique<SimE4000Chip>();
    case SimTuner::FC0012: return std::make_unique<SimFc001xChip>(false);
    case SimTuner::FC0013: return std::make_unique<SimFc001xChip>(true);
    case SimTuner::FC2580: return std::make_unique<SimFc2580Chip>();
    case SimTuner::R820T: return std::make_unique<SimR82xxChip>(0x34);
    case SimTuner::R828D: return std::make_unique<SimR82xxChip>(0x74);
    case SimTuner::None: break;
    }
    return nullptr;
}

uint8_t toByte(double fullScaleFraction) {
    return static_cast<uint8_t>(std::clamp(std::lround(127.5 + 127.5 * fullScaleFraction), 0L, 255L));
}

}  // namespace

// The result points into the static table, so it stays valid and is not to be freed. An unknown or
// null name gives null.
const DongleRow* findDongleRow(const char* name) {
    if (!name) return nullptr;
    for (const DongleRow& row : kRows)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

const SimTuner* findSimTuner(const char* name) {
    if (!name) return nullptr;
    for (const TunerName& t : kTunerNames)
        if (std::strcmp(t.name, name) == 0) return &t.tuner;
    return nullptr;
}

RtlDongle::RtlDongle(const DongleRow& row, std::string serial) : RtlDongle(row, row.tuner, std::move(serial)) {}

// Takes the tuner apart from the row, so a test can fit a chip the row does not name.
RtlDongle::RtlDongle(const DongleRow& row, SimTuner tuner, std::string serial)
    : row_(row), serial_(std::move(serial)), tuner_(makeTuner(tuner)), usb_(0x10000), sys_(0x10000) {
    // Both pointers only borrow the chip tuner_ owns. Each is null when the chip is of another
    // type or absent, so their users check first.
    r82xx_ = dynamic_cast<SimR82xxChip*>(tuner_.get());
    registerChip_ = dynamic_cast<SimRegisterChip*>(tuner_.get());
}

bool RtlDongle::setTunerOption(const std::string& option) {
    std::lock_guard<std::mutex> lock(mutex_);
    return registerChip_ != nullptr && registerChip_->setOption(option);
}

// Parks the calling transfer while holdControl is set. The wait gives up the mutex, which lets
// releaseControl() and waitHeldControls() in meanwhile.
void RtlDongle::waitWhileHeld(std::unique_lock<std::mutex>& lock, uint16_t index, const uint8_t* data,
                              uint16_t length) {
    if (!dongleFaults_.holdControl) return;
    // A negative register holds every transfer; otherwise only a tuner write that starts at that
    // register waits.
    if (dongleFaults_.heldTunerRegister >= 0) {
        // A tuner write through the I2C block names its first register in its first byte.
        const bool tunerWrite = (index >> 8) == kI2cBlock && (index & 0x10) != 0 && data != nullptr && length > 0;
        if (!tunerWrite || data[0] != dongleFaults_.heldTunerRegister) return;
    }
    ++heldControls_;
    // Wakes waitHeldControls(), which shares this condition variable with the held transfers. Each
    // side rechecks its own condition after a wake-up.
    released_.notify_all();
    released_.wait(lock, [this] { return !dongleFaults_.holdControl; });
    --heldControls_;
}

int RtlDongle::control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                       uint16_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    waitWhileHeld(lock, index, data, length);
    ControlRecord rec{requestType, request, value, index, length, {}};
    const bool toHost = (requestType & 0x80) != 0;
    if (!toHost && data && length) rec.data.assign(data, data + length);
    // Logged before any check, so failed and refused transfers appear in the log too.
    log_.push_back(rec);
    // The default of -1 matches no request, since a request is an unsigned byte.
    if (faults_.failRequest == request) return faults_.failRequestCode;
    // GET_DESCRIPTOR is the one standard request answered, and only for the device descriptor:
    // type 1, index 0.
    if (requestType == 0x80 && request == 6) return value == 0x0100 ? deviceDescriptor(data, length) : kNack;
    // Bits 0x60 hold the request type, and 0x40 means vendor. A data stage without a buffer is
    // refused here, so the handlers need no null check.
    if ((requestType & 0x60) != 0x40 || request != 0 || (length && !data)) return kNack;
    // Index 0x0610 is an I2C write: block 6 with the write flag set.
    const bool writeFlag = (index & 0x10) != 0;
    if (toHost == writeFlag) return kNack;  // a read with the write flag, or the other way round
    const int block = index >> 8;
    switch (block) {
    case kDemodBlock: return demodAccess(!toHost, value, index, data, length);
    case kUsbBlock:
    case kSysBlock: return blockAccess(!toHost, block, value, data, length);
    case kI2cBlock: return i2cAccess(!toHost, rec, static_cast<uint8_t>(value & 0xFF), data, length);
    default: return kNack;
    }
}

int RtlDongle::demodAccess(bool write, uint16_t value, uint16_t index, uint8_t* data, uint16_t length) {
    // The register is in the high byte of the value and the low byte must be 0x20. Value 0x9F20
    // with index 0x0011 and four bytes writes page 1, registers 0x9F to 0xA2.
    if ((value & 0xFF) != 0x20) return kNack;
    const int page = index & 0x0F;
    const int addr = value >> 8;
    if (addr + length > 256) return kNack;
    auto& regs = demod_[static_cast<size_t>(page)];
    for (int i = 0; i < length; ++i) {
        if (write) regs[static_cast<size_t>(addr + i)] = data[i];
        else data[i] = regs[static_cast<size_t>(addr + i)];
    }
    return length;
}

int RtlDongle::blockAccess(bool write, int block, uint16_t addr, uint8_t* data, uint16_t length) {
    std::vector<uint8_t>& regs = block == kUsbBlock ? usb_ : sys_;
    // Checked before the loop, so a transfer running past the end changes nothing.
    if (addr + length > regs.size()) return kNack;
    for (int i = 0; i < length; ++i) {
        if (write) regs[addr + static_cast<size_t>(i)] = data[i];
        else data[i] = regs[addr + static_cast<size_t>(i)];
    }
    // True when the transfer overlaps 0x3001 to 0x3003, even if it starts lower: two bytes at
    // 0x3000 reach 0x3001.
    const bool gpio = addr <= kGpioOutputEnable && addr + length > kGpioOutput;
    // Told after the registers are stored, so the chip gets the new levels.
    if (write && block == kSysBlock && gpio && tuner_) tuner_->gpioChanged(sys_[kGpioOutput], sys_[kGpioOutputEnable]);
    if (write && block == kUsbBlock && addr == kEpaCtl) {
        streamPos_ = 0;
        phase_ = 0.0;
        clipAccumulator_ = 0.0;
    }
    return length;
}

int RtlDongle::i2cAccess(bool write, const ControlRecord& rec, uint8_t address, uint8_t* data, uint16_t length) {
    // Bit 3 of this register is the I2C repeater. While it is off the tuner can't be reached, and
    // the attempt is kept for refusedI2c(). A wrong address is refused as well, but is not listed
    // there.
    if ((demod_[1][0x01] & 0x08) == 0) {
        refused_.push_back(rec);
        return kNack;
    }
    if (!tuner_ || tuner_->address() != address) return kNack;
    return write ? tuner_->write(data, length) : tuner_->read(data, length);
}

int RtlDongle::deviceDescriptor(uint8_t* data, uint16_t length) const {
    // A USB 2.0 device descriptor, low bytes first. The 1, 2, 3 near its end are the string
    // indexes stringDescriptor answers.
    const uint8_t d[18] = {18,   1,    0x00, 0x02, 0, 0, 0, 64,
                           static_cast<uint8_t>(row_.vendorId & 0xFF), static_cast<uint8_t>(row_.vendorId >> 8),
                           static_cast<uint8_t>(row_.productId & 0xFF), static_cast<uint8_t>(row_.productId >> 8),
                           0x00, 0x01, 1, 2, 3, 1};
    // A shorter request gets the leading part only, as hosts may ask for a few bytes first.
    const int n = std::min<int>(length, 18);
    if (n > 0 && !data) return kNack;
    std::memcpy(data, d, static_cast<size_t>(n));
    return n;
}

int RtlDongle::setAltSetting(int interface, int alt) { return interface == 0 && alt == 0 ? 0 : -5; }

int RtlDongle::stringDescriptor(uint8_t index, uint8_t* buffer, int length) {
    const char* text = nullptr;
    switch (index) {
    case 1: text = row_.manufacturer; break;
    case 2: text = row_.product; break;
    case 3: text = serial_.c_str(); break;
    default: return kNack;
    }
    if (length <= 0) return kNack;
    // One byte is kept for the terminator, which the result does not count: "Realtek" in five
    // bytes becomes "Real" and returns 4.
    const int n = std::min<int>(static_cast<int>(std::strlen(text)), length - 1);
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

double RtlDongle::sampleRateLocked() const {
    const auto& p1 = demod_[1];
    // Four registers, high byte first, form the resampler ratio: 0x03840000 gives 2,048,000 Hz.
    const uint32_t ratio = (static_cast<uint32_t>(p1[0x9F]) << 24) | (static_cast<uint32_t>(p1[0xA0]) << 16) |
                           (static_cast<uint32_t>(p1[0xA1]) << 8) | p1[0xA2];
    // No ratio written yet; 0.0 also keeps receiving() false.
    if (ratio == 0) return 0.0;
    // Bit 27 is repeated in bit 28. Ratio 0x08000000 thus counts as 0x18000000 and gives 300,000
    // Hz; without the copy it would give 900,000.
    const uint32_t real = ratio | ((ratio & 0x08000000u) << 1);
    return kXtalHz * 4194304.0 / real;
}

bool RtlDongle::receiving() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Streaming needs the endpoint out of reset (both bytes zero), the demodulator powered up and
    // a usable rate. The Locked form is called because mutex_ is already held.
    return usb_[kEpaCtl] == 0 && usb_[kEpaCtl + 1] == 0 && sys_[kDemodCtl] == kDemodPoweredUp &&
           sampleRateLocked() > 0.0 && !faults_.stalled;
}

bool RtlDongle::stalled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.stalled;
}

double RtlDongle::streamBytesPerSecond() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return 2.0 * sampleRateLocked();
}

uint8_t RtlDongle::nextByteLocked() {
    const uint64_t pos = streamPos_++;
    // The fraction adds up byte by byte, which spreads clipping evenly without chance: from a
    // fresh start, 0.25 replaces positions 3, 7, 11 and so on. Clipping comes before the choice of
    // signal, so it applies to every kind.
    clipAccumulator_ += signal_.clipFraction;
    if (clipAccumulator_ >= 1.0) {
        clipAccumulator_ -= 1.0;
        return (pos & 2) ? 255 : 0;
    }
    const bool isQ = (pos & 1) != 0;
    switch (signal_.kind) {
    case DongleSignal::Constant: return isQ ? signal_.constantQ : signal_.constantI;
    // Wrapping at 250 rather than 256 makes a lost block visible: 512 missing bytes shift the
    // count by 12, where a wrap at 256 would show no jump.
    case DongleSignal::Counter: return static_cast<uint8_t>(pos % 250);
    case DongleSignal::Tone:
    case DongleSignal::Noise: break;
    }
    // Q was computed together with its I, so both parts belong to the same phase.
    if (isQ) return pendingQ_;
    auto gauss = [this] {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
            // These xor-shift steps map zero to zero, so the state must start nonzero.
            noiseState_ ^= noiseState_ << 13;
            noiseState_ ^= noiseState_ >> 7;
            noiseState_ ^= noiseState_ << 17;
            // The top 53 bits over 2^53 give a value in [0, 1), centred by the 0.5.
            sum += static_cast<double>(noiseState_ >> 11) / 9007199254740992.0 - 0.5;
        }
        // Four uniform values have variance 4/12, so the square root of 3 brings it to 1. The sum
        // stays within about 3.46 either way.
        return sum * 1.7320508075688772;  // unit variance
    };
    double i = signal_.noiseRms * gauss();
    double q = signal_.noiseRms * gauss();
    if (signal_.kind == DongleSignal::Tone) {
        const double rate = sampleRateLocked();
        i += signal_.amplitude * std::cos(phase_);
        q += signal_.amplitude * std::sin(phase_);
        // The phase is carried along rather than derived from the position, so a rate change
        // mid-stream causes no jump. The fmod keeps it small.
        if (rate > 0.0) phase_ = std::fmod(phase_ + kTwoPi * signal_.toneHz / rate, kTwoPi);
    }
    pendingQ_ = toByte(q);
    return toByte(i);
}

void RtlDongle::readStream(uint8_t* dst, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock spans the whole block, so no register write or signal change lands inside it.
    for (size_t k = 0; k < n; ++k) dst[k] = nextByteLocked();
}

SimFaults RtlDongle::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void RtlDongle::setFaults(const SimFaults& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = f;
}

void RtlDongle::setDongleFaults(const DongleFaults& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    dongleFaults_ = f;
    // The new settings may end a hold, so held transfers must wake and look again.
    released_.notify_all();
}

void RtlDongle::releaseControl() {
    std::lock_guard<std::mutex> lock(mutex_);
    dongleFaults_.holdControl = false;
    released_.notify_all();
}

// Blocks until at least n transfers are parked, so a test can act while they are known to be
// waiting.
void RtlDongle::waitHeldControls(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [&] { return heldControls_ >= n; });
}

void RtlDongle::setSignal(const DongleSignal& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    signal_ = s;
}

std::vector<ControlRecord> RtlDongle::controlLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

// Also empties the refused I2C list and the R82xx chip's own log. Registers and stream position
// are untouched.
void RtlDongle::clearControlLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
    refused_.clear();
    if (r82xx_) r82xx_->clearLog();
}

std::vector<ControlRecord> RtlDongle::refusedI2c() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

uint8_t RtlDongle::demodReg(int page, uint8_t addr) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The mask matches the page field in demodAccess, so page 17 reads page 1.
    return demod_[static_cast<size_t>(page & 0x0F)][addr];
}

uint8_t RtlDongle::sysReg(uint16_t addr) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sys_[addr];
}

bool RtlDongle::repeaterOn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return (demod_[1][0x01] & 0x08) != 0;
}

double RtlDongle::sampleRateHz() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sampleRateLocked();
}

uint64_t RtlDongle::streamedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts from the last write to the endpoint control register, which sets the position back to
    // zero.
    return streamPos_;
}

}  // namespace vs_sim
