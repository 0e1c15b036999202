// A client device object against a device channel served by a scripted
// driver: what each answer does to the object's state.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/DeviceObject.h"
#include "core/device/common/Device.h"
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

}  // namespace
