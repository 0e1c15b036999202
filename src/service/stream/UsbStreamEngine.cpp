/*
 * Keeps a set of USB transfers circulating and hands their data to a reader through a ring. start
 * submits the slots; each completion enters onTransfer, which stores the bytes and resubmits the
 * slot, or retires it in endTransfer. Completions own writePos_ and the reader owns readPos_,
 * while start passes a new beginning through restartPos_ and generation_. read copies whole
 * packets out and sleeps when there are none. stop lets the transfers run out and cancels those
 * that take too long; the engine's memory may go only when inFlight_ is zero.
 */
#include "service/stream/UsbStreamEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zovizid::service::stream {
namespace {

// The level given to the log callback with every message, warnings and errors included.
constexpr int kDetail = 1;
constexpr uint8_t kStreamEndpoint = 0x81;
constexpr const char* kTagCallback = "USB transfer callback";
constexpr const char* kTagStart = "stream start";
constexpr const char* kTagStop = "stream stop";

}  // namespace

UsbStreamEngine::UsbStreamEngine(platform::UsbDevice* usb, Callbacks callbacks)
    : usb_(usb), callbacks_(std::move(callbacks)), settings_(), params_(transferParams(0)),
      ring_(new uint8_t[kRingBytes]) {
    // Each slot points back to its engine, because a completion receives just the slot as its
    // context.
    for (size_t i = 0; i < kTransfers; ++i) {
        slots_[i].engine = this;
        slots_[i].index = static_cast<uint32_t>(i);
    }
}

UsbStreamEngine::~UsbStreamEngine() {
    if (inFlight_.load() > 0) {
        stopping_ = true;
        if (!cancelAll(settings_.cancelWaitMs)) {
            log("~StreamTransport", "Warning: %d transfer(s) still in flight; leaking their buffers", inFlight_.load());
            // A late completion may still write into these: never free them,
            // and let it find a completion function that touches nothing.
            area_ = nullptr;
            for (Slot& s : slots_) {
                if (!s.inFlight.load()) continue;
                s.transfer->callback = [](platform::UsbTransfer*) {};
                (void)s.transfer.release();
            }
        }
    }
    // A completion that ended the last transfer may still be leaving the
    // idle mutex; it touches nothing after that.
    { std::lock_guard<std::mutex> idle(idleMutex_); }
    // The memory must go back the way it came: areaFromDevice_ remembers which allocator start
    // used.
    if (area_) {
        if (areaFromDevice_)
            usb_->devMemFree(area_, kTransfers * kTransferAreaBytes);
        else
            delete[] area_;
    }
}

void UsbStreamEngine::log(const char* tag, const char* format, ...) {
    if (!callbacks_.log) return;
    char text[512];
    va_list args;
    // Text beyond 511 characters is cut off; vsnprintf still ends it with a zero.
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    callbacks_.log(kDetail, tag, text);
}

