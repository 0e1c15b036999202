// A device channel as the service's command server, stream sink and event
// sink, driven from the client's side of its named objects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/device/common/Device.h"
#include "core/ipc/ObjectNames.h"
#include "core/platform/Logger.h"
#include "core/platform/web_shm/WebShm.h"
#include "service/DeviceChannel.h"
#include "support/Eventually.h"
#include "support/HangGuard.h"

namespace {

using namespace zovizid;
using service::DeviceChannel;
namespace shm = platform::web_shm;

// A driver without hardware. Its methods answer success, except that init returns a value a test
// may change, and update keeps its arguments so that a test can compare what came through the
// command map with what the client wrote there.
class FakeDevice final : public device::Device {
public:
    const device::ModelInfo* modelInfo() const override { return nullptr; }
    void fillDefaultParams(const device::ParamBlocks&) override {}
    zovizid_api_ErrT init() override { return initResult; }
    zovizid_api_ErrT uninit() override { return zovizid_api_Success; }
    zovizid_api_ErrT update(int tuner, uint32_t reason, uint32_t ext) override {
        lastUpdate = {tuner, reason, ext};
        return zovizid_api_Success;
    }
    zovizid_api_ErrT internalUpdate(uint32_t) override { return zovizid_api_Success; }
    void runStream(const std::atomic<uint8_t>*) override {}

    zovizid_api_ErrT initResult = zovizid_api_Success;
    struct {
        int tuner;
        uint32_t reason, ext;
    } lastUpdate{};
};

// Opens a semaphore of the master side by its name, as a client process would, so posts and waits
// in the tests act on the same object the channel created. The channel must therefore exist first.
// The error code is dropped, so a failed open shows up where the returned pointer is used.
std::unique_ptr<shm::Semaphore> openSem(uint32_t index, ipc::Channel channel, ipc::ObjectKind kind) {
    int error = 0;
    return shm::Semaphore::open(ipc::channelObjectName(ipc::deviceBaseName(index), false, channel, kind), &error);
}

class DeviceChannelTest : public ::testing::Test {
protected:
    // A failed assertion in SetUp keeps the test body from running, so the tests can use the maps
    // and semaphores without checking them again.
    void SetUp() override { ASSERT_TRUE(channel.create()); }

    // Posts the command the way the client does and serves it.
    uint32_t command(uint32_t type, device::Device* driver) {
        // The type has to be in the map before the post, because the post is what tells the server
        // that a command is ready to be read.
        channel.cmdMap()->command = type;
        auto sem = openSem(kIndex, ipc::Channel::Cmd, ipc::ObjectKind::Sem);
        EXPECT_EQ(sem->post(1, nullptr), shm::kOk);
        EXPECT_TRUE(channel.serveMasterCommand(100, driver));
        auto reply = openSem(kIndex, ipc::Channel::Cmd, ipc::ObjectKind::RSem);
        // A wait of 0 succeeds just when the reply was posted before serveMasterCommand returned.
        // It also takes the count away, so the next command starts with an empty reply semaphore.
        EXPECT_EQ(reply->wait(0), shm::kOk);
        return channel.cmdMap()->result;
    }

