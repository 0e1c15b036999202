// "sarv-send": the only writer of the connection besides the pong and the
// immediate close frames. It takes the queues whole under queueLock_ and
// writes without it, so no producer ever waits on a slow page.
#include <algorithm>
#include <chrono>
#include <vector>

#include "server/hub/Hub.h"
#include "server/session/Session.h"
#include "server/session/WsFrameHeader.h"

namespace sarv {
namespace {

constexpr size_t kFirstPacketRoom = 262144;
// A pass writes a tuner's codec packets in one write of about this much at
// most (a 10 MS/s stream's batch of 20 ms is about half of it).
constexpr size_t kCodecBatchBytes = 1 << 20;
// A batch's storage beyond this, and beyond twice what the last second's
// batches took, is freed once a second: a page's burst of packets (its
// codec behind and catching up) does not leave its megabyte held.
constexpr size_t kKeptBatchBytes = 256 * 1024;
constexpr int64_t kBatchTrimPeriodNs = 1'000'000'000;
constexpr int64_t kIdleWaitNs = 250'000'000;
constexpr int64_t kInfoPeriodNs = 1'000'000'000;

}  // namespace

bool Session::writeMessage(WsOpcode opcode, const std::string& bytes) {
    writingSince_.store(now());
    const int written = link_->writeMessage(opcode, bytes.data(), bytes.size());
    writingSince_.store(0);
    if (written < 1) sendFailed_.store(true);
    return written >= 1;
}

bool Session::wroteAll(long written, size_t length) {
    writingSince_.store(0);
    if (written != static_cast<long>(length)) sendFailed_.store(true);
    return written == static_cast<long>(length);
}

bool Session::writeBytes(const unsigned char* bytes, size_t length) {
    writingSince_.store(now());
    return wroteAll(link_->writeRaw(reinterpret_cast<const char*>(bytes), length), length);
}

bool Session::writeQueued(std::deque<std::string>& texts, std::deque<std::string>& binaries) {
    const bool any = !texts.empty() || !binaries.empty();
    for (const std::string& text : texts) {
        if (!sendFailed_.load()) (void)writeMessage(WsOpcode::Text, text);
    }
    for (const std::string& frame : binaries) {
        binaryBytes_.fetch_add(frame.size());
        if (!sendFailed_.load()) (void)writeMessage(WsOpcode::Binary, frame);
    }
    texts.clear();
    binaries.clear();
    return any;
}

bool Session::writeTaken(const TakenFrames& taken, FrameBatch& batch) {
    writingSince_.store(now());
    const long written = link_->writeGathered(taken.pieces().data(), taken.pieces().size());
    writingSince_.store(0);
    if (written == SessionLink::kNoGatheredWrite) {
        writingSince_.store(0);
        taken.copyTo(batch);
        return writeBytes(batch.data(), batch.size());
    }
    return wroteAll(written, taken.bytes());
}

// Expects queueLock_. Takes the tuner's waiting codec packets, with their
// storage, as frames (the tuner's byte, then the packet), up to about
// kCodecBatchBytes, in one hold of the engine's lock; the payload bytes
// taken. They count to their stream as they are taken, under the lock that
// a stream's end holds, so the "stats" before an "end" counts every packet
// the page gets.
uint64_t Session::popCodecPackets(int tuner, TakenFrames& taken) {
    TunerStream& stream = streams_[tuner];
    struct Pass {
        TakenFrames& taken;
        unsigned char tuner;
        uint64_t packets = 0, codecBytes = 0;
    } pass{taken, static_cast<unsigned char>(tuner)};
    // One pointer in the closure, which the function keeps without an
    // allocation of its own (a pass is made twice a wake).
    (void)stream.engine->takePackets([p = &pass](iqpush::PacketBuffer& packet) {
        // The room in front makes the packet as long as its frame at most.
        const size_t frame = packet.size();
        // The first packet always goes; the others while the pass stays
        // within kCodecBatchBytes.
        if (!p->taken.empty() && p->taken.bytes() + frame > kCodecBatchBytes) return false;
        p->codecBytes += packet.size() - kPacketFront;
        ++p->packets;
        packet.swap(p->taken.nextSlot());
        p->taken.frameTaken(p->tuner);
        return true;
    });
    if (pass.packets == 0) return 0;
    stream.packets.fetch_add(pass.packets);
    stream.bytes.fetch_add(pass.codecBytes);
    return pass.codecBytes + pass.packets;
}

// Expects queueLock_. Something the send thread must see to now: a stream
// that starts queues its "stream" text, and a block that completes a packet
// rings.
bool Session::workWaitingLocked() const {
    if (sendStop_.load() || closeCode_.load() != 0 || !textQueue_.empty()) return true;
    for (int t = 0; t < kTuners; ++t) {
        if (!binaryQueues_[t].empty() || streams_[t].packetDue) return true;
    }
    return channelPacketsDue_;
}

void Session::waitForWork(int64_t deadlineNs) {
    // The Hub's clock may be a test's: waits are bounded by real time, and a
    // jump of that clock is seen within one idle wait.
    const int64_t waitNs = std::clamp<int64_t>(deadlineNs - now(), 0, kIdleWaitNs);
    std::unique_lock<std::mutex> lock(queueLock_);
    sendWake_.wait_for(lock, std::chrono::nanoseconds(waitNs), [this] { return workWaitingLocked(); });
    for (TunerStream& stream : streams_) stream.packetDue = false;
    channelPacketsDue_ = false;
}

void Session::writeRequestedClose() {
    int code = 0;
    const char* reason = nullptr;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        code = closeCode_.load();
        reason = closeReason_.load();
    }
    // Written even after a failed write: it is the last thing sent.
    const bool written = sendClose(code, reason != nullptr ? reason : "");
    kill(reason != nullptr ? reason : "closed by the server",
         written ? SocketEnd::Graceful : SocketEnd::Reset);
    sendFailed_.store(true);
}