int UsbStreamEngine::start(uint8_t kind) {
    if (!usb_) return 1;
    // The slots and their buffers are used again, so no transfer of the previous stream may still
    // be writing to them.
    if (inFlight_.load() > 0 && !cancelAll(settings_.cancelWaitMs)) {
        log(kTagStart, "Error: %d transfer(s) of the previous stream still in flight", inFlight_.load());
        return 1;
    }
    // The area is allocated at the first start and kept for later ones. With eight slots of
    // 0x30000 bytes it takes 1.5 MiB.
    if (!area_) {
        area_ = usb_->devMemAlloc(kTransfers * kTransferAreaBytes);
        areaFromDevice_ = area_ != nullptr;
        if (!area_) area_ = new uint8_t[kTransfers * kTransferAreaBytes];
    }
    params_ = transferParams(kind);

    // The reader skips whatever the previous stream left in the ring.
    restartPos_.store(writePos_.load(std::memory_order_relaxed), std::memory_order_release);
    // Raised after restartPos_ is stored, so a reader that sees the new generation also sees the
    // position that belongs to it.
    generation_.fetch_add(1, std::memory_order_acq_rel);

    // All of this state is set before the first submission, since a completion may run on the
    // event thread while the loop below is still submitting.
    ended_ = 0;
    stopping_ = false;
    streamEnded_ = false;
    overflowLogged_ = false;
    deviceGone_ = false;
    cancelRequested_ = false;
    notified_ = false;
    realignPending_ = true;
    transfersStarted_ = kTransfers;
    bulkStream_ = params_.bulk != 0;

    const int isoPackets = params_.bulk ? 0 : static_cast<int>(params_.isoPackets);
    for (Slot& s : slots_) {
        // A transfer's packet count is fixed when it is allocated, so it is kept between streams
        // only if the count still fits: 0 for bulk, 128 for kind 2, 64 for the other isochronous
        // kinds.
        if (s.transfer && s.transfer->isoPackets.size() != static_cast<size_t>(isoPackets)) s.transfer.reset();
        if (!s.transfer) s.transfer = usb_->allocTransfer(isoPackets);
        if (!s.transfer) {
            log(kTagStart, "Error: libusb_alloc_transfer() returned NULL");
            transfersStarted_ = 0;
            stopping_ = true;
            cancelAll(settings_.cancelWaitMs);
            return 1;
        }
    }
    for (uint32_t i = 0; i < kTransfers; ++i) {
        Slot& s = slots_[i];
        platform::UsbTransfer& t = *s.transfer;
        s.finalPass = 0;
        t.type = params_.bulk ? platform::kUsbTransferBulk : platform::kUsbTransferIso;
        t.endpoint = kStreamEndpoint;
        t.timeout = params_.timeoutMs;
        // Each slot has its own stretch of the area, so slot 2 begins at 0x60000. The stretch
        // holds the largest transfer, 64 packets of 3072 bytes = 0x30000; kind 2 fills 0x20000 of
        // it.
        t.buffer = area_ + i * kTransferAreaBytes;
        t.length = static_cast<int32_t>(params_.transferSize);
        t.isoPacketLength = static_cast<int32_t>(params_.isoPacketSize);
        t.callback = &UsbStreamEngine::onTransferThunk;
        t.context = &s;
        const int r = submitCounted(s);
        if (r != 0) {
            log(kTagStart, "Error: libusb_submit_transfer() %d", r);
            // With i = 3, slots 0 to 2 are already running and must be cancelled before start
            // reports failure.
            transfersStarted_ = i;
            stopping_ = true;
            cancelAll(settings_.cancelWaitMs);
            return 1;
        }
    }
    streaming_ = true;
    return 0;
}

int UsbStreamEngine::submitCounted(Slot& slot) {
    // Counted before the submission, because the completion may run, and count the transfer out
    // again, before submitTransfer returns.
    slot.inFlight = 1;
    const int32_t now = inFlight_.fetch_add(1) + 1;
    uint32_t peak = peakInFlight_.load();
    // A failed exchange reloads peak, so the loop ends once this count is stored or another thread
    // has stored one at least as high.
    while (static_cast<uint32_t>(now) > peak && !peakInFlight_.compare_exchange_weak(peak, static_cast<uint32_t>(now))) {
    }
    const int r = usb_->submitTransfer(*slot.transfer);
    if (r == 0) {
        submitted_.fetch_add(1);
        return 0;
    }
    slot.inFlight = 0;
    if (r == platform::kUsbErrorNoDevice) deviceGone_ = true;
    {
        // The count drops under the mutex so that waitUntilIdle cannot check it, miss the change
        // and then sleep through the notification.
        std::lock_guard<std::mutex> idle(idleMutex_);
        inFlight_.fetch_sub(1);
        idleWake_.notify_all();
    }
    return r;
}

void UsbStreamEngine::onTransferThunk(platform::UsbTransfer* t) {
    Slot& slot = *static_cast<Slot*>(t->context);
    slot.engine->onTransfer(slot);
}