    // The index goes into the object names, so openSem reaches this channel's objects with this
    // number and no other.
    static constexpr uint32_t kIndex = 41;
    // Declared before the channel, which keeps its address: members are destroyed in reverse
    // order, so the logger outlives the channel.
    platform::Logger logger{nullptr, "devIdx41: rsp", 3};
    DeviceChannel channel{kIndex, 0, &logger};
};

// The rows run in order on one channel, and the initialised state carries over from row to row: an
// init without a driver leaves it false, one with a driver sets it, uninit clears it. Selecting a
// tuner succeeds without a driver where an update answers 1, and the unknown type 99 answers 1
// even with a driver.
TEST_F(DeviceChannelTest, MasterCommandsFollowTheirTable) {
    FakeDevice driver;
    struct Case {
        uint32_t type;
        device::Device* driver;
        uint32_t result;
        bool initialisedAfter;
    };
    const Case cases[] = {
        {ipc::kCmdInit, nullptr, 1, false},   {ipc::kCmdInit, &driver, 0, true},
        {ipc::kCmdUninit, &driver, 0, false}, {ipc::kCmdUpdate, nullptr, 1, false},
        {ipc::kCmdSelectTuner, nullptr, 0, false}, {99, &driver, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(command(c.type, c.driver), c.result);
        EXPECT_EQ(channel.initialised(), c.initialisedAfter);
    }
    channel.cmdMap()->tuner = 2;
    channel.cmdMap()->reasonForUpdate = 0x8000;
    EXPECT_EQ(command(ipc::kCmdUpdate, &driver), 0u);
    EXPECT_EQ(driver.lastUpdate.tuner, 2);
    EXPECT_EQ(driver.lastUpdate.reason, 0x8000u);

    // The channel's own record is filled here, and the client sees the message once the copy
    // command has put it into the map.
    std::strcpy(channel.errorRecord().info.message, "driver said no");
    channel.errorRecord().timeStamp = 5;
    EXPECT_EQ(command(ipc::kCmdCopyErrorRecord, &driver), 0u);
    EXPECT_STREQ(channel.cmdMap()->errorRecord.info.message, "driver said no");
}

// Each answer names the command it answers: the number the client wrote,
// with the answered bit, on either side (the copy of the error record at
// offset 400 does not reach it) and for a command without a driver.
TEST_F(DeviceChannelTest, EveryAnswerNamesItsCommand) {
    FakeDevice driver;
    // Same index, but side 1: its command objects are named with slaveSide true, which is why the
    // lambda below takes the side as an argument.
    DeviceChannel slave{kIndex, 1, &logger};
    ASSERT_TRUE(slave.create());
    int error = 0;
    auto open = [&](bool slaveSide, ipc::ObjectKind kind) {
        return shm::Semaphore::open(
            ipc::channelObjectName(ipc::deviceBaseName(kIndex), slaveSide, ipc::Channel::Cmd, kind), &error);
    };
    struct Case {
        bool slaveSide;
        uint32_t type;
        device::Device* driver;
    };
    const Case cases[] = {
        {false, ipc::kCmdInit, &driver},         {false, ipc::kCmdCopyErrorRecord, &driver},
        {false, ipc::kCmdUpdate, nullptr},       {false, 99, &driver},
        {true, ipc::kCmdCopyErrorRecord, nullptr}, {true, ipc::kCmdUninit, nullptr},
    };
    // The six commands carry 0x7FFFFFF1 to 0x7FFFFFF6, so the numbers nearly fill the low 31 bits
    // and still leave bit 31 clear.
    uint32_t number = 0x7FFFFFF0u;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.slaveSide ? "slave " : "master ") << c.type);
        DeviceChannel& side = c.slaveSide ? slave : channel;
        // With this pattern, a record copy that ran into the sequence field would leave 0x7F7F7F7F
        // there instead of the number.
        std::memset(&side.errorRecord(), 0x7F, sizeof side.errorRecord());
        side.cmdMap()->command = c.type;
        side.cmdMap()->sequence = ++number;
        ASSERT_EQ(open(c.slaveSide, ipc::ObjectKind::Sem)->post(1, nullptr), shm::kOk);
        if (c.slaveSide) {
            // The slave side does its work in a callback instead of a driver. The callback sets
            // the result but leaves the sequence alone, so the answered bit checked below has to
            // come from serveSlaveCommand.
            EXPECT_TRUE(side.serveSlaveCommand(100, [&](ipc::CmdMap& map) {
                std::memcpy(&map.errorRecord, &channel.errorRecord(), sizeof map.errorRecord);
                map.result = 0;
            }));
        } else {
            EXPECT_TRUE(side.serveMasterCommand(100, c.driver));
        }
        EXPECT_EQ(open(c.slaveSide, ipc::ObjectKind::RSem)->wait(0), shm::kOk);
        EXPECT_EQ(side.cmdMap()->sequence, number | ipc::kCommandAnswered);
    }
    slave.close();
}

// Nobody gives slots back in this test until the post further down, so the first kRingSlots
// acquisitions use up the free slots exactly and the steps after them meet a full ring.
TEST_F(DeviceChannelTest, BlocksReachTheRingInOrderAndAFullRingDrops) {
    device::StreamBuffers buffers;
    zovizid_api_StreamCbParamsT params{};
    for (uint32_t k = 0; k < ipc::kRingSlots; ++k) {
        ASSERT_TRUE(channel.acquireBuffers(buffers, 100));
        EXPECT_EQ(buffers.slotIndex, k);
        buffers.i[0] = static_cast<int16_t>(k);
        params.numSamples = 10 + k;
        EXPECT_EQ(channel.commitBuffers(buffers, params, 0), 1);
    }
    auto* slots = static_cast<ipc::IqSlot*>(channel.dataMap());
    for (uint32_t k = 0; k < ipc::kRingSlots; ++k) {
        // Sequence numbers start at 1, one above the slot index: slot 0 holds 1.
        EXPECT_EQ(slots[k].sequence, k + 1);
        EXPECT_EQ(slots[k].aI[0], static_cast<int16_t>(k));
        EXPECT_EQ(slots[k].paramsA.numSamples, 10 + k);
    }
    // No slot given back: a short wait does not wait and the block is dropped.
    EXPECT_FALSE(channel.acquireBuffers(buffers, 5));
    // A failed acquisition clears the pointers, and a commit of such buffers returns 0 and counts
    // one dropped block. Slot 0 still having sequence 1 shows that the oldest filled slot was not
    // overwritten.
    EXPECT_EQ(buffers.i, nullptr);
    EXPECT_EQ(channel.commitBuffers(buffers, params, 0), 0);
    EXPECT_EQ(channel.dataRing()->dropped(), 1u);
    EXPECT_EQ(slots[0].sequence, 1u);

    // An abandoned slot comes back at the same index.
    auto freeSem = openSem(kIndex, ipc::Channel::Data, ipc::ObjectKind::Sem);
    // One post plays the client giving back one slot. Abandoning must return both the free count
    // and the index; if the count were lost, the second acquisition would time out on the full
    // ring.
    ASSERT_EQ(freeSem->post(1, nullptr), shm::kOk);
    ASSERT_TRUE(channel.acquireBuffers(buffers, 100));
    const uint32_t index = buffers.slotIndex;
    channel.abandonBuffers(buffers);
    ASSERT_TRUE(channel.acquireBuffers(buffers, 100));
    EXPECT_EQ(buffers.slotIndex, index);
    channel.abandonBuffers(buffers);
}

