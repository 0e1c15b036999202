// The base bodies of the device interfaces: what a driver, sink or transport
// without an operation of its own answers.
#include "core/device/common/Device.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/device/common/ModelCatalogue.h"
#include "core/device/common/StreamSink.h"
#include "core/device/common/StreamTransport.h"

namespace {

using namespace zovizid::device;

// An instance can exist only if nothing pure virtual is left, so each Device member called below
// and not overridden here is answered by a base body. A new pure virtual in Device stops this test
// compiling until it gets an override here.
class PlainDevice : public Device {
public:
    // Code 255 resolves to the RSP1A record, whose name the last check of the test expects.
    const ModelInfo* modelInfo() const override { return modelForHwVersion(255); }
    void fillDefaultParams(const zovizid::device::ParamBlocks&) override {}
    zovizid_api_ErrT init() override { return zovizid_api_Success; }
    zovizid_api_ErrT uninit() override { return zovizid_api_Success; }
    zovizid_api_ErrT update(int, uint32_t, uint32_t) override { return zovizid_api_Success; }
    zovizid_api_ErrT internalUpdate(uint32_t) override { return zovizid_api_Success; }
    void runStream(const std::atomic<uint8_t>*) override {}
};

TEST(DeviceBase, DriverWithoutSlaveSide) {
    PlainDevice device;
    Device& d = device;
    EXPECT_EQ(zovizid_api_Fail, d.initSlave());
    EXPECT_EQ(zovizid_api_Fail, d.uninitSlave());
    EXPECT_EQ(zovizid_api_Fail, d.updateSlave(zovizid_api_Tuner_B, 0x8000, 0));
    EXPECT_FALSE(d.isSlaveInitialised());
    EXPECT_EQ(0.0, d.duoSampleFreq());
    d.setDuoSampleFreq(8e6);
    // The base setter keeps nothing: 8e6 went in and the getter still answers 0.0.
    EXPECT_EQ(0.0, d.duoSampleFreq());
    // The rest do nothing and may always be called.
    d.setActiveTuner(zovizid_api_Tuner_B);
    d.slaveAttached();
    d.slaveDetached(1);
    d.closeSlave();
    d.close();
    EXPECT_STREQ("RSP1A", d.modelInfo()->name);
}

class RecordingSink : public StreamSink {
public:
    bool acquireBuffers(StreamBuffers&, unsigned) override { return true; }
    int commitBuffers(StreamBuffers& buffers, const zovizid_api_StreamCbParamsT& params, int reset) override {
        // The entry holds the buffers' address, not a copy, so it means something only while the
        // caller's StreamBuffers lives.
        commits.push_back({&buffers, params.firstSampleNum, reset});
        return 0;
    }
    struct Commit {
        StreamBuffers* buffers;
        uint32_t firstSampleNum;
        int reset;
    };
    std::vector<Commit> commits;
};

TEST(StreamSinkBase, DualCommitDeliversTunerAOnly) {
    RecordingSink sink;
    StreamBuffers buffers;
    zovizid_api_StreamCbParamsT a{};
    a.firstSampleNum = 11;
    zovizid_api_StreamCbParamsT b{};
    b.firstSampleNum = 22;
    StreamSink& s = sink;
    // Tuner A's parameters carry 11 and tuner B's 22, so the recorded number tells which set was
    // delivered. The base body has to turn the pair into a single commitBuffers call with the
    // first set and pass reset 1 on unchanged.
    s.commitDualBuffers(buffers, a, b, 1);
    ASSERT_EQ(1u, sink.commits.size());
    EXPECT_EQ(&buffers, sink.commits[0].buffers);
    EXPECT_EQ(11u, sink.commits[0].firstSampleNum);
    EXPECT_EQ(1, sink.commits[0].reset);
    s.abandonBuffers(buffers);
    s.onStreamStart();
    // Neither abandoning buffers nor starting a stream may reach commitBuffers, so the count stays
    // at 1.
    EXPECT_EQ(1u, sink.commits.size());
}

class MinimalTransport : public StreamTransport {
public:
    int start(uint8_t) override { return 0; }
    int stop() override { return 0; }
    int read(uint8_t*, size_t, unsigned) override { return 0; }
};

TEST(StreamTransportBase, DefaultsReportNoSupport) {
    MinimalTransport transport;
    StreamTransport& t = transport;
    // The overrides above answer 0 throughout, so -1 and 1 can come only from the base. The -1
    // keeps "not supported" apart from an empty queue's 0.
    EXPECT_EQ(-1, t.queuedPackets());
    EXPECT_EQ(1, t.clearStale());
    t.drain();
}

}  // namespace
