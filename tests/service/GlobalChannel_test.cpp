// The global command channel, served against a region written the way the
// client writes it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>

#include "core/ipc/ComShMem.h"
#include "core/ipc/ObjectNames.h"
#include "core/platform/Logger.h"
#include "core/platform/web_shm/WebShm.h"
#include "service/GlobalChannel.h"
#include "support/Eventually.h"
#include "support/HangGuard.h"

namespace {

using namespace zovizid;
using service::GlobalChannel;

TEST(GlobalChannelTest, AnswersEachCommandAsItsTableSays) {
    platform::Logger logger(nullptr, "zovizid_apiService", 3);
    int lists = 0;
    GlobalChannel::Handlers handlers;
    handlers.list = [&](ipc::ComShMem& com) {
        ++lists;
        com.list.numDevs = 0;
        return 0;
    };
    handlers.select = [](ipc::ComShMem&) { return 7; };  // a failing select writes no channel base
    GlobalChannel channel(&logger, std::move(handlers));

    struct Case {
        uint32_t command;
        uint32_t result;
    };
    const Case cases[] = {{ipc::kComApiVersion, 0}, {ipc::kComGetDevices, 0}, {ipc::kComSelect, 7},
                          {ipc::kComRelease, 1},    {ipc::kComLogLevel, 0},   {0, 1},
                          {7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ipc::ComShMem com{};
        com.command = c.command;
        std::memset(com.select.channelBase, 'x', sizeof com.select.channelBase);
        if (c.command == ipc::kComLogLevel) com.debugLevel = 1;
        channel.dispatch(com);
        EXPECT_EQ(com.result, c.result);
        if (c.command == ipc::kComApiVersion) {
            uint32_t bits;
            std::memcpy(&bits, &com.version, sizeof bits);
            EXPECT_EQ(bits, 0x3F828F5Cu);
        }
        if (c.command == ipc::kComSelect) {
            EXPECT_EQ(com.select.channelBase[0], 'x');
        }
    }
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(logger.threshold(), 1);

    ipc::ComShMem com{};
    com.command = ipc::kComGetError;
    channel.dispatch(com);
    EXPECT_EQ(com.result, 0u);
    EXPECT_STREQ(com.error.info.message, "Unknown command");
    EXPECT_STREQ(com.error.info.function, "dispatch");
    EXPECT_NE(com.error.timeStamp, 0u);
}

TEST(GlobalChannelTest, ServesThroughItsNamedObjectsOnlyWhileOpen) {
    GlobalChannel channel(nullptr, {});
    EXPECT_FALSE(channel.serveOne(0));  // closed: no semaphore to wait on
    ASSERT_TRUE(channel.create());
    ASSERT_NE(channel.region(), nullptr);
    int error = 0;
    auto cmd = platform::web_shm::Semaphore::open(ipc::kCmdSemaName, &error);
    auto resp = platform::web_shm::Semaphore::open(ipc::kRespSemaName, &error);
    ASSERT_TRUE(cmd && resp);
    EXPECT_FALSE(channel.serveOne(0));
    EXPECT_EQ(resp->count(), 0);
    channel.region()->command = ipc::kComGetDevices;  // no handler: answers 1
    ipc::storeComSequence(*channel.region(), 41);
    ASSERT_EQ(cmd->post(1, nullptr), platform::web_shm::kOk);
    EXPECT_TRUE(channel.serveOne(1000));
    EXPECT_EQ(channel.region()->result, 1u);
    EXPECT_EQ(resp->wait(0), platform::web_shm::kOk);
    // Each answer names the command it answers, also where the error record's
    // copy covers the bytes of the number.
    for (const uint32_t command : {ipc::kComApiVersion, ipc::kComGetError}) {
        SCOPED_TRACE(command);
        channel.region()->command = command;
        ipc::storeComSequence(*channel.region(), 42);
        ASSERT_EQ(cmd->post(1, nullptr), platform::web_shm::kOk);
        EXPECT_TRUE(channel.serveOne(1000));
        EXPECT_EQ(ipc::loadComSequence(*channel.region()), 42u | ipc::kComAnswered);
        EXPECT_EQ(resp->wait(0), platform::web_shm::kOk);
    }
    channel.close();
    EXPECT_EQ(channel.region(), nullptr);
    EXPECT_FALSE(channel.serveOne(0));
}

// The service thread waits for a command with a stop flag beside it: a stop
// and its wake-up end the wait, not the hour it was given, and a command
// posted before the stop is still answered.
TEST(GlobalChannelTest, AStopEndsTheWaitForACommandButAnswersOnePosted) {
    GlobalChannel channel(nullptr, {});
    ASSERT_TRUE(channel.create());
    int error = 0;
    auto cmd = platform::web_shm::Semaphore::open(ipc::kCmdSemaName, &error);
    ASSERT_TRUE(cmd);
    constexpr unsigned kHourMs = 3'600'000;
    std::atomic<uint8_t> stop{0};
    auto served = std::async(std::launch::async, [&] { return channel.serveOne(kHourMs, &stop); });
    // Asleep in the wait before the stop comes.
    auto* object = static_cast<platform::web_shm::SemaphoreObject*>(cmd->address());
    ASSERT_TRUE(vs_test::eventually([&] { return std::atomic_ref<uint32_t>(object->waiters).load() > 0; }));
    stop.store(1);
    channel.wakeServer();
    {
        vs_test::HangGuard guard("the wait for a command went on after the stop");
        EXPECT_FALSE(served.get());
    }

    channel.region()->command = ipc::kComApiVersion;
    ASSERT_EQ(cmd->post(1, nullptr), platform::web_shm::kOk);
    EXPECT_TRUE(channel.serveOne(kHourMs, &stop)) << "the command came first";
    EXPECT_EQ(channel.region()->result, 0u);
    channel.close();
    channel.wakeServer();  // closed: nothing to wake, and no harm
}

}  // namespace