void UsbStreamEngine::onTransfer(Slot& slot) {
    platform::UsbTransfer& t = *slot.transfer;
    const int status = t.status;
    const bool bulk = bulkStream_.load();
    // Read once, so that one completion is handled by one rule even if stop is called meanwhile.
    const bool stopping = stopping_.load();
    completions_.fetch_add(1);
    // The remainder keeps the index within the eight counters whatever the status value.
    byStatus_[static_cast<uint32_t>(status) % 8].fetch_add(1);

    switch (status) {
    case platform::kUsbTransferCompleted:
        if (bulk) {
            if (t.actualLength == t.length) {
                storeBulk(slot);
                wakeReader();
            } else {
                // The bytes of a short transfer are lost, and the next transfer
                // may begin inside a packet: find the packets again.
                realignPending_ = true;
            }
            if (!stopping) return resubmit(slot);
            return endTransfer(slot, status, false);
        }
        if (!stopping) {
            storeIso(slot);
            wakeReader();
            return resubmit(slot);
        }
        // While stopping, an isochronous transfer goes round once more with its data ignored, and
        // ends at its next completion. start clears the mark for the next stream.
        if (!slot.finalPass) {
            slot.finalPass = 1;
            return resubmit(slot);
        }
        return endTransfer(slot, status, false);
    case platform::kUsbTransferError:
        log(kTagCallback, "Warning: USB transfer callback: transfer error %p %d", static_cast<void*>(&t), ended_.load());
        // An isochronous transfer ends on an error, whereas a bulk one is submitted again with the
        // packets to be realigned.
        if (!bulk) return endTransfer(slot, status, true);
        realignPending_ = true;
        if (!stopping) return resubmit(slot);
        return endTransfer(slot, status, false);
    case platform::kUsbTransferTimedOut:
        log(kTagCallback, "Warning: USB transfer callback: transfer timed out %p %d", static_cast<void*>(&t),
            ended_.load());
        // Whatever arrived before the time-out is dropped, so the stream is
        // realigned; a transfer left ended would stall the stream for good.
        if (!stopping) {
            if (bulk) realignPending_ = true;
            return resubmit(slot);
        }
        return endTransfer(slot, status, false);
    case platform::kUsbTransferCancelled:
        log(kTagCallback, "Warning: USB transfer callback: transfer cancelled %p %d", static_cast<void*>(&t),
            ended_.load());
        return endTransfer(slot, status, true);
    case platform::kUsbTransferNoDevice:
        log(kTagCallback, "Warning: USB transfer callback: device removed");
        return endTransfer(slot, status, true);
    case platform::kUsbTransferOverflow:
        log(kTagCallback, "Warning: USB transfer callback: transfer overflow %p %d %d %d", static_cast<void*>(&t),
            ended_.load(), static_cast<int>(kTransferAreaBytes), t.actualLength);
        // A bulk stream goes on after an overflow, with realignment, because the transfer's bytes
        // are not stored.
        if (bulk && !stopping) {
            realignPending_ = true;
            return resubmit(slot);
        }
        return endTransfer(slot, status, false);
    default:
        log(kTagCallback, "Warning: USB transfer callback: transfer did not complete status = %d", status);
        return endTransfer(slot, status, false);
    }
}

void UsbStreamEngine::storeBulk(Slot& slot) {
    const platform::UsbTransfer& t = *slot.transfer;
    size_t offset = 0;
    if (realignPending_.exchange(false)) {
        // The ring may end in part of a packet whose rest was lost: drop it,
        // so the realigned data starts on a packet boundary of the ring. The
        // reader only ever takes whole packets, so it never saw those bytes.
        const uint64_t w = writePos_.load(std::memory_order_relaxed);
        const uint64_t base = std::max(restartPos_.load(std::memory_order_acquire), readPos_.load(std::memory_order_acquire));
        // With base 0 and 2560 bytes written, 2560 % 1024 = 512, so the position goes back to
        // 2048. It cannot fall below base, and so not behind the reader.
        if (w > base) writePos_.store(w - (w - base) % kPacketBytes, std::memory_order_release);
        offset = bulkAlignment(t.buffer, static_cast<size_t>(t.actualLength));
        realignments_.fetch_add(1);
        log(kTagCallback, "bufOffset=%d", static_cast<int>(offset));
    }
    // With an offset of 512, a full transfer of 196608 bytes stores 191 packets and half of
    // another; the next transfer's first 512 bytes complete it.
    store(t.buffer + offset, static_cast<size_t>(t.actualLength) - offset);
}

