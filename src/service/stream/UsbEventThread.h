#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "core/platform/usb/UsbEnumerator.h"

namespace zovizid::service::stream {

// The process's one "usbEvents" thread: every transfer completion runs on it.
class UsbEventThread {
public:
    explicit UsbEventThread(platform::UsbEnumerator& usb);
    UsbEventThread(std::function<void(uint32_t ms)> handleEvents, std::function<void()> interrupt);
    ~UsbEventThread();
    UsbEventThread(const UsbEventThread&) = delete;
    UsbEventThread& operator=(const UsbEventThread&) = delete;

    bool start();
    // Wakes the thread out of its event wait, then joins it.
    void stop();
    uint64_t loops() const { return loops_.load(); }

private:
    void run();

    std::function<void(uint32_t)> handleEvents_;
    std::function<void()> interrupt_;
    std::atomic<uint8_t> stop_{0};
    std::atomic<uint64_t> loops_{0};
    std::thread thread_;
};

}  // namespace zovizid::service::stream
