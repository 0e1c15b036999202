#include "service/stream/UsbStreamEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "service/stream/StreamFixture.h"
#include "support/Eventually.h"
#include "support/HangGuard.h"

namespace zovizid::service::stream {
namespace {

using vs_test::StreamRig;

// Sample numbers must step by the samples per packet with no gap.
void expectContinuous(const std::vector<uint64_t>& sn, uint64_t step) {
    ASSERT_FALSE(sn.empty());
    size_t gaps = 0;
    for (size_t i = 1; i < sn.size(); ++i) gaps += sn[i] != sn[i - 1] + step;
    EXPECT_EQ(gaps, 0u) << "first " << sn.front() << " last " << sn.back();
}

// Every packet taken out of the ring starts on a packet boundary.
void expectAligned(const std::vector<uint64_t>& sn, uint64_t step) {
    size_t misaligned = 0;
    for (uint64_t s : sn) misaligned += s % step != 0;
    EXPECT_EQ(misaligned, 0u);
}

struct StreamCase {
    const char* name;
    uint8_t kind;
    uint64_t samplesPerPacket;
    uint32_t startOffset;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ContinuousStream : public ::testing::TestWithParam<StreamCase> {};

// Ten seconds of a 2 MS/s stream, run ten times faster than real time.
TEST_P(ContinuousStream, DeliversEveryPacketInOrder) {
    const StreamCase& c = GetParam();
    StreamRig rig(10.0);
    vs_sim::SimFaults f;
    f.startOffsetBytes = c.startOffset;
    rig.receiver->setFaults(f);
    ASSERT_EQ(rig.begin(c.kind), 0);
    const size_t packets = static_cast<size_t>(10 * 2e6 / static_cast<double>(c.samplesPerPacket));
    const auto sn = rig.readSampleNumbers(packets);
    rig.engine->stop();
    rig.endBridge();
    ASSERT_EQ(sn.size(), packets);
    expectContinuous(sn, c.samplesPerPacket);
    expectAligned(sn, c.samplesPerPacket);
    EXPECT_EQ(rig.engine->stats().overflowCount, 0u);
    if (c.startOffset == 512) {
        EXPECT_GE(rig.countLines("bufOffset=512"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContinuousStream,
                         ::testing::Values(StreamCase{"bulk", 3, 504, 0}, StreamCase{"bulkHalfPacketIn", 3, 504, 512},
                                           StreamCase{"iso128x1024", 2, 384, 0},
                                           StreamCase{"iso64x3072", 1, 336, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LossCase {
    const char* name;
    uint8_t kind;
    uint64_t samplesPerPacket;
    vs_sim::SimFaults faults;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class LossyStream : public ::testing::TestWithParam<LossCase> {};

// Losses leave gaps in the sample numbers but never a packet read from the
// middle of another one, and the stream keeps going.
TEST_P(LossyStream, RealignsAndKeepsStreaming) {
    const LossCase& c = GetParam();
    StreamRig rig(0.0);
    rig.receiver->setFaults(c.faults);
    ASSERT_EQ(rig.begin(c.kind), 0);
    const auto sn = rig.readSampleNumbers(20000);
    rig.engine->stop();
    rig.endBridge();
    EXPECT_EQ(sn.size(), 20000u);
    expectAligned(sn, c.samplesPerPacket);
    for (size_t i = 1; i < sn.size(); ++i) ASSERT_GT(sn[i], sn[i - 1]) << i;
}

vs_sim::SimFaults shortBulk() {
    vs_sim::SimFaults f;
    f.shortBulkEvery = 5;
    f.shortBulkBytes = 1536;  // a packet and a half
    return f;
}
vs_sim::SimFaults timeouts() {
    vs_sim::SimFaults f;
    f.timeoutEvery = 4;
    f.shortBulkBytes = 512 * 7;
    return f;
}
vs_sim::SimFaults bulkErrors() {
    vs_sim::SimFaults f;
    f.errorEvery = 6;
    return f;
}
vs_sim::SimFaults oddIso() {
    vs_sim::SimFaults f;
    f.oddIsoEvery = 3;
    return f;
}

INSTANTIATE_TEST_SUITE_P(Faults, LossyStream,
                         ::testing::Values(LossCase{"shortBulk", 3, 504, shortBulk()},
                                           LossCase{"bulkTimeouts", 3, 504, timeouts()},
                                           LossCase{"bulkErrors", 3, 504, bulkErrors()},
                                           LossCase{"isoTimeouts", 2, 384, timeouts()},
                                           LossCase{"oddIso3072", 1, 336, oddIso()},
                                           LossCase{"oddIso1024", 2, 384, oddIso()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamEnd, FailedIsoTransfersEndTheStream) {
    StreamRig rig(0.0);
    vs_sim::SimFaults f;
    f.errorEvery = 1;
    rig.receiver->setFaults(f);
    ASSERT_EQ(rig.begin(2), 0);
    int last = 0;
    const auto sn = rig.readSampleNumbers(100, &last);
    EXPECT_TRUE(sn.empty());
    EXPECT_EQ(last, -1);
    EXPECT_EQ(rig.failedCalls.load(), 1);
}

TEST(StreamEnd, HaltedEndpointEndsTheStream) {
    StreamRig rig(0.0);
    vs_sim::SimFaults f;
    f.halted = true;
    rig.receiver->setFaults(f);
    ASSERT_EQ(rig.begin(3), 0);
    int last = 0;
    EXPECT_TRUE(rig.readSampleNumbers(100, &last).empty());
    EXPECT_EQ(last, -1);
    EXPECT_EQ(rig.countLines("transfer did not complete status = 4"), 8);
}

TEST(StreamEnd, UnplugEndsTheStreamCleanly) {
    for (uint8_t kind : {uint8_t{3}, uint8_t{2}}) {
        StreamRig rig(10.0);
        ASSERT_EQ(rig.begin(kind), 0);
        std::vector<uint64_t> sn;
        int last = 0;
        std::thread reader([&] { sn = rig.readSampleNumbers(1u << 30, &last); });
        EXPECT_TRUE(vs_test::eventually([&] { return rig.receiver->packetsSent() >= 2000; }))
            << "the receiver did not send 2000 packets";
        rig.bus.unplug(rig.receiver);
        {
            vs_test::HangGuard guard("the unplug did not end the read");
            reader.join();
        }
        EXPECT_EQ(last, -1) << int(kind);
        EXPECT_GT(sn.size(), 0u);
        EXPECT_EQ(rig.goneCalls.load(), 1);
        EXPECT_EQ(rig.engine->stop(), 0);
        EXPECT_NE(rig.engine->start(kind), 0);  // nothing to start on any more
    }
}

// A stalled bridge makes every transfer time out; they are sent again, the
// reader sees time-outs, and the stream resumes when the bridge does.
TEST(StreamStall, TimedOutTransfersAreResubmitted) {
    StreamRig rig(0.0);
    ASSERT_EQ(rig.begin(2), 0);
    ASSERT_EQ(rig.readSampleNumbers(100).size(), 100u);
    vs_sim::SimFaults f;
    f.stalled = true;
    rig.receiver->setFaults(f);
    std::vector<uint8_t> buf(1024 * 64);
    const auto before = rig.engine->stats();
    int timeouts = 0;
    while (rig.engine->stats().byStatus[2] < before.byStatus[2] + 8) {
        const int r = rig.engine->read(buf.data(), 64, 50);
        ASSERT_GE(r, 0);  // a stall is not the end of the stream
        timeouts += r == 0;
    }
    EXPECT_GT(timeouts, 0);
    rig.receiver->setFaults(vs_sim::SimFaults{});
    EXPECT_EQ(rig.readSampleNumbers(100).size(), 100u);
}

// A reader with nothing to take sleeps without a limit here; what stops the
// stream, or interrupts the read, must wake it.
class BlockedReader : public ::testing::Test {
protected:
    BlockedReader() : rig(0.0), buf(1024 * 4096) {}

    // Transfers in flight, but the bridge never sends: they complete empty.
    void SetUp() override {
        ASSERT_EQ(rig.device->setInterfaceAltSetting(0, 2), 0);
        ASSERT_EQ(rig.engine->start(2), 0);
    }

    // Starts a read without a time-out and returns once it sleeps.
    void startReader() {
        reader = std::thread([this] { result = rig.engine->read(buf.data(), 4096, 0xFFFFFFFFu); });
        EXPECT_TRUE(vs_test::eventually([this] { return rig.engine->readerWaiting(); }))
            << "the read did not wait for packets";
    }

    int finishReader() {
        vs_test::HangGuard guard("the read without a time-out was not woken");
        reader.join();
        return result.load();
    }

    StreamRig rig;
    std::vector<uint8_t> buf;
    std::thread reader;
    std::atomic<int> result{99};
};

TEST_F(BlockedReader, StopWakesIt) {
    startReader();
    rig.engine->stop();
    EXPECT_EQ(finishReader(), 0);
}

TEST_F(BlockedReader, InterruptWakesItOnce) {
    startReader();
    rig.engine->interruptRead();
    EXPECT_EQ(finishReader(), 0);
    // The interrupt was taken: the next read waits its time again.
    EXPECT_EQ(rig.engine->read(buf.data(), 4096, 1), 0);
    EXPECT_FALSE(rig.engine->readerWaiting());
    // One given before a read reaches its wait ends that read at once.
    rig.engine->interruptRead();
    EXPECT_EQ(rig.engine->read(buf.data(), 4096, 0xFFFFFFFFu), 0);
    rig.engine->stop();
}

TEST(StreamRestart, ReaderNeverSeesBytesFromBeforeTheRestart) {
    StreamRig rig(0.0);
    ASSERT_EQ(rig.begin(3), 0);
    ASSERT_TRUE(vs_test::eventually([&] { return rig.engine->queuedPackets() >= 4000; }))
        << "4000 packets were not queued";
    rig.engine->stop();
    const uint64_t sentAtStop = rig.receiver->packetsSent();
    ASSERT_EQ(rig.engine->start(3), 0);
    const auto sn = rig.readSampleNumbers(10);
    ASSERT_FALSE(sn.empty());
    EXPECT_GE(sn.front(), sentAtStop * 504);
}

TEST(StreamRing, OverflowDropsWholeChunksAndRecovers) {
    StreamRig rig(0.0);
    ASSERT_EQ(rig.begin(3), 0);
    ASSERT_TRUE(vs_test::eventually([&] { return rig.engine->stats().overflowCount >= 3; }))
        << "the ring did not overflow three times";
    EXPECT_EQ(rig.countLines("Error: USB buffer overflow"), 1);
    EXPECT_LE(rig.engine->queuedPackets(), 12288);
    const auto sn = rig.readSampleNumbers(30000);
    EXPECT_EQ(sn.size(), 30000u);
    expectAligned(sn, 504);
    rig.engine->stop();
}

TEST(StreamRead, TakesOnlyWholePackets) {
    StreamRig rig(0.0);
    std::vector<uint8_t> buf(2048);
    EXPECT_EQ(rig.engine->read(nullptr, 1, 0), 0);
    EXPECT_EQ(rig.engine->read(buf.data(), 0, 0), 0);
    EXPECT_EQ(rig.engine->read(buf.data(), 1, 5), 0);  // nothing queued: time-out
    EXPECT_EQ(rig.engine->clearStale(), 0);
    UsbStreamEngine noDevice(nullptr, {});
    EXPECT_EQ(noDevice.start(3), 1);
    EXPECT_EQ(noDevice.read(buf.data(), 1, 0), 0);
}

}  // namespace
}  // namespace zovizid::service::stream