void UsbStreamEngine::storeIso(Slot& slot) {
    const platform::UsbTransfer& t = *slot.transfer;
    for (size_t k = 0; k < t.isoPackets.size(); ++k) {
        // Only whole packets go into the ring: a cut-short packet would leave
        // every later packet misaligned.
        size_t n = t.isoPackets[k].actualLength;
        n = std::min(n, static_cast<size_t>(t.isoPacketLength));
        // A packet of 2500 bytes gives 2048, and one below 1024 gives nothing.
        n -= n % kPacketBytes;
        if (n == 0) continue;
        // Each packet's data lies at its full-size place in the buffer, even when earlier packets
        // were short.
        store(t.buffer + k * static_cast<size_t>(t.isoPacketLength), n);
        isoPacketsStored_.fetch_add(1);
    }
}

void UsbStreamEngine::store(const uint8_t* data, size_t n) {
    const uint64_t w = writePos_.load(std::memory_order_relaxed);
    // After a restart the reader may not have moved yet, so the later of the two positions decides
    // what is still in use. This frees the old stream's bytes at once.
    const uint64_t r = std::max(readPos_.load(std::memory_order_acquire), restartPos_.load(std::memory_order_acquire));
    const uint64_t used = w > r ? w - r : 0;
    // A block is stored whole or dropped whole. Writing part of it would overwrite unread data or
    // break the packet grid.
    if (n > kRingBytes - used) {
        overflowBytes_.fetch_add(n);
        overflowCount_.fetch_add(1);
        if (!overflowLogged_.exchange(true)) log(kTagCallback, "Error: USB buffer overflow");
        return;
    }
    const size_t at = static_cast<size_t>(w % kRingBytes);
    // A block that crosses the end is split: 3072 bytes with 1024 left before the end put 1024
    // there and 2048 at the start.
    const size_t first = std::min(n, kRingBytes - at);
    std::memcpy(ring_.get() + at, data, first);
    if (first < n) std::memcpy(ring_.get(), data + first, n - first);
    // Published after the copy, so the reader does not see bytes that are not there yet. The
    // strict ordering pairs with readerWaiting_: either the reader sees this position, or
    // wakeReader sees that the reader is waiting.
    writePos_.store(w + n, std::memory_order_seq_cst);
    overflowLogged_ = false;
}

// The slot stays counted in inFlight_ across a resubmission; if that fails, the transfer is
// retired here, as no further completion will come for it.
void UsbStreamEngine::resubmit(Slot& slot) {
    const int r = usb_->submitTransfer(*slot.transfer);
    if (r == 0) {
        submitted_.fetch_add(1);
        return;
    }
    if (r == platform::kUsbErrorNoDevice) deviceGone_ = true;
    log(kTagCallback, "Error: libusb_submit_transfer(%p) %d", static_cast<void*>(slot.transfer.get()), r);
    endTransfer(slot, slot.transfer->status, r == platform::kUsbErrorNoDevice);
}

void UsbStreamEngine::endTransfer(Slot& slot, int status, bool countsTowardsEnd) {
    const uint32_t ended = ended_.fetch_add(1) + 1;
    endedTotal_.fetch_add(1);
    if (status == platform::kUsbTransferNoDevice) deviceGone_ = true;
    const bool cancelling = cancelRequested_.load();
    // ended_ counts every retired transfer, but the stream is marked ended here only by one whose
    // end counts. With eight started, that is the eighth at the earliest.
    if (countsTowardsEnd && ended >= transfersStarted_ && !cancelling) streamEnded_ = true;
    slot.inFlight = 0;
    if (inFlight_.load() == 1 && !cancelling) {
        // The last transfer ended on its own: a stream with nothing in flight
        // delivers nothing more, so the reader must learn it has ended.
        if (!stopping_.load()) streamEnded_ = true;
        // One start gives at most one of the two notices, and a lost device takes precedence over
        // a failed stream. Both are called before the count drops, so the engine still exists
        // during the call.
        if (!notified_.exchange(true)) {
            if (deviceGone_.load()) {
                if (callbacks_.deviceGone) callbacks_.deviceGone();
            } else if (!stopping_.load()) {
                if (callbacks_.streamFailed) callbacks_.streamFailed(status);
            }
        }
    }
    // The last touch of the engine: once nothing is in flight it may be
    // destroyed, by whoever waits on idleWake_ and then takes the mutex. The
    // reader is told under it too: a stream whose device has gone ends for
    // the reader when the last transfer does.
    std::lock_guard<std::mutex> idle(idleMutex_);
    inFlight_.fetch_sub(1, std::memory_order_acq_rel);
    idleWake_.notify_all();
    wakeReader();
}

