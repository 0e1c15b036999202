/*
 * Runs a loop on its own thread that calls the event handler until stop is asked for. The handler
 * and the interrupt are plain functions, so the loop does not depend on a real enumerator.
 */
#include "service/stream/UsbEventThread.h"

#include "core/platform/Clock.h"
#include "core/platform/Thread.h"

namespace zovizid::service::stream {
namespace {

constexpr uint32_t kEventWaitMs = 500;

}  // namespace

UsbEventThread::UsbEventThread(platform::UsbEnumerator& usb)
    : handleEvents_([&usb](uint32_t ms) {
          // A back end without an event loop answers at once; do not spin on it.
          if (usb.handleEvents(ms) == platform::kUsbErrorNotSupported) platform::sleepMs(ms);
      }),
      interrupt_([&usb] { usb.interruptEvents(); }) {}

UsbEventThread::UsbEventThread(std::function<void(uint32_t)> handleEvents, std::function<void()> interrupt)
    : handleEvents_(std::move(handleEvents)), interrupt_(std::move(interrupt)) {}

UsbEventThread::~UsbEventThread() { stop(); }

bool UsbEventThread::start() {
    if (thread_.joinable()) return true;
    stop_ = 0;
    thread_ = std::thread([this] { run(); });
    return true;
}

void UsbEventThread::stop() {
    if (!thread_.joinable()) return;
    // The flag goes up before the interrupt, so the woken loop sees it and leaves. The join means
    // stop must not be called from the event thread itself.
    stop_ = 1;
    if (interrupt_) interrupt_();
    thread_.join();
}

void UsbEventThread::run() {
    platform::setThreadName("usbEvents");
    while (!stop_.load()) {
        if (handleEvents_) handleEvents_(kEventWaitMs);
        loops_.fetch_add(1);
    }
}

}  // namespace zovizid::service::stream
