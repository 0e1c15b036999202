#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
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
// refused requests, the string descriptors, and the state every such board
// keeps (receiving, selected rate, samples streamed). Knobs carries at least
// `std::set<int> refused` and `bool holdControl`. Thread safe.
template <typename Knobs>
class VendorBoard : public EmulatedDevice {
public:
    static constexpr int kStall = -9;

    uint8_t serialIndex() const override { return 3; }

    int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (knobs_.holdControl) {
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
        if (requestType == kVendorInType) return vendorIn(request, index, data, length);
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

    // Called with mutex_ held, for requests neither refused nor failed.
    virtual int vendorIn(uint8_t request, uint16_t index, uint8_t* data, uint16_t length) = 0;
    virtual int vendorOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                          uint16_t length) = 0;

    const std::string serial_;
    const char* const product_;
    const bool failsClearFeature_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    // Everything below is guarded by mutex_.
    Knobs knobs_;
    SimFaults faults_;
    std::vector<ControlRecord> log_;
    bool receiving_ = false;
    uint32_t rateHz_ = 0;
    uint64_t streamPos_ = 0;  // samples since plugging in
    int heldControls_ = 0;

private:
    static constexpr uint8_t kVendorOutType = 0x40;
    static constexpr uint8_t kVendorInType = 0xC0;
    static constexpr uint8_t kClearFeatureType = 0x02;  // standard, endpoint recipient
    static constexpr uint8_t kClearFeature = 1;
};

}  // namespace vs_sim
