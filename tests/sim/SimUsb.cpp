/*
 * Emulates a USB bus in memory behind the platform's enumerator, device and transfer interfaces. A
 * device is plugged into a slot, the enumerator lists it and opens it by bus address, and the
 * handle passes control requests straight to the emulated device. Bulk and isochronous transfers
 * are queued on the bus instead and finish only while some thread runs handleEvents, which fills
 * them, applies the device's faults and calls their callbacks. One mutex guards the slots and the
 * queue, and it is released around each callback. Results are libusb's numeric codes, such as -4
 * for a device that is gone.
 */
#include "sim/SimUsb.h"

#include <algorithm>

#include "core/platform/usb/UsbDeviceInfo.h"

namespace vs_sim {

using zovizid::platform::UsbDeviceInfo;
using zovizid::platform::UsbTransfer;
using Clock = std::chrono::steady_clock;

SimBus::SimBus(double speed) : speed_(speed) {}

SimBus::~SimBus() = default;

std::shared_ptr<ZudReceiver> SimBus::plug(const char* model, const std::string& serial, bool bootLoader,
                                          uint8_t bus, uint8_t port) {
    // An unknown model name plugs nothing and gives null.
    const ZudModel* m = findZudModel(model);
    if (!m) return nullptr;
    auto receiver = std::make_shared<ZudReceiver>(*m, serial, bootLoader);
    plugDevice(receiver, bus, port);
    return receiver;
}

void SimBus::plugPlain(uint16_t vendorId, uint16_t productId, const std::string& serial, uint8_t serialIndex,
                       uint8_t bus, uint8_t port) {
    plugDevice(std::make_shared<PlainDevice>(vendorId, productId, serial, serialIndex), bus, port);
}

void SimBus::plugDevice(std::shared_ptr<EmulatedDevice> device, uint8_t bus, uint8_t port) {
    auto slot = std::make_shared<Slot>();
    slot->device = std::move(device);
    slot->bus = bus;
    slot->port = port;
    std::lock_guard<std::mutex> lock(mutex_);
    slot->address = nextAddress_++;
    slots_.push_back(slot);
}

void SimBus::unplug(const std::shared_ptr<EmulatedDevice>& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The unplugged flag keeps the slot out of later listings for good, while clearing present
    // makes open handles fail and ends queued transfers with status 5.
    for (auto& s : slots_)
        if (s->device == device) s->unplugged = true, s->present = false;
    wake_.notify_all();
}

void SimBus::setSpeed(double speed) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A speed of 2 streams twice as fast as real time; zero or less turns pacing off.
    speed_ = speed;
}

// Listing also moves restarts forward. With absentListings 2, the listing that notices the restart
// and the next one omit the device, and the third shows it at a new address. With 0 it returns at
// once, still at a new address.
std::vector<UsbDeviceInfo> SimBus::listImpl(bool byVendor, uint16_t vendorId) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<UsbDeviceInfo> out;
    for (auto& s : slots_) {
        if (s->unplugged) continue;
        // A bridge restarted from RAM leaves the bus and comes back at a new
        // address with its firmware's device version.
        if (s->device->takeRestart()) {
            const SimFaults f = s->device->faults();
            s->present = false;
            s->absentListings = f.neverReturn ? -1 : f.absentListings;
        }
        if (!s->present) {
            if (s->absentListings != 0) {  // negative: never back
                if (s->absentListings > 0) --s->absentListings;
                continue;
            }
            s->present = true;
            s->address = nextAddress_++;
        }
        // The vendor filter comes after the restart handling, so a listing for another vendor also
        // counts towards the absence.
        if (byVendor && s->device->vendorId() != vendorId) continue;
        UsbDeviceInfo info;
        info.vendorId = s->device->vendorId();
        info.productId = s->device->productId();
        info.deviceVersion = s->device->deviceVersion();
        info.bus = s->bus;
        info.port = s->port;
        info.address = s->address;
        info.serialIndex = s->device->serialIndex();
        info.busAddress = zovizid::platform::makeBusAddress(s->bus, s->address);
        info.path = zovizid::platform::usbDevicePath(s->bus, s->address);
        out.push_back(std::move(info));
    }
    return out;
}

// Matches the present address, so an entry listed before a restart no longer finds its device.
std::shared_ptr<SimBus::Slot> SimBus::find(uint64_t busAddress) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : slots_)
        if (s->present && zovizid::platform::makeBusAddress(s->bus, s->address) == busAddress) {
            // Counted before the caller looks at failOpen, so refused opens are included in
            // opens().
            ++s->opens;
            return s;
        }
    return nullptr;
}

int SimBus::opens(const std::shared_ptr<EmulatedDevice>& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& s : slots_)
        if (s->device == device) n += s->opens;
    return n;
}

