// The client's service connection and the global-command entry points,
// against a global channel whose handlers the test scripts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "client/LogForwarding.h"
#include "client/OsShim.h"
#include "client/ServiceConnection.h"
#include "core/ipc/ObjectNames.h"
#include "core/platform/Logger.h"
#include "service/GlobalChannel.h"
#include "zovizid_api.h"

namespace {

using namespace zovizid;

class ScriptedService {
public:
    explicit ScriptedService(service::GlobalChannel::Handlers handlers) : channel_(&logger_, std::move(handlers)) {}
    ~ScriptedService() { stop(); }

    bool start() {
        if (!channel_.create()) return false;
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                if (!channel_.serveOne(20)) continue;
                {
                    std::lock_guard<std::mutex> lock(servedLock_);
                    ++served_;
                }
                servedWake_.notify_all();
            }
        });
        return true;
    }
    int served() {
        std::lock_guard<std::mutex> lock(servedLock_);
        return served_;
    }
    // Whether n commands have been served and answered (within a generous bound).
    bool waitServed(int n) {
        std::unique_lock<std::mutex> lock(servedLock_);
        return servedWake_.wait_for(lock, std::chrono::seconds(20), [&] { return served_ >= n; });
    }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        channel_.close();
    }

private:
    platform::Logger logger_{nullptr, "zovizid_apiService", 3};
    service::GlobalChannel channel_;
    std::atomic<bool> stop_{false};
    std::mutex servedLock_;
    std::condition_variable servedWake_;
    int served_ = 0;  // guarded by servedLock_
    std::thread thread_;
};

TEST(ServiceConnectionTest, OpenAndCloseRefusalsNameTheirReason) {
    // No service: the first open fails at once, and so does a close.
    EXPECT_EQ(zovizid_api_Open(), zovizid_api_Fail);
    EXPECT_STREQ(zovizid_api_GetLastError(nullptr)->message, "Could not open file mapping object");
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Fail);
    EXPECT_STREQ(zovizid_api_GetLastError(nullptr)->message, "Not open");
    // The open after a failure waits a little for the service, then gives up.
    EXPECT_EQ(zovizid_api_Open(), zovizid_api_Fail);
    EXPECT_STREQ(zovizid_api_GetLastError(nullptr)->message, "Could not open file mapping object (delayed)");

    ScriptedService service({});
    ASSERT_TRUE(service.start());
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Fail);
    EXPECT_STREQ(zovizid_api_GetLastError(nullptr)->message, "Already closed");
    EXPECT_EQ(zovizid_api_LockDeviceApi(), zovizid_api_Fail);
    EXPECT_STREQ(zovizid_api_GetLastError(nullptr)->message, "NULL ptr");
}

// Found as a fault: the listing trusted the service's count, so a count
// above the caller's maximum wrote past the caller's array.
TEST(ServiceConnectionTest, ListingNeverWritesPastTheCallersArray) {
    service::GlobalChannel::Handlers handlers;
    handlers.list = [](ipc::ComShMem& com) {
        com.list.numDevs = 10;  // more than asked
        for (unsigned k = 0; k < 10; ++k) std::snprintf(com.list.devices[k].SerNo, 64, "SER%u", k);
        return 0;
    };
    ScriptedService service(std::move(handlers));
    ASSERT_TRUE(service.start());
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);

    struct Case {
        unsigned maxDevs;
        unsigned expected;
    };
    for (const Case c : {Case{2, 2}, Case{0, 0}, Case{20, 10}}) {
        SCOPED_TRACE(c.maxDevs);
        zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES + 1];
        std::memset(devices, 0x5A, sizeof devices);
        unsigned n = 99;
        ASSERT_EQ(zovizid_api_GetDevices(devices, &n, c.maxDevs), zovizid_api_Success);
        EXPECT_EQ(n, c.expected);
        if (c.expected > 0) {
            EXPECT_STREQ(devices[c.expected - 1].SerNo, ("SER" + std::to_string(c.expected - 1)).c_str());
        }
        EXPECT_EQ(static_cast<unsigned char>(devices[c.expected].SerNo[0]), 0x5Au);  // untouched
    }
    unsigned n = 0;
    EXPECT_EQ(zovizid_api_GetDevices(nullptr, &n, 4), zovizid_api_InvalidParam);
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

// Found as a fault: a late answer to a timed-out command was read as the
// answer to the next one.
TEST(ServiceConnectionTest, LateAnswerIsNotTakenForTheNextCommand) {
    // The first select is answered only once the client has given up on it.
    std::promise<void> gaveUp;
    std::shared_future<void> late = gaveUp.get_future().share();
    std::atomic<int> selects{0};
    service::GlobalChannel::Handlers handlers;
    handlers.select = [&selects, late](ipc::ComShMem&) {
        if (selects.fetch_add(1) == 0) late.wait();
        return 5;
    };
    handlers.list = [](ipc::ComShMem& com) {
        com.list.numDevs = 1;
        std::snprintf(com.list.devices[0].SerNo, 64, "LISTED");
        return 0;
    };
    ScriptedService service(std::move(handlers));
    ASSERT_TRUE(service.start());
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    zovizid_api_DeviceT device{};
    std::snprintf(device.SerNo, sizeof device.SerNo, "X");
    const int served = service.served();
    EXPECT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_ServiceNotResponding);
    gaveUp.set_value();
    ASSERT_TRUE(service.waitServed(served + 1)) << "the late answer to the select was not written";
    zovizid_api_DeviceT devices[4];
    unsigned n = 0;
    ASSERT_EQ(zovizid_api_GetDevices(devices, &n, 4), zovizid_api_Success);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(devices[0].SerNo, "LISTED");
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

