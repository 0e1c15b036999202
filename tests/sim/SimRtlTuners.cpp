/*
 * Models tuner chips as a pointer plus 256 byte registers, for driver code that reaches them over
 * the dongle's I2C bus. A write sets the pointer and stores bytes, and a later read starts from
 * that pointer, so a driver must write the register number before it reads. The individual chips
 * change only what certain reads answer, through the answer, written and acknowledges hooks. Test
 * options arrive as name=value text and choose those answers.
 */
#include "sim/SimRtlTuners.h"

#include <cstdlib>

namespace vs_sim {
namespace {

constexpr int kNack = -9;  // what the RTL2832U answers for a transfer no chip acknowledged
constexpr uint8_t kResetGpioBit = 1u << 4;

// "name=value" with this name: the value, else null.
const char* valueOf(const std::string& option, const char* name) {
    const std::string prefix = std::string(name) + "=";
    return option.rfind(prefix, 0) == 0 ? option.c_str() + prefix.size() : nullptr;
}

}  // namespace

SimRegisterChip::SimRegisterChip(uint8_t address, uint8_t idRegister, uint8_t idValue)
    : address_(address), idRegister_(idRegister), idValue_(idValue) {}

int SimRegisterChip::write(const uint8_t* data, int len) {
    if (len < 1 || !acknowledges()) return kNack;
    // A lone pointer byte is taken even for the refused register, so the failure shows at the read
    // that follows. Just the first register of a burst is compared.
    if (len > 1 && data[0] == nackRegister_ && !nackReadsOnly_) return kNack;
    pointer_ = data[0];
    for (int i = 1; i < len; ++i) {
        // The cast wraps past 0xFF: two data bytes written at 0xFF land in 0xFF and 0x00.
        const auto r = static_cast<uint8_t>(pointer_ + i - 1);
        regs_[r] = data[i];
        written(r, data[i]);
    }
    return len;
}

int SimRegisterChip::read(uint8_t* data, int len) {
    if (!acknowledges() || pointer_ == nackRegister_) return kNack;
    for (int i = 0; i < len; ++i) {
        const auto r = static_cast<uint8_t>(pointer_ + i);
        data[i] = r == idRegister_ ? idValue_ : answer(r);
    }
    return len;
}

SimE4000Chip::SimE4000Chip() : SimRegisterChip(0xC8, 0x02, 0x40) {}

uint8_t SimE4000Chip::answer(uint8_t r) {
    const uint8_t v = SimRegisterChip::answer(r);
    if (r != 0x07) return v;
    return static_cast<uint8_t>((v & ~0x01) | (locks_ ? 0x01 : 0x00));
}

bool SimE4000Chip::setOption(const std::string& option) {
    const char* v = valueOf(option, "pll");
    if (v == nullptr) return false;
    locks_ = std::string(v) != "never";
    return true;
}

SimFc001xChip::SimFc001xChip(bool fc0013) : SimRegisterChip(0xC6, 0x00, fc0013 ? 0xA3 : 0xA1) {}

uint8_t SimFc001xChip::answer(uint8_t r) {
    return r == 0x0E ? vcoReadback_ : SimRegisterChip::answer(r);
}

bool SimFc001xChip::setOption(const std::string& option) {
    const char* v = valueOf(option, "vco");
    if (v == nullptr) return false;
    // Base 0 accepts both "63" and "0x3F".
    vcoReadback_ = static_cast<uint8_t>(std::strtoul(v, nullptr, 0));
    return true;
}

SimFc2580Chip::SimFc2580Chip() : SimRegisterChip(0xAC, 0x01, 0x56) {}

void SimFc2580Chip::gpioChanged(uint8_t outputs, uint8_t enabled) {
    // The line counts as high only while the pin is also enabled, so disabling the output ends a
    // pulse just as driving it low does.
    const bool high = (enabled & kResetGpioBit) != 0 && (outputs & kResetGpioBit) != 0;
    if (resetHigh_ && !high) outOfReset_ = true;
    resetHigh_ = high;
}

uint8_t SimFc2580Chip::answer(uint8_t r) {
    const uint8_t v = SimRegisterChip::answer(r);
    if (r != 0x2F) return v;
    ++statusReads_;
    // With readyAt_ 3, the first two reads after a write of 0x36 answer bits 7..6 clear and the
    // third sets them. kNever is 0, which any count would reach, hence its own test.
    const bool ready = readyAt_ != kNever && statusReads_ >= readyAt_;
    return static_cast<uint8_t>((v & 0x3F) | (ready ? 0xC0 : 0x00));
}

void SimFc2580Chip::written(uint8_t r, uint8_t /*value*/) {
    if (r == 0x36) statusReads_ = 0;
}

bool SimFc2580Chip::setOption(const std::string& option) {
    const char* v = valueOf(option, "cal");
    if (v == nullptr) return false;
    readyAt_ = std::string(v) == "never" ? kNever : std::atoi(v);
    return true;
}

}  // namespace vs_sim
