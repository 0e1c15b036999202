/*
 * Creates and serves the named semaphores and shared regions of one receiver side, and feeds the
 * IQ and event rings laid over two of those regions. Commands and heartbeats follow the same path:
 * wait on the channel's request semaphore, do the work, post its reply semaphore. Stream data goes
 * acquire, then commit or abandon, on the data ring without the channel mutex, so the stream
 * thread must have finished before close destroys that ring. Events go through the event ring
 * under the channel mutex, which also keeps the ring alive during a post. The rings borrow
 * pointers from the channel objects and must go first.
 */
#include "service/DeviceChannel.h"

#include <cstring>
#include <thread>

#include "core/device/common/Device.h"
#include "core/ipc/ChannelTable.h"
#include "core/ipc/RingSlots.h"
#include "core/platform/Logger.h"

namespace zovizid::service {

namespace {

// Shared by all channels in the process and atomic, so it can be switched while a command thread
// reads it.
std::atomic<uint8_t> forceBulk{0};

constexpr const char* kChannelLabels[] = {"Hrtbt", "Cmd", "Data", "Event"};

}  // namespace

void setForceBulkTransfers(bool on) {
    forceBulk.store(on ? 1 : 0);
}

bool forceBulkTransfers() {
    return forceBulk.load() != 0;
}

DeviceChannel::DeviceChannel(uint32_t index, uint32_t side, platform::Logger* logger)
    : index_(index), side_(side), logger_(logger), baseName_(ipc::deviceBaseName(index)) {}

DeviceChannel::~DeviceChannel() {
    close();
}

bool DeviceChannel::createTriple(ChannelObjects& slot, ipc::Channel channel, const char* displayName,
                                 int64_t semInitial, int64_t semMaximum, int64_t rsemInitial, int64_t rsemMaximum,
                                 size_t regionBytes) {
    namespace shm = platform::web_shm;
    const bool slave = side_ != 0;
    const std::string semName = ipc::channelObjectName(baseName_, slave, channel, ipc::ObjectKind::Sem);
    const std::string rsemName = ipc::channelObjectName(baseName_, slave, channel, ipc::ObjectKind::RSem);
    const std::string mapName = ipc::channelObjectName(baseName_, slave, channel, ipc::ObjectKind::Map);
    // Set before the first check, so an early return leaves it naming the channel that failed;
    // success clears it again at the end.
    failingObject_ = displayName;
    if (!ipc::nameFits(rsemName) || !ipc::nameFits(mapName)) return false;
    int error = 0;
    slot.request = shm::Semaphore::create(semName, semInitial, semMaximum, &error);
    if (!slot.request) {
        if (logger_) logger_->log(3, "createTriple", "Could not create %s->cSem %s", displayName, semName.c_str());
        return false;
    }
    slot.reply = shm::Semaphore::create(rsemName, rsemInitial, rsemMaximum, &error);
    if (!slot.reply) {
        if (logger_) logger_->log(3, "createTriple", "Could not create %s->rSem %s", displayName, rsemName.c_str());
        return false;
    }
    // A channel with zero regionBytes has just its two semaphores; its region stays null and the
    // map accessors then return null.
    if (regionBytes > 0) {
        slot.region = shm::create(mapName, regionBytes, &error);
        // A mapping without an address counts as a failure and is dropped, so a region that is
        // kept has usable memory behind it.
        if (!slot.region || slot.region->data() == nullptr) {
            slot.region.reset();
            if (logger_) logger_->log(3, "createTriple", "Could not create %s->map %s", displayName, mapName.c_str());
            return false;
        }
    }
    failingObject_ = "";
    return true;
}

// Stops at the first channel that fails and leaves the earlier ones in place; close or the
// destructor releases them. The slots and display names are matched to kChannelSpecs by position,
// so all three must keep the same order.
bool DeviceChannel::create() {
    ChannelObjects* slots[] = {&hrtbt_, &cmd_, &data_, &event_};
    // Display names must outlive this call: failingObject_ keeps one.
    static const char* const kDisplay[2][4] = {{"mHrtbt", "mCmd", "mData", "mEvent"},
                                               {"sHrtbt", "sCmd", "sData", "sEvent"}};
    for (size_t k = 0; k < ipc::kChannelSpecs.size(); ++k) {
        const ipc::ChannelSpec& spec = ipc::kChannelSpecs[k];
        if (!createTriple(*slots[k], spec.channel, kDisplay[side_ != 0 ? 1 : 0][k], spec.semInitial, spec.semMaximum,
                          spec.rsemInitial, spec.rsemMaximum, spec.regionBytes)) {
            return false;
        }
    }
    // Event posters look at the ring pointer under this mutex, so the rings are published under it
    // too. Both rings need their regions, so the data and event specs must have a nonzero
    // regionBytes.
    std::lock_guard<std::mutex> lock(channelMutex_);
    dataRing_ = std::make_unique<ipc::DataRing>(data_.region->data(), data_.request.get(), data_.reply.get(), logger_);
    eventRing_ =
        std::make_unique<ipc::EventRing>(event_.region->data(), event_.request.get(), event_.reply.get(), logger_);
    // A markClosed that came before the ring existed had nothing to abort, so the abort is applied
    // here. Nothing resets closed_, so a channel created again after close also starts with its
    // event ring aborted.
    if (closed_.load() != 0) eventRing_->setAbort(true);
    return true;
}

void DeviceChannel::markClosed() {
    closed_.store(1);
    // Not under the channel mutex: a post blocked in the ring holds it, and
    // the abort flag is what frees that post. The ring pointer only changes
    // in create and close, on the thread that calls this.
    if (eventRing_) eventRing_->setAbort(true);
}

// Can be repeated, since resetting empty pointers does nothing. markClosed has to come before the
// lock: a post blocked in the event ring holds the mutex, and close would wait for it.
void DeviceChannel::close() {
    markClosed();
    std::lock_guard<std::mutex> lock(channelMutex_);
    // The rings hold raw pointers into the regions and semaphores released below, so they are
    // destroyed first.
    dataRing_.reset();
    eventRing_.reset();
    for (ChannelObjects* slot : {&hrtbt_, &cmd_, &data_, &event_}) {
        slot->request.reset();  // destroying a created semaphore wakes its waiters
        slot->reply.reset();
        slot->region.reset();
    }
}

ipc::CmdMap* DeviceChannel::cmdMap() const {
    return cmd_.region ? static_cast<ipc::CmdMap*>(cmd_.region->data()) : nullptr;
}

void* DeviceChannel::dataMap() const {
    return data_.region ? data_.region->data() : nullptr;
}

void* DeviceChannel::eventMap() const {
    return event_.region ? event_.region->data() : nullptr;
}

// Runs one command with both command mutexes held by the caller and leaves the outcome in
// map.result. The result starts as Fail, which is what an unknown command gets, and also init,
// uninit and the two update commands when there is no driver.
void DeviceChannel::executeMasterCommand(ipc::CmdMap& map, device::Device* driver) {
    uint32_t result = zovizid_api_Fail;
    switch (map.command) {
    case ipc::kCmdLogLevel:
        if (logger_ != nullptr) {
            logger_->setThreshold(map.level);
            logger_->info("device log level %d", map.level);
        }
        result = zovizid_api_Success;
        break;
    case ipc::kCmdInit:
        // The override is written into the shared block before init is called, and also when there
        // is no driver.
        if (forceBulkTransfers()) map.devParams.mode = zovizid_api_BULK;
        if (driver != nullptr) {
            result = driver->init();
            if (result == zovizid_api_Success) setInitialised(true);
        }
        break;
    case ipc::kCmdUninit:
        if (driver != nullptr) {
            result = driver->uninit();
            if (result == zovizid_api_Success) setInitialised(false);
        }
        break;
    case ipc::kCmdSelectTuner:
        // Remembered even without a driver, so tuner() reports the last selection and the command
        // still succeeds.
        tuner_ = map.tuner;
        if (driver != nullptr) driver->setActiveTuner(static_cast<int>(map.tuner));
        result = zovizid_api_Success;
        break;
    case ipc::kCmdRspDuoSampleRate:
        rspDuoRate_ = map.devParams.fsFreq.fsHz;
        if (driver != nullptr) driver->setDuoSampleFreq(rspDuoRate_);
        result = zovizid_api_Success;
        break;
    case ipc::kCmdUpdate:
        if (driver != nullptr)
            result = driver->update(static_cast<int>(map.tuner), map.reasonForUpdate, map.reasonForUpdateExt1);
        break;
    case ipc::kCmdInternalUpdate:
        if (driver != nullptr) result = driver->internalUpdate(static_cast<uint32_t>(map.internalFlags));
        break;
    case ipc::kCmdCopyErrorRecord:
        // Copies as many bytes as the service's own record has, so the map's record must be at
        // least that large.
        std::memcpy(&map.errorRecord, &errorRecord_, sizeof errorRecord_);
        result = zovizid_api_Success;
        break;
    default:
        break;
    }
    map.result = result;
}

// Returns true when a command was taken and answered, even if it failed: the outcome travels in
// the map. False means that no command arrived within waitMs or that the channel has no request
// semaphore.
bool DeviceChannel::serveMasterCommand(unsigned waitMs, device::Device* driver) {
    if (!cmd_.request || cmd_.request->wait(waitMs) != platform::web_shm::kOk) return false;
    ipc::CmdMap* map = cmdMap();
    const uint32_t number = map != nullptr ? map->sequence : 0;
    {
        // Locked after the wait, so an idle server holds neither mutex, and released before the
        // answer is posted.
        std::lock_guard<std::mutex> outer(outerMutex_);
        std::lock_guard<std::recursive_mutex> inner(innerMutex_);
        if (map != nullptr) executeMasterCommand(*map, driver);
    }
    answer(map, number);
    return true;
}

// Takes neither command mutex, so the handler must do the locking it needs. Without a handler the
// command is still answered, with the map's result field left as it was.
bool DeviceChannel::serveSlaveCommand(unsigned waitMs, const std::function<void(ipc::CmdMap&)>& handler) {
    if (!cmd_.request || cmd_.request->wait(waitMs) != platform::web_shm::kOk) return false;
    ipc::CmdMap* map = cmdMap();
    const uint32_t number = map != nullptr ? map->sequence : 0;
    if (map != nullptr && handler) handler(*map);
    answer(map, number);
    return true;
}

// The answer names its command (read before the command ran), and is posted.
void DeviceChannel::answer(ipc::CmdMap* map, uint32_t number) {
    // Written before the post, so a client woken by the reply finds the answered number in place.
    if (map != nullptr) map->sequence = number | ipc::kCommandAnswered;
    if (cmd_.reply) cmd_.reply->post(1, nullptr);
}

bool DeviceChannel::answerHeartbeat(unsigned waitMs) {
    if (!hrtbt_.request || hrtbt_.request->wait(waitMs) != platform::web_shm::kOk) return false;
    // takeHeartbeats clears the first counter each round, while the second keeps growing.
    heartbeats_.fetch_add(1);
    lifetimeHeartbeats_.fetch_add(1);
    if (hrtbt_.reply) hrtbt_.reply->post(1, nullptr);
    return true;
}

void DeviceChannel::onStreamStart() {}

bool DeviceChannel::acquireBuffers(device::StreamBuffers& buffers, unsigned waitMs) {
    buffers = device::StreamBuffers{};
    if (!dataRing_) return false;
    // The wait is turned into a flag and a count of 10 ms units: waitMs 9 gives false and 0,
    // waitMs 25 gives true and 2.
    ipc::IqSlot* slot = dataRing_->acquire(waitMs > 9, static_cast<int>(waitMs / 10));
    // Success is judged by whether the ring now holds a slot, and slot is not touched before this
    // check.
    if (!dataRing_->held()) return false;
    buffers.i = slot->aI;
    buffers.q = slot->aQ;
    buffers.iB = slot->bI;
    buffers.qB = slot->bQ;
    buffers.capacityI = buffers.capacityQ = buffers.capacityIB = buffers.capacityQB = ipc::kIqSlotSamples;
    buffers.slotIndex = dataRing_->writeIndex();
    return true;
}

// The buffers are ignored because the ring itself knows which slot is held. The null stands for
// the absent second tuner's parameters; the result is 1 when the ring accepts the commit and 0
// otherwise, also without a ring.
int DeviceChannel::commitBuffers(device::StreamBuffers& /*buffers*/, const zovizid_api_StreamCbParamsT& params,
                                 int reset) {
    if (!dataRing_) return 0;
    return dataRing_->commit(params, nullptr, static_cast<uint32_t>(reset)) ? 1 : 0;
}

int DeviceChannel::commitDualBuffers(device::StreamBuffers& /*buffers*/, const zovizid_api_StreamCbParamsT& paramsA,
                                     const zovizid_api_StreamCbParamsT& paramsB, int reset) {
    if (!dataRing_) return 0;
    return dataRing_->commit(paramsA, &paramsB, static_cast<uint32_t>(reset)) ? 1 : 0;
}

void DeviceChannel::abandonBuffers(device::StreamBuffers& /*buffers*/) {
    if (dataRing_) dataRing_->abandon();
}

void DeviceChannel::setStreamStopping(bool on) {
    if (dataRing_) dataRing_->setStopping(on);
}

// Keeps the mutex while the post waits, so close cannot delete the ring under it. An event that
// arrives when there is no ring is dropped.
void DeviceChannel::onEvent(int eventId, int tuner, const zovizid_api_EventParamsT* params) {
    std::lock_guard<std::mutex> lock(channelMutex_);
    if (eventRing_) eventRing_->post(static_cast<uint32_t>(eventId), static_cast<uint32_t>(tuner), params);
}

bool DeviceChannel::postEventBounded(int eventId, int tuner, const zovizid_api_EventParamsT* params,
                                     unsigned maxWaitMs) {
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    for (;;) {
        {
            // Only tried: a post blocked in the ring holds the mutex while the
            // client takes no events.
            std::unique_lock<std::mutex> lock(channelMutex_, std::try_to_lock);
            if (lock.owns_lock()) {
                // Without a ring there is nothing to wait for, so this gives up at once.
                if (!eventRing_ || !event_.request) return false;
                // Every producer posts under this mutex, so a free slot seen
                // here is still free when the ring takes it: the post cannot block.
                if (event_.request->count() > 0) {
                    return eventRing_->post(static_cast<uint32_t>(eventId), static_cast<uint32_t>(tuner), params);
                }
            }
        }
        // Checked after the attempt, so a maxWaitMs of 0 still gets one try. The mutex is already
        // released here, and the sleep below does not hold up other posters.
        if (closed_.load() != 0 || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace zovizid::service
