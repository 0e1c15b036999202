#include "server/session/SpectrumFeed.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace sarv {

SpectrumFeed::SpectrumFeed(int tuner) : tuner_(tuner) {}

SpectrumFeed::~SpectrumFeed() { stop(); }

void SpectrumFeed::handOff(const short* i, const short* q, unsigned count, const TunerView& view, bool rfChanged,
                           const std::vector<SpectrumSink*>& sinks, const std::vector<SpectrumSink*>& started) {
    if (sinks.empty()) return;
    std::unique_lock<std::mutex> lock(slotLock_);
    space_.wait(lock, [&] { return used_ < kSlots || stopping_; });
    if (stopping_) return;
    Slot& slot = slots_[(head_ + used_) % kSlots];
    // The slot's arrays keep their size: a block no longer than any before
    // costs no allocation.
    const int n = count > 0x7fffffffu ? 0x7fffffff : static_cast<int>(count);
    if (slot.i.size() < static_cast<size_t>(n)) {
        slot.i.resize(static_cast<size_t>(n));
        slot.q.resize(static_cast<size_t>(n));
    }
    if (n > 0) {
        std::memcpy(slot.i.data(), i, static_cast<size_t>(n) * sizeof(short));
        std::memcpy(slot.q.data(), q, static_cast<size_t>(n) * sizeof(short));
    }
    slot.count = n;
    slot.view = view;
    slot.rfChanged = rfChanged;
    slot.sinks.assign(sinks.begin(), sinks.end());
    slot.started.assign(started.begin(), started.end());
    ++used_;
    ++handed_;
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    work_.notify_one();
}

void SpectrumFeed::forget(SpectrumSink* sink) {
    std::lock_guard<std::mutex> run(runLock_);
    std::lock_guard<std::mutex> lock(slotLock_);
    for (size_t k = 0; k < used_; ++k) {
        std::vector<SpectrumSink*>& sinks = slots_[(head_ + k) % kSlots].sinks;
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }
}

void SpectrumFeed::waitDelivered() {
    std::unique_lock<std::mutex> lock(slotLock_);
    const uint64_t target = handed_;
    space_.wait(lock, [&] { return delivered_ >= target || stopping_; });
}

void SpectrumFeed::stop() {
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        stopping_ = true;
    }
    work_.notify_all();
    space_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void SpectrumFeed::run() {
    (void)pthread_setname_np(pthread_self(), "sarv-spectrum");
    for (;;) {
        size_t at = 0;
        {
            std::unique_lock<std::mutex> lock(slotLock_);
            work_.wait(lock, [&] { return used_ > 0 || stopping_; });
            if (stopping_) return;
            at = head_;
        }
        {
            std::lock_guard<std::mutex> run(runLock_);
            deliver(slots_[at]);
        }
        {
            std::lock_guard<std::mutex> lock(slotLock_);
            head_ = (head_ + 1) % kSlots;
            --used_;
            ++delivered_;
        }
        space_.notify_all();
    }
}

// Under runLock_; the slot is the worker's until it is counted delivered.
void SpectrumFeed::deliver(Slot& slot) {
    if (slot.sinks.empty()) return;
    conditioning_.begin(slot.i.data(), slot.q.data(), slot.count);
    SpectrumBlock block;
    block.tuner = tuner_;
    block.i = slot.i.data();
    block.q = slot.q.data();
    block.count = slot.count;
    block.view = slot.view;
    block.rfChanged = slot.rfChanged;
    for (SpectrumSink* sink : slot.sinks) {
        block.streamStarted = std::find(slot.started.begin(), slot.started.end(), sink) != slot.started.end();
        sink->spectrumBlock(block, conditioning_);
    }
}

}  // namespace sarv
