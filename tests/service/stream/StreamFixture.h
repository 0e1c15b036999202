/*
 * Runs the stream engine against an emulated USB receiver. The rig's constructor opens the
 * receiver, builds the engine on that device and starts the event thread; a test then calls begin,
 * reads packets and checks the counters and collected log lines. Packets are reduced to their
 * sample numbers, which is enough to show gaps, misalignment or wrong order.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/stream/UsbEventThread.h"
#include "service/stream/UsbStreamEngine.h"
#include "sim/SimUsb.h"

namespace vs_test {

// The number is 42 bits wide, little-endian: bytes 0 to 3 hold the low 32 bits, and the low ten
// bits of bytes 4 and 5 the rest. Bytes F8 01 00 00 01 04 give low 504 and high 0x401 & 0x3FF = 1,
// so 4294967800.
inline uint64_t packetSampleNumber(const uint8_t* p) {
    const uint64_t low = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
                         static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24;
    const uint64_t high = (static_cast<uint64_t>(p[4]) | static_cast<uint64_t>(p[5]) << 8) & 0x3FF;
    return low | high << 32;
}

// One emulated RSP1A with its firmware running, opened, its event thread
// running and a stream engine over it.
class StreamRig {
public:
    explicit StreamRig(double speed) : bus(speed), usb(bus), events(usb) {
        receiver = bus.plug("RSP1A", "1234567890", false);
        const auto list = usb.listDevices(0x1DF7, false);
        int err = 0;
        device = usb.open(list.at(0), &err);
        zovizid::service::stream::UsbStreamEngine::Callbacks cb;
        cb.log = [this](int, const char*, const std::string& text) {
            std::lock_guard<std::mutex> lock(logMutex);
            lines.push_back(text);
        };
        cb.deviceGone = [this] { ++goneCalls; };
        cb.streamFailed = [this](int) { ++failedCalls; };
        engine = std::make_unique<zovizid::service::stream::UsbStreamEngine>(device.get(), cb);
        events.start();
    }
    ~StreamRig() {
        // The engine goes first, while everything its callbacks use still exists; left to member
        // destruction, logMutex and lines would be gone before it.
        engine.reset();
        events.stop();
    }

    // Selects the streaming format and starts the bridge and the transfers.
    int begin(uint8_t kind) {
        device->setInterfaceAltSetting(0, kind);
        device->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000);
        return engine->start(kind);
    }
    void endBridge() { device->controlTransfer(0x40, 0x45, 0, 0, nullptr, 0, 1000); }

    // Reads until `packets` arrived or the stream reports an end; returns the
    // packets' sample numbers.
    std::vector<uint64_t> readSampleNumbers(size_t packets, int* lastResult = nullptr) {
        std::vector<uint64_t> out;
        std::vector<uint8_t> buf(1024 * 512);
        int r = 0;
        int idle = 0;
        while (out.size() < packets) {
            r = engine->read(buf.data(), std::min<size_t>(512, packets - out.size()), 2000);
            if (r < 0) break;
            // Empty reads add up over the whole call, and a good read does not reset them: the
            // sixth ends it with fewer packets and a last result of 0.
            if (r == 0 && ++idle > 5) break;
            for (int i = 0; i < r; ++i) out.push_back(packetSampleNumber(buf.data() + 1024 * i));
        }
        if (lastResult) *lastResult = r;
        return out;
    }

    int countLines(const std::string& text) {
        std::lock_guard<std::mutex> lock(logMutex);
        int n = 0;
        for (const auto& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }

    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    zovizid::service::stream::UsbEventThread events;
    std::shared_ptr<vs_sim::ZudReceiver> receiver;
    std::unique_ptr<zovizid::platform::UsbDevice> device;
    std::unique_ptr<zovizid::service::stream::UsbStreamEngine> engine;
    std::mutex logMutex;
    std::vector<std::string> lines;
    std::atomic<int> goneCalls{0}, failedCalls{0};
};

}  // namespace vs_test
