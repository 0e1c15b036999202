// A client device object against a device channel served by a scripted
// driver: what each answer does to the object's state.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "client/DeviceObject.h"
#include "client/LogForwarding.h"
#include "client/OsShim.h"
#include "core/device/common/Device.h"
#include "core/ipc/ObjectNames.h"
#include "core/platform/LogSink.h"
#include "service/DeviceChannel.h"

namespace {

using namespace zovizid;

class ScriptedDriver final : public device::Device {
public:
    const device::ModelInfo* modelInfo() const override { return nullptr; }
    void fillDefaultParams(const device::ParamBlocks&) override {}
    zovizid_api_ErrT init() override { return zovizid_api_Success; }
    zovizid_api_ErrT uninit() override { return uninitResult.load(); }
    zovizid_api_ErrT update(int, uint32_t, uint32_t) override { return zovizid_api_Success; }
    zovizid_api_ErrT internalUpdate(uint32_t) override { return zovizid_api_Success; }
    void setDuoSampleFreq(double hz) override { duoRate.store(hz); }
    void runStream(const std::atomic<uint8_t>*) override {}

    std::atomic<zovizid_api_ErrT> uninitResult{zovizid_api_Success};
    std::atomic<double> duoRate{0.0};
};

class DeviceObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(channel.create());
        server = std::thread([this] {
            while (!stop.load()) channel.serveMasterCommand(10, &driver);
        });
        object = new client::DeviceObject(ZOVIZID_API_RSPDUO_ID, channel.baseName().c_str(), zovizid_api_Tuner_A,
                                          zovizid_api_RspDuoMode_Single_Tuner, &level);
        ASSERT_EQ(object->CreateSharedResources(true), 0);
    }
    void TearDown() override {
        object->destroy();
        delete object;
        stop.store(true);
        server.join();
    }

    ScriptedDriver driver;
    service::DeviceChannel channel{63, 0, nullptr};
    std::atomic<bool> stop{false};
    std::thread server;
    client::DebugLevel level;
    client::DeviceObject* object = nullptr;
};

TEST_F(DeviceObjectTest, UninitAnswersDecideWhetherTheDeviceStaysInitialised) {
    zovizid_api_CallbackFnsT fns{};
    struct Case {
        zovizid_api_ErrT answer;
        bool initialisedAfter;
    };
    const Case cases[] = {{zovizid_api_StopPending, true}, {zovizid_api_Fail, false}, {zovizid_api_Success, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        if (!object->initialised()) {
            ASSERT_EQ(object->Init(&fns, nullptr), zovizid_api_Success);
        }
        driver.uninitResult.store(c.answer);
        EXPECT_EQ(object->Uninit(), c.answer);
        EXPECT_EQ(object->initialised(), c.initialisedAfter);
    }
    EXPECT_EQ(object->Uninit(), zovizid_api_NotInitialised);
    EXPECT_EQ(object->Update(1, 0x8000, 0), zovizid_api_NotInitialised);
}

TEST_F(DeviceObjectTest, ParameterPointersAndDuoRates) {
    zovizid_api_DeviceParamsT* params = object->getDeviceParams();
    ASSERT_NE(params, nullptr);
    EXPECT_NE(params->devParams, nullptr);
    EXPECT_NE(params->rxChannelA, nullptr);
    EXPECT_EQ(params->rxChannelB, nullptr);  // an RSPduo on tuner A only
    struct Case {
        double asked, sent;
        int ifKHz;
    };
    for (const Case c : {Case{7e6, 6e6, 1620}, Case{8e6, 8e6, 2048}, Case{8.192e6, 8.192e6, 2048}}) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(object->setRspDuoSampleRate(c.asked), zovizid_api_Success);
        EXPECT_EQ(driver.duoRate.load(), c.sent);
        EXPECT_EQ(params->rxChannelA->tunerParams.ifType, c.ifKHz);
    }
}