bool UsbStreamEngine::waitUntilIdle(uint32_t waitMs) {
    std::unique_lock<std::mutex> idle(idleMutex_);
    // Finding zero under the mutex proves that the last completion has released it and is done
    // with the engine. The result is false when the time runs out first.
    return idleWake_.wait_for(idle, std::chrono::milliseconds(waitMs), [this] { return inFlight_.load() == 0; });
}

bool UsbStreamEngine::cancelAll(uint32_t waitMs) {
    // Set before the first cancel, so endTransfer does not take these endings for a stream that
    // failed by itself.
    cancelRequested_ = true;
    for (Slot& s : slots_)
        if (s.inFlight.load() && s.transfer) usb_->cancelTransfer(*s.transfer);
    // Cancelling just asks; the count drops when the completions arrive. Called on the thread that
    // runs them, this would wait for itself until the time ran out.
    return waitUntilIdle(waitMs);
}

void UsbStreamEngine::wakeReader() {
    if (!readerWaiting_.load(std::memory_order_seq_cst)) return;
    // The reader holds this mutex from raising readerWaiting_ until it sleeps, so the notification
    // cannot fall between its last check and its wait.
    std::lock_guard<std::mutex> reader(readerMutex_);
    readerWake_.notify_one();
}

void UsbStreamEngine::interruptRead() {
    // The request stays set until a read finds no packet and uses it up, so one made between two
    // reads is kept for the next.
    readInterrupted_ = true;
    wakeReader();
}

int UsbStreamEngine::stop() {
    if (!usb_) return 1;
    // Changes the value a read in progress compares with, so it returns 0 even if a new start has
    // cleared stopping_ by then.
    restartCounter_.fetch_add(1);
    if (!streaming_.load()) {
        streaming_ = false;
        wakeReader();
        return 0;
    }
    stopping_ = true;
    wakeReader();
    if (!waitUntilIdle(settings_.stopLimitMs)) {
        log(kTagStop, "stream stop timeout (%d %d)", static_cast<int>(settings_.stopLimitMs), static_cast<int>(ended_.load()));
        // Transfers that outlast this second wait too are cancelled again by the next start or the
        // destructor.
        cancelAll(settings_.cancelWaitMs);
    }
    streaming_ = false;
    return 0;
}

void UsbStreamEngine::drain() {
    if (!usb_) return;
    if (!drainBuffer_) drainBuffer_.reset(new uint8_t[kPacketBytes]);
    for (uint32_t i = 0; i < settings_.drainReads; ++i) {
        int moved = 0;
        const int r = usb_->bulkTransfer(kStreamEndpoint, drainBuffer_.get(), static_cast<int>(kPacketBytes), &moved,
                                         settings_.drainTimeoutMs);
        // A time-out means the endpoint has nothing more to give; otherwise the loop ends after
        // drainReads reads, their bytes discarded.
        if (r == platform::kUsbErrorTimeout) break;
    }
}

int UsbStreamEngine::clearStale() {
    return 0;  // nothing stale is kept between streams
}

void UsbStreamEngine::adoptGeneration() {
    const uint32_t g = generation_.load(std::memory_order_acquire);
    if (g == readerGeneration_) return;
    readerGeneration_ = g;
    const uint64_t restart = restartPos_.load(std::memory_order_acquire);
    // Moves forward only, and on the reader's side, which keeps readPos_ with a single writer.
    if (readPos_.load(std::memory_order_relaxed) < restart) readPos_.store(restart, std::memory_order_release);
}

