// The USB stream the ZUD drivers read their 1024-byte packets from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovizid::device {

constexpr size_t kStreamPacketBytes = 1024;

class StreamTransport {
public:
    virtual ~StreamTransport() = default;

    // kind is the streaming interface's alternate setting chosen for the
    // sample rate; the transport picks bulk or isochronous transfers from it.
    // Not 0 on failure.
    virtual int start(uint8_t kind) = 0;
    virtual int stop() = 0;
    // Reads and throws away the packets pending on the device.
    virtual void drain();
    // Drops stale packets after the bridge reported them; 0 when done, 1
    // when the transport cannot.
    virtual int clearStale();
    // Copies up to `packets` queued packets, waiting at most timeoutMs: the
    // number copied, 0 on a time-out, negative when the stream failed.
    virtual int read(uint8_t* destination, size_t packets, unsigned timeoutMs) = 0;
    // Complete packets queued now; -1 when the count is not available.
    virtual long queuedPackets();
    // Makes a read that waits now, or else the next read that would wait,
    // return 0 at once: how the stream thread's owner stops it. Any thread.
    virtual void interruptRead();
};

}  // namespace zovizid::device