// The client's log; the line saying that a device command waits for the late
// answer to the one before wakes the scripted service below as a command
// would.
class LateAnswerWatch final : public platform::LogSink {
public:
    LateAnswerWatch(void* commandSemaphore, std::string text)
        : commandSemaphore_(commandSemaphore), text_(std::move(text)) {}
    void write(int, const std::string& line) override {
        if (line.find(text_) == std::string::npos) return;
        waited.store(true);
        zovizid_SemaphorePost(commandSemaphore_, 1, nullptr);
    }
    std::atomic<bool> waited{false};

private:
    void* commandSemaphore_;
    const std::string text_;
};

// Found as a fault: a device command's answer was matched to it only by the
// semaphore's count, so the late answer to a command that had timed out was
// taken as the next command's, and the next command was written into the
// region while the service still worked on the one before. Here the test
// plays the service: it takes a tuner selection and answers it only once the
// client has given up and begun an internal update. The client must wait for
// that answer before it writes the region, and take it as the selection's.
TEST(DeviceObjectLateAnswer, IsMatchedToItsOwnCommand) {
    service::DeviceChannel channel{62, 0, nullptr};
    ASSERT_TRUE(channel.create());
    ipc::CmdMap& map = *channel.cmdMap();
    auto name = [&](ipc::ObjectKind kind) {
        return ipc::channelObjectName(channel.baseName(), false, ipc::Channel::Cmd, kind);
    };
    void* commands = nullptr;
    void* answers = nullptr;
    ASSERT_EQ(zovizid_SemaphoreOpen(&commands, name(ipc::ObjectKind::Sem).c_str()), 0);
    ASSERT_EQ(zovizid_SemaphoreOpen(&answers, name(ipc::ObjectKind::RSem).c_str()), 0);
    LateAnswerWatch watch(commands, "waiting for the late answer to device command 10");
    client::installLogSink(&watch);
    client::DebugLevel level;
    auto* object = new client::DeviceObject(ZOVIZID_API_RSPDUO_ID, channel.baseName().c_str(), zovizid_api_Tuner_A,
                                            zovizid_api_RspDuoMode_Single_Tuner, &level);
    // Whatever fails below, the object and the log sink go before the channel.
    struct Teardown {
        client::DeviceObject* object;
        void*& commands;
        void*& answers;
        ~Teardown() {
            object->destroy();
            delete object;
            client::installLogSink(nullptr);
            zovizid_SemaphoreClose(&commands);
            zovizid_SemaphoreClose(&answers);
        }
    } teardown{object, commands, answers};
    ASSERT_EQ(object->CreateSharedResources(true), 0);

    // The selection reaches the service, which does not answer in time.
    std::jthread selection(
        [&] { EXPECT_EQ(object->selectTuner(zovizid_api_Tuner_B), zovizid_api_ServiceNotResponding); });
    ASSERT_EQ(zovizid_SemaphoreWait(commands, 10000), 0);
    EXPECT_EQ(map.command, ipc::kCmdSelectTuner);
    const uint32_t selectionNumber = map.sequence;
    selection.join();

    int updateResult = -1;
    std::jthread update([&] { updateResult = object->internalUpdate(7); });
    ASSERT_EQ(zovizid_SemaphoreWait(commands, 10000), 0);
    EXPECT_TRUE(watch.waited.load()) << "the internal update was sent while the selection was unanswered";
    EXPECT_EQ(map.command, ipc::kCmdSelectTuner) << "the internal update was written into the selection's region";
    // The selection's late answer, as the service leaves it in the region.
    map.result = 5;
    map.sequence = selectionNumber | ipc::kCommandAnswered;
    ASSERT_EQ(zovizid_SemaphorePost(answers, 1, nullptr), 0);
    if (watch.waited.load()) {
        ASSERT_EQ(zovizid_SemaphoreWait(commands, 10000), 0);
        EXPECT_EQ(map.command, ipc::kCmdInternalUpdate);
        EXPECT_EQ(map.internalFlags, 7);
        map.result = 0;
        map.sequence |= ipc::kCommandAnswered;
        ASSERT_EQ(zovizid_SemaphorePost(answers, 1, nullptr), 0);
    }
    update.join();
    EXPECT_EQ(updateResult, zovizid_api_Success) << "the internal update took the selection's answer";
}

}  // namespace