size_t UsbStreamEngine::buffered() {
    // The subtraction is unsigned and relies on writePos_ not falling behind readPos_, which the
    // roll-back in storeBulk respects.
    return static_cast<size_t>(writePos_.load(std::memory_order_seq_cst) - readPos_.load(std::memory_order_relaxed));
}

int UsbStreamEngine::readNow(uint8_t* buffer, size_t maxPackets, uint32_t restarts) {
    adoptGeneration();
    const size_t avail = buffered();
    // Data comes before every end or stop test, so packets already in the ring are delivered
    // before the reader gets -1 or 0. With 2560 bytes there, two packets are taken and 512 bytes
    // wait for the rest.
    if (avail >= kPacketBytes) {
        const size_t n = std::min(avail / kPacketBytes, maxPackets);
        const uint64_t r = readPos_.load(std::memory_order_relaxed);
        const size_t at = static_cast<size_t>(r % kRingBytes);
        const size_t bytes = n * kPacketBytes;
        const size_t first = std::min(bytes, kRingBytes - at);
        std::memcpy(buffer, ring_.get() + at, first);
        if (first < bytes) std::memcpy(buffer + first, ring_.get(), bytes - first);
        // Released after the copy: from here on the producer may overwrite these bytes.
        readPos_.store(r + bytes, std::memory_order_release);
        return static_cast<int>(n);
    }
    // A lost device ends the stream for the reader only when nothing is in flight, as remaining
    // transfers may still complete.
    if (streamEnded_.load() || (deviceGone_.load() && inFlight_.load() == 0)) return -1;
    if (restartCounter_.load() != restarts || stopping_.load()) return 0;
    if (readInterrupted_.exchange(false)) return 0;
    return kNothingYet;
}

int UsbStreamEngine::read(uint8_t* buffer, size_t maxPackets, unsigned timeoutMs) {
    if (!buffer || maxPackets == 0 || !usb_) return 0;
    // Taken before the first look at the ring, so a stop at any later point of this call is
    // noticed.
    const uint32_t restarts = restartCounter_.load();
    int result = readNow(buffer, maxPackets, restarts);
    if (result != kNothingYet) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> reader(readerMutex_);
    // Raised before the ring is checked again: data stored since the first, lock-free look is
    // either found by that check or followed by a wake-up.
    readerWaiting_.store(true, std::memory_order_seq_cst);
    while ((result = readNow(buffer, maxPackets, restarts)) == kNothingYet) {
        // The deadline is a fixed point in time, so early wake-ups do not lengthen the wait. A
        // last look after it catches packets that arrived just then.
        if (readerWake_.wait_until(reader, deadline) == std::cv_status::timeout) {
            result = readNow(buffer, maxPackets, restarts);
            if (result == kNothingYet) result = 0;
            break;
        }
    }
    readerWaiting_.store(false, std::memory_order_relaxed);
    return result;
}

long UsbStreamEngine::queuedPackets() {
    // This may move readPos_, so it belongs on the reader's thread, like read.
    adoptGeneration();
    return static_cast<long>(buffered() / kPacketBytes);
}

UsbStreamEngine::Stats UsbStreamEngine::stats() const {
    // The counters are read one by one while completions may run, so they need not agree with each
    // other.
    Stats s{};
    s.submitted = submitted_.load();
    s.completions = completions_.load();
    s.endedTotal = endedTotal_.load();
    s.isoPacketsStored = isoPacketsStored_.load();
    // This is the write position: it leaves out bytes dropped on overflow and goes back when a
    // partial packet is discarded.
    s.bytesReceived = writePos_.load();
    s.overflowBytes = overflowBytes_.load();
    s.overflowCount = overflowCount_.load();
    s.realignments = realignments_.load();
    for (size_t i = 0; i < 8; ++i) s.byStatus[i] = byStatus_[i].load();
    s.peakInFlight = peakInFlight_.load();
    return s;
}

}  // namespace zovizid::service::stream