// Comparing the address as well catches a device that restarted and came back: it is present
// again, but a handle from before the restart must stay dead.
bool SimBus::gone(const Slot& slot, uint8_t address) {
    return !slot.present.load() || slot.address.load() != address;
}

int SimBus::submit(SimTransfer& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (t.pending_) return -6;  // busy: already submitted
    if (!t.slot_->present) return -4;
    t.pending_ = true;
    t.cancelled_ = false;
    t.held_ = false;
    t.submitted_ = Clock::now();
    t.status = 0;
    t.actualLength = 0;
    // The queue holds a bare pointer, so the transfer must stay alive until it completes or
    // forget() takes it out.
    pending_.push_back(&t);
    wake_.notify_all();
    return 0;
}

int SimBus::cancel(SimTransfer& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!t.pending_) return -5;  // not found
    // Cancelling only marks the transfer; it still ends through handleEvents, with status 3. Under
    // holdCancelled it stays queued until releaseHeld().
    t.cancelled_ = true;
    t.held_ = t.slot_->device->faults().holdCancelled;
    wake_.notify_all();
    return 0;
}

void SimBus::releaseHeld() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (SimTransfer* t : pending_) t->held_ = false;
    wake_.notify_all();
}

size_t SimBus::pendingCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

bool SimBus::waitSettled(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A transfer leaves the queue before its callback runs, so an empty queue alone would not show
    // that the callbacks have finished. False means the limit passed first.
    return settled_.wait_for(lock, limit, [this] { return pending_.empty() && callbacksRunning_ == 0; });
}

void SimBus::forget(SimTransfer& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(std::remove(pending_.begin(), pending_.end(), &t), pending_.end());
    // Removing the last transfer can be what waitSettled() is waiting for.
    if (pending_.empty() && callbacksRunning_ == 0) settled_.notify_all();
}

void SimBus::interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag stays set until a handleEvents call ends, so an interrupt sent just before that
    // call is not lost.
    interrupted_ = true;
    wake_.notify_all();
}

// Needs mutex_ held by the caller. Faults follow a per-slot count of filled transfers: errorEvery
// 4 fails the 4th, 8th and 12th. An error is tested first and takes no bytes from the stream.
void SimBus::fillLocked(Slot& s, SimTransfer& t) {
    EmulatedDevice& rx = *s.device;
    const SimFaults f = rx.faults();
    const uint64_t nth = ++s.transfers;
    auto every = [nth](uint32_t n) { return n != 0 && nth % n == 0; };
    if (every(f.errorEvery)) {
        t.status = 1;
        return;
    }
    if (t.type != zovizid::platform::kUsbTransferIso) {
        int n = t.length;
        // A timed-out transfer delivers its partial data along with status 2.
        if (every(f.shortBulkEvery) || every(f.timeoutEvery)) n = std::min<int>(n, static_cast<int>(f.shortBulkBytes));
        rx.readStream(t.buffer, static_cast<size_t>(n));
        t.actualLength = n;
        t.status = every(f.timeoutEvery) ? 2 : 0;
        return;
    }
    const bool odd = every(f.oddIsoEvery);
    int total = 0;
    for (size_t k = 0; k < t.isoPackets.size(); ++k) {
        auto& p = t.isoPackets[k];
        // Packets sit at a fixed stride in the buffer, however few bytes each one reports.
        uint8_t* dst = t.buffer + k * static_cast<size_t>(t.isoPacketLength);
        p.length = static_cast<uint32_t>(t.isoPacketLength);
        p.status = 0;
        p.actualLength = static_cast<uint32_t>(t.isoPacketLength);
        if (odd && k == 1) {
            p.actualLength = 0;  // the bridge had nothing for this frame
            continue;
        }
        rx.readStream(dst, static_cast<size_t>(t.isoPacketLength));
        // The whole packet has already been taken from the stream, so with 1024-byte packets the
        // last 512 bytes are lost to the reader. Packet 1 differs: it takes nothing from the
        // stream.
        if (odd && k == 2) p.actualLength = 512;  // a packet cut short on the wire
        total += static_cast<int>(p.actualLength);
    }
    t.actualLength = total;
    t.status = every(f.timeoutEvery) ? 2 : 0;
}

