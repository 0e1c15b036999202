#include "sim/SimTunerChip.h"

namespace vs_sim {
namespace {

constexpr int kNack = -9;  // what the RTL2832U answers for a transfer no chip acknowledged
constexpr int kR82xxFirstWritable = 0x05;
constexpr int kR82xxMaxData = 7;
constexpr uint8_t kR82xxChipId = 0x69;  // register 0 as it arrives at the host

}  // namespace

uint8_t bitReverse(uint8_t v) {
    uint8_t r = 0;
    for (int b = 0; b < 8; ++b)
        if (v & (1u << b)) r = static_cast<uint8_t>(r | (0x80u >> b));
    return r;
}

bool SimR82xxChip::locked() const {
    switch (lock_) {
    case PllLock::Always: return true;
    case PllLock::SecondCheck: return (regs_[0x12] & 0x60) == 0x60;
    case PllLock::Never: return false;
    }
    return false;
}

// The status as the chip means it, before the bus reverses it.
uint8_t SimR82xxChip::statusByte(int i) const {
    switch (i) {
    case 0: return bitReverse(kR82xxChipId);
    case 2: return locked() ? 0x40 : 0x00;
    case 4: return static_cast<uint8_t>((fineTune_ << 4) | calCode_);
    default: return i < static_cast<int>(regs_.size()) ? regs_[static_cast<size_t>(i)] : 0;
    }
}

int SimR82xxChip::write(const uint8_t* data, int len) {
    if (len < 1 || len > kR82xxMaxData + 1) return kNack;
    const int reg = data[0];
    if (len > 1) writes_.push_back({data[0], std::vector<uint8_t>(data + 1, data + len)});  // not a read's address
    for (int i = 1; i < len; ++i) {
        const int r = reg + i - 1;
        if (r >= kR82xxFirstWritable && r < static_cast<int>(regs_.size())) regs_[static_cast<size_t>(r)] = data[i];
    }
    return len;
}

int SimR82xxChip::read(uint8_t* data, int len) {
    if (len >= 3) ++statusReads_;
    for (int i = 0; i < len; ++i) data[i] = bitReverse(statusByte(i));
    return len;
}

}  // namespace vs_sim