// The client's log; the line saying that a command waits for the late answer
// to the one before wakes the scripted service below as a command would.
class LateAnswerWatch final : public platform::LogSink {
public:
    explicit LateAnswerWatch(void* commandSemaphore) : commandSemaphore_(commandSemaphore) {}
    void write(int, const std::string& line) override {
        if (line.find("waiting for the late answer to command 3") == std::string::npos) return;
        waited.store(true);
        zovizid_SemaphorePost(commandSemaphore_, 1, nullptr);
    }
    std::atomic<bool> waited{false};

private:
    void* commandSemaphore_;
};

// Found as a fault: a reply was matched to its command only by clearing
// stale replies first, so an answer that came after the next command had
// been sent was taken as that command's. Here the service answers a
// selection after the client gave up on it and began the next command; the
// client must wait for that answer before it writes the region again, and
// take it as the selection's, not as its version's.
TEST(ServiceConnectionTest, LateAnswerIsMatchedToItsOwnCommand) {
    service::GlobalChannel channel(nullptr, {});
    ASSERT_TRUE(channel.create());
    ipc::ComShMem& com = *channel.region();
    void* commands = nullptr;
    void* answers = nullptr;
    ASSERT_EQ(zovizid_SemaphoreOpen(&commands, ipc::prefixedName(ipc::kCmdSemaName).c_str()), 0);
    ASSERT_EQ(zovizid_SemaphoreOpen(&answers, ipc::prefixedName(ipc::kRespSemaName).c_str()), 0);
    LateAnswerWatch watch(commands);
    client::installLogSink(&watch);
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);

    // The selection reaches the service, which does not answer in time.
    std::thread selection([] {
        zovizid_api_DeviceT device{};
        std::snprintf(device.SerNo, sizeof device.SerNo, "X");
        EXPECT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_ServiceNotResponding);
    });
    ASSERT_EQ(zovizid_SemaphoreWait(commands, 5000), 0);
    EXPECT_EQ(com.command, ipc::kComSelect);
    const uint32_t selectionNumber = ipc::loadComSequence(com);
    selection.join();

    float version = 0;
    zovizid_api_ErrT versionResult = zovizid_api_Fail;
    std::thread asking([&] { versionResult = zovizid_api_ApiVersion(&version); });
    ASSERT_EQ(zovizid_SemaphoreWait(commands, 5000), 0);
    EXPECT_TRUE(watch.waited.load()) << "the version command was written while the selection was unanswered";
    // The selection's late answer, as the service leaves it in the region.
    com.result = 5;
    ipc::storeComSequence(com, selectionNumber | ipc::kComAnswered);
    ASSERT_EQ(zovizid_SemaphorePost(answers, 1, nullptr), 0);
    if (watch.waited.load()) {
        ASSERT_EQ(zovizid_SemaphoreWait(commands, 5000), 0);
        EXPECT_EQ(com.command, ipc::kComApiVersion);
        com.version = 1.02f;
        com.result = 0;
        ipc::storeComSequence(com, ipc::loadComSequence(com) | ipc::kComAnswered);
        ASSERT_EQ(zovizid_SemaphorePost(answers, 1, nullptr), 0);
    }
    asking.join();
    EXPECT_EQ(versionResult, zovizid_api_Success);
    EXPECT_FLOAT_EQ(version, 3.15f);

    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
    client::installLogSink(nullptr);
    zovizid_SemaphoreClose(&commands);
    zovizid_SemaphoreClose(&answers);
    channel.close();
}

TEST(ServiceConnectionTest, EntryPointsWithoutADeviceRefuseAsDocumented) {
    ScriptedService service({});
    ASSERT_TRUE(service.start());
    ASSERT_EQ(zovizid_api_Open(), zovizid_api_Success);
    EXPECT_EQ(zovizid_api_GetLastError(nullptr), nullptr);  // nothing failed yet
    float version = 0;
    EXPECT_EQ(zovizid_api_ApiVersion(&version), zovizid_api_Success);
    EXPECT_FLOAT_EQ(version, 3.15f);
    zovizid_api_CallbackFnsT fns{};
    EXPECT_EQ(zovizid_api_Init(nullptr, nullptr, nullptr), zovizid_api_InvalidParam);
    EXPECT_EQ(zovizid_api_Init(nullptr, &fns, nullptr), zovizid_api_NotInitialised);
    EXPECT_EQ(zovizid_api_Uninit(reinterpret_cast<void*>(uintptr_t{0x10001})), zovizid_api_NotInitialised);
    zovizid_api_DeviceT device{};
    std::snprintf(device.SerNo, sizeof device.SerNo, "NEVER");
    EXPECT_EQ(zovizid_api_ReleaseDevice(&device), zovizid_api_Fail);
    EXPECT_STREQ(zovizid_api_GetLastError(nullptr)->message, "Device not selected");
    // The service has no select handler: the selection is refused with its answer.
    EXPECT_EQ(zovizid_api_SelectDevice(&device), zovizid_api_Fail);
    EXPECT_STREQ(zovizid_api_GetErrorString(static_cast<zovizid_api_ErrT>(25)), "zovizid_api_UnknownError");
    EXPECT_STREQ(zovizid_api_GetErrorString(static_cast<zovizid_api_ErrT>(-1)), "zovizid_api_UnknownError");
    EXPECT_EQ(zovizid_api_Close(), zovizid_api_Success);
}

}  // namespace