// The stream thread's owner stops it: a wait for a free slot (an hour here)
// ends at once, and later acquisitions do not wait until the stop is lifted.
TEST_F(DeviceChannelTest, StreamStoppingEndsTheWaitForAFreeSlot) {
    device::StreamBuffers buffers;
    zovizid_api_StreamCbParamsT params{};
    for (uint32_t k = 0; k < ipc::kRingSlots; ++k) {
        ASSERT_TRUE(channel.acquireBuffers(buffers, 100));
        channel.commitBuffers(buffers, params, 0);
    }
    constexpr unsigned kHourMs = 3600000;
    // -1 means the thread has not finished, which keeps it apart from 0 (refused) and 1
    // (acquired).
    std::atomic<int> acquired{-1};
    std::thread stream([&] {
        device::StreamBuffers mine;
        acquired = channel.acquireBuffers(mine, kHourMs) ? 1 : 0;
    });
    auto freeSem = openSem(kIndex, ipc::Channel::Data, ipc::ObjectKind::Sem);
    // The stop must come while the thread is really waiting, or the test would cover just the path
    // that does not wait. The waiter count in the shared object tells when that is so.
    auto* object = static_cast<shm::SemaphoreObject*>(freeSem->address());
    EXPECT_TRUE(vs_test::eventually([object] { return std::atomic_ref<uint32_t>(object->waiters).load() > 0; }))
        << "the stream thread did not wait for a free slot";
    channel.setStreamStopping(true);
    {
        vs_test::HangGuard guard("the stop did not end the wait for a free slot");
        stream.join();
    }
    EXPECT_EQ(acquired.load(), 0);
    // Asks for an hour again, so returning promptly is itself part of the check.
    EXPECT_FALSE(channel.acquireBuffers(buffers, kHourMs));
    channel.setStreamStopping(false);
    // The ring is still full, so without this post the acquisition below would wait out its hour.
    ASSERT_EQ(freeSem->post(1, nullptr), shm::kOk);
    EXPECT_TRUE(channel.acquireBuffers(buffers, kHourMs));
    channel.abandonBuffers(buffers);
}

// Found as a fault: the watchdog posted its removal event with a wait that
// never ends while the client takes no events, which stopped the heartbeat
// release of every receiver.
TEST_F(DeviceChannelTest, BoundedPostGivesUpOnAFullEventRing) {
    const zovizid_api_EventParamsT zero{};
    for (uint32_t k = 0; k < ipc::kRingSlots; ++k) {
        EXPECT_TRUE(channel.postEventBounded(zovizid_api_GainChange, 1, &zero, 100));
    }
    // After its bound of 50 the post gives up, and the posted count stays at kRingSlots, so a
    // refused event is not counted.
    EXPECT_FALSE(channel.postEventBounded(zovizid_api_DeviceRemoved, 1, &zero, 50));
    EXPECT_EQ(channel.eventRing()->posted(), ipc::kRingSlots);

    auto filled = openSem(kIndex, ipc::Channel::Event, ipc::ObjectKind::RSem);
    auto freed = openSem(kIndex, ipc::Channel::Event, ipc::ObjectKind::Sem);
    // Plays the client taking one event: on this ring RSem counts filled slots and Sem counts free
    // ones, so both must move. The next event then wraps round into slot 0.
    ASSERT_EQ(filled->wait(0), shm::kOk);
    ASSERT_EQ(freed->post(1, nullptr), shm::kOk);
    EXPECT_TRUE(channel.postEventBounded(zovizid_api_DeviceRemoved, 1, &zero, 50));
    auto* slots = static_cast<ipc::EventSlot*>(channel.eventMap());
    EXPECT_EQ(slots[0].eventId, static_cast<uint32_t>(zovizid_api_DeviceRemoved));
}

TEST_F(DeviceChannelTest, HeartbeatsAreCountedAndTakenByTheWatchdog) {
    auto beat = openSem(kIndex, ipc::Channel::Hrtbt, ipc::ObjectKind::Sem);
    EXPECT_FALSE(channel.answerHeartbeat(0));
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(beat->post(1, nullptr), shm::kOk);
        EXPECT_TRUE(channel.answerHeartbeat(100));
    }
    // Taking returns the count since the last take and resets it, so 2 is followed by 0, while the
    // lifetime count stays at 2. The unanswered call at the start added to neither.
    EXPECT_EQ(channel.takeHeartbeats(), 2u);
    EXPECT_EQ(channel.takeHeartbeats(), 0u);
    EXPECT_EQ(channel.lifetimeHeartbeats(), 2u);
}

}  // namespace
