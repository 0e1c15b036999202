#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/EmulatedDevice.h"

namespace vs_sim {

// The USB face shared by the emulated boards that are driven by vendor
// requests on endpoint 0 and stream from bulk endpoint 0x81: the control log,
// held control transfers, injected request failures, CLEAR_FEATURE(ENDPOINT_HALT),
// refused requests, the string descriptors, the replies of vendor-in requests,
// and the state every such board keeps (the signal it digitises, receiving,
// selected rate, samples streamed). Knobs carries at least
// `std::set<int> refused`, `bool holdControl`, `int heldRequest` and the rate list
// (`std::vector<uint32_t> rates`, `bool overrideRateCount`, `uint32_t rateCount`).
// Thread safe.
template <typename Knobs, typename Signal>
class VendorBoard : public EmulatedDevice {
public:
    static constexpr int kStall = -9;

    uint8_t serialIndex() const override { return 3; }

    int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (knobs_.holdControl && (knobs_.heldRequest < 0 || knobs_.heldRequest == request)) {
            ++heldControls_;
            released_.notify_all();
            released_.wait(lock, [this] { return !knobs_.holdControl; });
            --heldControls_;
        }
        ControlRecord rec{requestType, request, value, index, length, {}};
        if (!(requestType & 0x80) && data != nullptr) rec.data.assign(data, data + length);
        log_.push_back(rec);
        if (faults_.failRequest == request && (failsClearFeature_ || requestType != kClearFeatureType))
            return faults_.failRequestCode;
        if (requestType == kClearFeatureType && request == kClearFeature) {
            if (index == 0x81) faults_.halted = false;
            return 0;
        }
        if (knobs_.refused.count(request) != 0) return kStall;
        if (requestType == kVendorInType) return vendorInLocked(request, index, data, length);
        if (requestType == kVendorOutType) return vendorOut(request, value, index, data, length);
        return kStall;
    }

    int stringDescriptor(uint8_t index, uint8_t* buffer, int length) override {
        const char* text = index == 1   ? "Airspy"
                           : index == 2 ? product_
                           : index == 3 ? serial_.c_str()
                                        : nullptr;
        if (text == nullptr || length <= 0) return kStall;
        const int n = std::min<int>(static_cast<int>(std::strlen(text)), length - 1);
        std::memcpy(buffer, text, static_cast<size_t>(n));
        buffer[n] = 0;
        return n;
    }

    bool receiving() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return receiving_ && rateHz_ != 0;
    }
    bool stalled() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_.stalled;
    }
    bool halted() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_.halted;
    }
    SimFaults faults() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_;
    }

    void setSignal(const Signal& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        signal_ = s;
    }
    void setFaults(const SimFaults& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_ = f;
    }
    void setKnobs(const Knobs& k) {
        std::lock_guard<std::mutex> lock(mutex_);
        knobs_ = k;
        released_.notify_all();
    }
    // Lets the control transfers held by holdControl through (and clears it).
    void releaseControl() {
        std::lock_guard<std::mutex> lock(mutex_);
        knobs_.holdControl = false;
        released_.notify_all();
    }
    // Blocks until at least n control transfers are being held.
    void waitHeldControls(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait(lock, [&] { return heldControls_ >= n; });
    }

    // Observation.
    std::vector<ControlRecord> controlLog() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    void clearControlLog() {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.clear();
    }
    uint32_t sampleRateHz() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return rateHz_;
    }
    uint64_t streamedSamples() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return streamPos_;
    }

protected:
    // product: string descriptor 2. failsClearFeature: whether an injected
    // failure of request 1 also fails CLEAR_FEATURE (whose bRequest is 1).
    VendorBoard(std::string serial, Knobs knobs, const char* product, bool failsClearFeature)
        : serial_(std::move(serial)), product_(product), failsClearFeature_(failsClearFeature),
          knobs_(std::move(knobs)) {}

    // Called with mutex_ held, for requests neither refused nor failed. A
    // vendor-in request puts its whole reply in `reply` (cut to the asked
    // length on the way out); false stalls it.
    virtual bool vendorReply(uint8_t request, uint16_t index, std::vector<uint8_t>& reply) = 0;
    virtual int vendorOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                          uint16_t length) = 0;

    // The rate-list request both protocols share: the count for wIndex 0,
    // else the first wIndex rates, little-endian u32 each. Expects mutex_.
    std::vector<uint8_t> rateListLocked(uint16_t index) const {
        std::vector<uint8_t> reply;
        if (index == 0) {
            reply.resize(4);
            putLe32(reply.data(),
                    knobs_.overrideRateCount ? knobs_.rateCount : static_cast<uint32_t>(knobs_.rates.size()));
            return reply;
        }
        const size_t n = std::min<size_t>(index, knobs_.rates.size());
        reply.resize(4 * n);
        for (size_t k = 0; k < n; ++k) putLe32(&reply[4 * k], knobs_.rates[k]);
        return reply;
    }

    // A copy of a member taken under mutex_, for the observation getters
    // (the argument names the member; it is read inside the lock).
    template <typename T>
    T lockedRead(const T& member) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return member;
    }

    static void putLe32(uint8_t* p, uint32_t v) {
        for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
    }

    // Counter-based noise: value n of the sequence is a function of n alone,
    // so any stretch of a stream can be produced on its own. Roughly
    // Gaussian (a sum of four uniforms), unit variance.
    static double counterNoise(uint64_t n) {
        uint64_t z = n + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        double sum = 0.0;
        for (int i = 0; i < 4; ++i) sum += static_cast<double>((z >> (16 * i)) & 0xFFFF) / 65535.0 - 0.5;
        return sum * std::sqrt(3.0);
    }

    const std::string serial_;
    const char* const product_;
    const bool failsClearFeature_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    // Everything below is guarded by mutex_.
    Knobs knobs_;
    Signal signal_;
    SimFaults faults_;
    std::vector<ControlRecord> log_;
    bool receiving_ = false;
    uint32_t rateHz_ = 0;
    uint64_t streamPos_ = 0;  // samples since plugging in
    int heldControls_ = 0;

private:
    int vendorInLocked(uint8_t request, uint16_t index, uint8_t* data, uint16_t length) {
        if (data == nullptr || length == 0) return kStall;
        std::vector<uint8_t> reply;
        if (!vendorReply(request, index, reply)) return kStall;
        const size_t n = std::min<size_t>(reply.size(), length);
        std::memcpy(data, reply.data(), n);
        return static_cast<int>(n);
    }

    static constexpr uint8_t kVendorOutType = 0x40;
    static constexpr uint8_t kVendorInType = 0xC0;
    static constexpr uint8_t kClearFeatureType = 0x02;  // standard, endpoint recipient
    static constexpr uint8_t kClearFeature = 1;
};

}  // namespace vs_sim
