// A USB device whose control replies come from fuzz input: each transfer
// takes a code byte (0xFF: refused; for a write, odd: accepted in full, even:
// nothing taken), and a read then takes that many bytes (0xFE: all that was
// asked for) from the input. What the transfers leave is the caller's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/platform/usb/UsbDevice.h"

namespace vs_fuzz {

class ScriptedReplies final : public zovizid::platform::UsbDevice {
public:
    // scriptedClearHalt: whether clearing a halt is a scripted control
    // transfer like the others, or simply succeeds without using input.
    ScriptedReplies(const uint8_t* data, size_t size, bool scriptedClearHalt)
        : data_(data), size_(size), scriptedClearHalt_(scriptedClearHalt) {}

    int controlTransfer(uint8_t requestType, uint8_t, uint16_t, uint16_t, uint8_t* data, uint16_t length,
                        unsigned) override {
        if (pos_ >= size_) return -9;
        const uint8_t code = data_[pos_++];
        if (code == 0xFF) return -9;  // refused
        if (!(requestType & 0x80)) return code & 1 ? length : 0;
        size_t n = code;
        if (code == 0xFE) n = length;  // all that was asked for
        n = std::min<size_t>({n, length, size_ - pos_});
        if (data != nullptr) std::memcpy(data, data_ + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }
    int claimInterface(int) override { return 0; }
    int releaseInterface(int) override { return 0; }
    int setInterfaceAltSetting(int, int) override { return 0; }
    int clearHalt(uint8_t endpoint) override { return scriptedClearHalt_ ? UsbDevice::clearHalt(endpoint) : 0; }

    // Input bytes the transfers used so far.
    size_t used() const { return pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    const bool scriptedClearHalt_;
    size_t pos_ = 0;
};

}  // namespace vs_fuzz
