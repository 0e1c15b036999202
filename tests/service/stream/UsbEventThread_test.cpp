/*
 * Checks the USB event thread in two settings: over a pair of callbacks, where stop has to break
 * into a wait with no end of its own, and over the emulated bus, where a submitted transfer's
 * completion has to run. In the first, one mutex and condition variable serve both the event
 * thread and the test.
 */
#include "service/stream/UsbEventThread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimUsb.h"
#include "support/Eventually.h"
#include "support/HangGuard.h"

namespace zovizid::service::stream {
namespace {

// A back end whose event wait blocks until it is interrupted.
struct BlockingEvents {
    std::mutex m;
    std::condition_variable cv;
    bool interrupted = false;
    int calls = 0;
    uint32_t lastMs = 0;
    std::string threadName;

    void handle(uint32_t ms) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::unique_lock<std::mutex> lock(m);
        threadName = name;
        lastMs = ms;
        ++calls;
        cv.notify_all();
        // The flag keeps an interrupt that arrives before this wait from being lost, and clearing
        // it afterwards lets one interrupt end just one wait.
        cv.wait(lock, [this] { return interrupted; });
        interrupted = false;
    }
    void interrupt() {
        std::lock_guard<std::mutex> lock(m);
        interrupted = true;
        cv.notify_all();
    }
};

TEST(UsbEventThread, StopWakesTheEventWaitAndJoins) {
    BlockingEvents b;
    UsbEventThread t([&](uint32_t ms) { b.handle(ms); }, [&] { b.interrupt(); });
    EXPECT_TRUE(t.start());
    EXPECT_TRUE(t.start());  // already running: no second thread
    {
        std::unique_lock<std::mutex> lock(b.m);
        // handle raises calls under the mutex and gives the mutex up only by waiting, so once the
        // test sees the count the thread is already in its event wait.
        ASSERT_TRUE(b.cv.wait_for(lock, std::chrono::seconds(20), [&] { return b.calls > 0; }))
            << "the event thread did not wait for events";
        EXPECT_EQ(b.threadName, "usbEvents");
        EXPECT_EQ(b.lastMs, 500u);
    }
    {
        vs_test::HangGuard guard("stop did not interrupt the event wait");
        t.stop();  // would block forever without the interrupt
    }
    // Read without the mutex: stop has joined the thread, so calls can no longer change.
    EXPECT_EQ(t.loops(), static_cast<uint64_t>(b.calls));
    t.stop();  // nothing left to stop
}

TEST(UsbEventThread, RunsCompletionsOfTheEmulatedBus) {
    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb(bus);
    auto rx = bus.plug("RSP1A", "1000AB1234", false);
    int err = 0;
    auto dev = usb.open(usb.listDevices(0x1DF7, false).at(0), &err);
    std::vector<uint8_t> buf(4096);
    auto t = dev->allocTransfer(0);
    // Atomic because the completion raises it while the test's thread polls it.
    std::atomic<int> done{0};
    t->buffer = buf.data();
    t->length = 4096;
    t->timeout = 10;
    t->context = &done;
    t->callback = [](platform::UsbTransfer* x) { ++*static_cast<std::atomic<int>*>(x->context); };
    UsbEventThread events(usb);
    events.start();
    ASSERT_EQ(dev->submitTransfer(*t), 0);  // the bridge is not sending: it times out
    ASSERT_TRUE(vs_test::eventually([&] { return done.load() > 0; })) << "the transfer's completion did not run";
    EXPECT_EQ(t->status, 2);
    events.stop();
}

}  // namespace
}  // namespace zovizid::service::stream