// Finishes at most one transfer and leaves its callback to the caller, which holds mutex_. The
// order of the tests decides the status: a cancelled transfer on an unplugged device reports 3,
// not 5.
bool SimBus::completeOneLocked(SimTransfer*& done) {
    const auto now = Clock::now();
    std::vector<Slot*> blocked;  // an endpoint completes in order
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        SimTransfer& t = **it;
        Slot& s = *t.slot_;
        // Order is kept per slot, so one waiting transfer holds back the later ones of its own
        // device but not those of others.
        if (std::find(blocked.begin(), blocked.end(), &s) != blocked.end()) continue;
        bool ready = false;
        if (t.held_) {
            continue;  // a lost cancellation: neither completes nor blocks the others
        } else if (t.cancelled_) {
            t.status = 3;
            ready = true;
        } else if (!s.present) {
            t.status = 5;
            ready = true;
        } else if (s.device->halted()) {
            t.status = 4;
            ready = true;
        } else if (s.device->receiving()) {
            const double bytesPerSecond = s.device->streamBytesPerSecond();
            if (speed_ <= 0.0 || bytesPerSecond <= 0.0 || now >= s.streamClock) {
                fillLocked(s, t);
                if (speed_ > 0.0 && bytesPerSecond > 0.0) {
                    // The time this transfer stands for: 16384 bytes at 4096000 bytes per second
                    // take 4 ms, or 2 ms at speed 2.
                    const auto step = std::chrono::duration<double>(t.length / bytesPerSecond / speed_);
                    // The next transfer waits until this clock. Lifting it to at least 50 ms ago
                    // limits the burst after a pause to about 50 ms of stream, however long the
                    // pause was.
                    s.streamClock = std::max(s.streamClock, now - std::chrono::milliseconds(50)) +
                                    std::chrono::duration_cast<Clock::duration>(step);
                }
                ready = true;
            }
        } else if (t.type == zovizid::platform::kUsbTransferIso && !s.device->stalled() &&
                   now - t.submitted_ >= std::chrono::milliseconds(16)) {
            // An idle isochronous endpoint still completes every frame, empty.
            for (auto& p : t.isoPackets) p = {static_cast<uint32_t>(t.isoPacketLength), 0, 0};
            t.status = 0;
            t.actualLength = 0;
            ready = true;
        } else if (t.timeout != 0 && now - t.submitted_ >= std::chrono::milliseconds(t.timeout)) {
            // Reached only when the device is not streaming, so a transfer merely waiting for its
            // pace does not time out. A timeout of 0 means no limit.
            t.status = 2;
            ready = true;
        }
        if (!ready) {
            blocked.push_back(&s);
            continue;
        }
        // Cleared before the callback runs, so the callback can submit the same transfer again
        // without getting -6.
        t.pending_ = false;
        pending_.erase(it);
        done = &t;
        return true;
    }
    return false;
}

// Runs callbacks until no transfer is ready, then returns if it ran any, was interrupted or
// reached the deadline. With 0 ms it still makes one pass.
int SimBus::handleEvents(unsigned ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(mutex_);
    bool any = false;
    while (true) {
        SimTransfer* done = nullptr;
        if (completeOneLocked(done)) {
            any = true;
            // Raised before the lock is dropped, so waitSettled() cannot see an empty queue and
            // return while the callback is still running.
            ++callbacksRunning_;
            // Callbacks may submit or cancel, and both lock this non-recursive mutex.
            lock.unlock();
            if (done->callback) done->callback(done);
            lock.lock();
            // The finished transfer is not touched again after its callback.
            if (--callbacksRunning_ == 0 && pending_.empty()) settled_.notify_all();
            continue;
        }
        if (any || interrupted_ || Clock::now() >= deadline) break;
        // Pacing and timeouts become due by time alone, with no notification, so the wait is cut
        // into slices of 1 ms.
        wake_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(1)));
    }
    interrupted_ = false;
    return 0;
}

// The address is read through slot_ because the parameter has been moved from, so slot_ must be
// declared before address_. It stays as it was at opening, which is how gone() notices a restart.
SimDevice::SimDevice(SimBus& bus, std::shared_ptr<SimBus::Slot> slot)
    : bus_(bus), slot_(std::move(slot)), address_(slot_->address) {}

SimDevice::~SimDevice() {
    const void* self = this;
    // Gives up the claim only if this handle holds it; another handle's claim is left alone.
    slot_->claimedBy.compare_exchange_strong(self, nullptr);
}

bool SimDevice::gone() const { return bus_.gone(*slot_, address_); }

// The timeout is not used: the call lasts as long as the device's own control().
int SimDevice::controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                               uint8_t* data, uint16_t length, unsigned) {
    if (gone()) return -4;
    return slot_->device->control(requestType, request, value, index, data, length);
}