void Session::flushTexts() {
    std::deque<std::string> texts, none;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        texts.swap(textQueue_);
        tuningAt_ = -1;
    }
    // Written without queueLock_: a write blocked on a page that does not
    // read must not hold up the threads that queue.
    (void)writeQueued(texts, none);
}

void Session::sendLoop() {
    FrameBuffer channelBuffer(kFrameHeaderRoom + 2 + kFirstPacketRoom);
    FrameBatch frames;
    TakenFrames taken;
    std::deque<std::string> texts, binaries;
    int64_t lastPing = now();
    int64_t lastInfo = lastPing;
    int64_t lastTrim = lastPing;
    while (!sendStop_.load()) {
        bool progress = false;
        for (int t = 0; t < kTuners; ++t) {
            taken.clear();
            uint64_t payloadBytes = 0;
            {
                std::lock_guard<std::mutex> lock(queueLock_);
                payloadBytes = popCodecPackets(t, taken);
                texts.swap(textQueue_);
                tuningAt_ = -1;
                binaries.swap(binaryQueues_[t]);
                binaryQueued_[t] = 0;
            }
            if (writeQueued(texts, binaries)) progress = true;
            if (!taken.empty()) {
                // Counted before the write, as the queued frames are: what
                // a page has received is in the session's figures.
                binaryBytes_.fetch_add(payloadBytes);
                if (!sendFailed_.load()) (void)writeTaken(taken, frames);
                // The engine lives as long as the session; its next packets
                // are coded into this storage.
                streams_[t].engine->givePacketsBack(taken.storage(), taken.taken());
                progress = true;
            }
        }
        if (anyChannels() && sendChannelPackets(channelBuffer, frames)) progress = true;
        if (closeCode_.load() != 0) {
            writeRequestedClose();
            break;
        }
        const int64_t t = now();
        if (progress && !sendFailed_.load()) lastOutput_.store(t);
        if (t - lastPing >= kPingPeriodNs) {
            lastPing = t;
            if (!sendFailed_.load()) (void)writeMessage(WsOpcode::Ping, std::string());
        }
        bool streaming = false;
        int64_t deadline = lastPing + kPingPeriodNs;
        {
            std::lock_guard<std::mutex> lock(queueLock_);
            streaming = queueDueStatsLocked(t, &deadline);
        }
        // The receiver's own state is checked while its blocks reach the
        // page: a tuner stream, or channels with the band off.
        const bool receiving = streaming || anyChannels() || taps_[0]->channelMode() || taps_[1]->channelMode();
        if (receiving && t - lastInfo >= kInfoPeriodNs) {
            lastInfo = t;
            sendInfoIfChanged();
        }
        if (t - lastTrim >= kBatchTrimPeriodNs) {
            lastTrim = t;
            frames.trimToRecentUse(kKeptBatchBytes);
        }
        if (progress) continue;
        // Channel packets ring as the taps' workers code them (ringForChannels).
        if (receiving) deadline = std::min(deadline, lastInfo + kInfoPeriodNs);
        waitForWork(deadline);
    }
    flushTexts();
}

}  // namespace sarv