int SimDevice::claimInterface(int interface) {
    if (gone()) return -4;
    const SimFaults f = slot_->device->faults();
    if (f.failClaim) return f.failClaimCode;
    if (interface != 0) return -5;
    // Another program took the receiver after that many claims.
    if (f.claimsAllowed >= 0 && slot_->claims.load() >= f.claimsAllowed) return -6;
    const void* holder = nullptr;
    // On failure holder receives the present owner, so claiming again from the same handle
    // succeeds while another handle gets -6.
    if (!slot_->claimedBy.compare_exchange_strong(holder, this) && holder != this) return -6;
    claimed_ = true;
    slot_->claims.fetch_add(1);
    return 0;
}

int SimDevice::releaseInterface(int interface) {
    if (gone()) return -4;
    // claimed_ belongs to this handle, so a handle without the claim cannot clear the holder's.
    if (interface != 0 || !claimed_) return -5;
    claimed_ = false;
    slot_->claimedBy.store(nullptr);
    return 0;
}

int SimDevice::setInterfaceAltSetting(int interface, int altSetting) {
    if (gone()) return -4;
    return slot_->device->setAltSetting(interface, altSetting);
}

int SimDevice::getStringDescriptorAscii(uint8_t index, uint8_t* buffer, int length) {
    if (gone()) return -4;
    return slot_->device->stringDescriptor(index, buffer, length);
}

int SimDevice::setConfiguration(int configuration) {
    if (gone()) return -4;
    return configuration == 1 ? 0 : -5;
}

int SimDevice::kernelDriverActive(int) { return gone() ? -4 : 0; }

int SimDevice::probeOpen() { return gone() ? -4 : 0; }

std::unique_ptr<UsbTransfer> SimDevice::allocTransfer(int isoPackets) {
    if (isoPackets < 0) return nullptr;
    // Every transfer made here is a SimTransfer, which the casts in submitTransfer and
    // cancelTransfer rely on. Bulk transfers pass 0 packets.
    auto t = std::make_unique<SimTransfer>(bus_, slot_);
    t->isoPackets.assign(static_cast<size_t>(isoPackets), zovizid::platform::UsbIsoPacket{});
    return t;
}

int SimDevice::submitTransfer(UsbTransfer& transfer) {
    if (gone()) return -4;
    if (transfer.type == zovizid::platform::kUsbTransferIso &&
        (transfer.isoPackets.empty() || transfer.isoPacketLength <= 0))
        return -2;
    return bus_.submit(static_cast<SimTransfer&>(transfer));
}

// No gone() test here, so transfers still queued after an unplug can be cancelled.
int SimDevice::cancelTransfer(UsbTransfer& transfer) { return bus_.cancel(static_cast<SimTransfer&>(transfer)); }

// Bypasses the queue, so neither pacing nor the transfer faults apply: a streaming device fills
// the whole length at once, and an idle one gives -7 without waiting.
int SimDevice::bulkTransfer(uint8_t, uint8_t* data, int length, int* transferred, unsigned) {
    if (transferred) *transferred = 0;
    if (gone()) return -4;
    if (!slot_->device->receiving()) return -7;  // nothing comes: the read times out
    slot_->device->readStream(data, static_cast<size_t>(length));
    if (transferred) *transferred = length;
    return 0;
}

std::vector<UsbDeviceInfo> SimEnumerator::listDevices(uint16_t vendorId, bool readSerial) {
    std::vector<UsbDeviceInfo> out = bus_.list(vendorId);
    if (!readSerial) return out;
    for (auto& info : out) {
        if (info.serialIndex == 0) continue;
        int err = 0;
        // Reading a serial opens the device and so adds to opens(). A device that refuses stays in
        // the list without its serial.
        auto dev = open(info, &err);
        if (!dev) continue;
        uint8_t text[256];
        const int n = dev->getStringDescriptorAscii(info.serialIndex, text, sizeof text);
        if (n >= 1) info.serial.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
    }
    return out;
}

std::unique_ptr<zovizid::platform::UsbDevice> SimEnumerator::open(const UsbDeviceInfo& info, int* error) {
    auto slot = bus_.find(info.busAddress);
    if (!slot) {
        if (error) *error = -4;
        return nullptr;
    }
    const SimFaults f = slot->device->faults();
    if (f.failOpen) {
        if (error) *error = f.failOpenCode;
        return nullptr;
    }
    return std::make_unique<SimDevice>(bus_, slot);
}

std::unique_ptr<zovizid::platform::UsbDevice> SimEnumerator::wrapFd(intptr_t, int* error) {
    // Wrapping a file descriptor is reported as not supported.
    if (error) *error = -12;
    return nullptr;
}

zovizid::platform::UsbBackendVersion SimEnumerator::versionInfo() {
    zovizid::platform::UsbBackendVersion v;
    v.major = 1;
    v.minor = 0;
    v.micro = 27;
    v.apiVersion = 0x01000109;
    v.hasHotplug = true;
    v.canDetachKernelDriver = true;
    return v;
}

}  // namespace vs_sim
