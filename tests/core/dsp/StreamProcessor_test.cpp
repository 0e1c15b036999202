// The stream processor over generated packet blocks: missing and repeated
// packets, sample-number continuity, update acknowledgements, the hooks,
// the decimation latch, low-IF planes, stage statistics, and identical output
// under every kernel set.
#include "core/dsp/StreamProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/dsp/KernelSet.h"
#include "core/dsp/StageStats.h"
#include "core/dsp/ProcessorRun.h"
#include "core/platform/CpuFeatures.h"

namespace zovizid::dsp {
namespace {

using vs_test::PacketStream;
using vs_test::Planes;
using vs_test::Toggles;

// Records every hook call; acknowledgement hooks keep their arguments.
class RecordingHooks : public StreamHooks {
public:
    void onRateChange(StreamProcessor&, double fsHz) override { rates.push_back(fsHz); }
    void measurePower(StreamProcessor&, const StreamBlock& b) override {
        ++measures;
        // The block is kept by value so that a test can still read its count and realOnly after
        // processPackets has returned.
        lastBlock = b;
    }
    void agcStep(StreamProcessor&, const StreamBlock&) override { ++agcSteps; }
    void onRefreshPeriod(StreamProcessor&) override { ++refreshes; }
    bool syncUpdate(StreamProcessor&) override {
        ++syncCalls;
        return syncResult;
    }
    void onGainApplied(StreamProcessor&, std::int32_t v) override { gains.push_back(v); }
    void onRfApplied(StreamProcessor&, double hz) override { rfs.push_back(hz); }
    void onFsApplied(StreamProcessor& p, double hz) override {
        fss.push_back(hz);
        // Reading fsHz inside the hook captures the order of the two steps: a processor that
        // called the hook before storing the rate would leave the old value here.
        fsSeenByHook = p.fsHz;
    }

    std::vector<double> rates, rfs, fss;
    std::vector<std::int32_t> gains;
    int measures = 0, agcSteps = 0, refreshes = 0, syncCalls = 0;
    // The answer given to the processor. True ends the pending update; false leaves it pending, so
    // the hook is asked again at the next packet that qualifies.
    bool syncResult = true;
    double fsSeenByHook = 0.0;
    StreamBlock lastBlock{};
};

// Hands out a block's packets with chosen slots missing.
class GappySource : public PacketSource {
public:
    // The bytes are held by reference, so the caller's vector must outlive the source and must not
    // be resized while it is in use. The presence flags are a copy of their own.
    GappySource(const std::vector<std::uint8_t>& bytes, std::vector<bool> present)
        : bytes_(bytes), present_(std::move(present)) {}
    const std::uint8_t* next() override {
        // The slot advances for missing packets too, which keeps each later packet at its own
        // offset. With flags {false, true, false, true} the calls return null, packet 1, null,
        // packet 3.
        const std::size_t k = slot_++;
        // Calls past the end of the flags also return null, so a processor asking for too many
        // packets sees missing ones and does not read beyond the bytes.
        if (k >= present_.size() || !present_[k]) {
            return nullptr;
        }
        return bytes_.data() + k * kPacketBytes;
    }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::vector<bool> present_;
    std::size_t slot_ = 0;
};

// A processor that passes samples through untouched (no DC, no IQ stage).
void makePlain(StreamProcessor& p) {
    // Both flags are cleared before the reset, and with the corrections off the tests can compare
    // output samples with the generated ones exactly. The reset takes its rate in MHz.
    p.dcEnable = false;
    p.iqEnable = false;
    p.reset(2.0);
}

vs_test::Signal ramp() {
    return [](std::uint64_t n) { return vs_test::IqSample{4.0 * static_cast<double>(n % 2000), -400.0}; };
}

TEST(StreamProcessor, MissingPacketsAreZeroFilledNotLeftOver) {
    StreamProcessor p;
    makePlain(p);
    PacketStream stream(0, ramp(), 1000);
    Planes planes;
    // 7777 is no multiple of 4, so the ramp cannot produce it. A slot that the processor skipped
    // without clearing would still show it.
    std::fill(planes.i.begin(), planes.i.end(), 7777);  // an older block in the ring slot
    std::fill(planes.q.begin(), planes.q.end(), 7777);
    const std::uint32_t n = p.outputBlockSize();
    ASSERT_EQ(n, 4u);
    const auto bytes = stream.take(n);
    GappySource source(bytes, {false, true, false, true});
    BlockResult r;
    p.processPackets(source, planes.view(), r, nullptr);
    EXPECT_EQ(r.packets, 4u);
    EXPECT_EQ(r.packetsReceived, 2u);
    // The stream starts at sample 1000, but the number is taken from slot 0 alone. It stays 0 when
    // that slot is missing and is not worked out from a later packet.
    EXPECT_EQ(r.firstSampleNum, 0u) << "slot 0 missing";
    EXPECT_FALSE(r.lastPacketMissing);
    // Missing packets still take up their space: four slots of 252 give 1008 samples although two
    // packets arrived.
    EXPECT_EQ(r.numSamples, 4u * 252u);
    for (std::uint32_t k = 0; k < 252; ++k) {
        ASSERT_EQ(planes.i[k], 0) << k;
        ASSERT_EQ(planes.q[k], 0) << k;
        ASSERT_EQ(planes.i[2 * 252 + k], 0) << k;
        ASSERT_EQ(planes.q[2 * 252 + k], 0) << k;
    }
    EXPECT_EQ(planes.i[252], 4 * ((1000 + 252) % 2000));
    EXPECT_EQ(planes.q[252], -400);
}

TEST(StreamProcessor, LastPacketMissingMakesTheNextBlockARestart) {
    StreamProcessor p;
    makePlain(p);
    PacketStream stream(0, ramp());
    Planes planes;
    runBlock(p, stream, planes);  // the first block is a restart by construction
    const std::uint32_t n = p.outputBlockSize();
    const auto bytes = stream.take(n);
    GappySource source(bytes, {true, true, true, false});
    BlockResult r;
    // The missing last slot leaves no sample number for the next block to follow on from. The
    // result of this block still reads restart 0, while the processor's own flag is raised for the
    // block after it.
    p.processPackets(source, planes.view(), r, nullptr);
    EXPECT_EQ(r.restart, 0u);
    EXPECT_TRUE(r.lastPacketMissing);
    EXPECT_TRUE(p.restart);
    // The next block starts after a gap, but a restart does not compare sample numbers.
    stream.skip(3);
    // The three skipped packets would count as a broken sequence in an ordinary block. Here the
    // restart flag is reported in the result, the comparison is left out, and the flag is cleared
    // because this block received its last packet.
    r = runBlock(p, stream, planes);
    EXPECT_EQ(r.restart, 1u);
    EXPECT_EQ(r.sequenceErrors, 0u);
    EXPECT_FALSE(p.restart);
}

TEST(StreamProcessor, SequenceErrorsCountBrokenContinuity) {
    struct Case {
        const char* name;
        std::uint32_t skipBefore;  // packets skipped before the second block
        bool repeat;               // the second block repeats the first
        std::uint32_t errors;
    };
    // Blocks hold 1008 samples, so after a start at 5000 the second block should begin at 6008.
    // Skipping one packet makes it begin at 6260 and repeating makes it begin at 5000. Either way
    // only the step into the block is broken, since its packets follow each other, and the count
    // is 1.
    const Case cases[] = {{"consecutive", 0, false, 0}, {"gap of one", 1, false, 1}, {"repeated", 0, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamProcessor p;
        makePlain(p);
        PacketStream stream(0, ramp(), 5000);
        // A second generator with the same start and signal yields the first block again without
        // moving the main stream.
        PacketStream again(0, ramp(), 5000);
        Planes planes;
        EXPECT_EQ(runBlock(p, stream, planes).sequenceErrors, 0u);
        stream.skip(c.skipBefore);
        const BlockResult r = runBlock(p, c.repeat ? again : stream, planes);
        EXPECT_EQ(r.sequenceErrors, c.errors);
        // The stream goes on after the first block, which the repeat ended like.
        EXPECT_EQ(runBlock(p, stream, planes).sequenceErrors, 0u);
    }
}

TEST(StreamProcessor, SampleNumbersWrapAtThirtyTwoBits) {
    StreamProcessor p;
    makePlain(p);
    // The start lies 601 samples before 2^32, so the 32-bit number wraps inside the third packet
    // of the first block. The second block begins 1008 samples on, at 407, and has to count as
    // continuous with the packet before it.
    PacketStream stream(0, ramp(), 0xFFFFFFFFull - 600);
    Planes planes;
    runBlock(p, stream, planes);
    const BlockResult r = runBlock(p, stream, planes);
    EXPECT_EQ(r.sequenceErrors, 0u);
    EXPECT_EQ(r.firstSampleNum, static_cast<std::uint32_t>(0xFFFFFFFFull - 600 + 4 * 252));
}

TEST(StreamProcessor, GainAcknowledgementFollowsTheToggle) {
    struct Case {
        const char* name;
        std::int32_t toggle;
        bool report, mask;
        std::uint32_t grChanged;
        bool gainApplied;
        std::size_t hookCalls;
    };
    // The packets carry gain toggle 1. A pending toggle of 0 or 2 does not match and nothing
    // happens. A match calls the hook whether or not it is to be reported. Reporting sets
    // gainApplied, and the mask option adds the packet's bit to grChanged.
    const Case cases[] = {
        {"cancelled with toggle 2", 2, false, false, 0, false, 0},
        {"other toggle", 0, true, true, 0, false, 0},
        {"reported with mask", 1, true, true, 1, true, 1},
        {"reported without mask", 1, true, false, 0, true, 1},
        {"not reported", 1, false, false, 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamProcessor p;
        makePlain(p);
        // The hold is set beforehand so that its release can be seen. It must survive the rows
        // where the gain goes unreported, even the one in which the hook is called.
        p.agcHold = true;
        PacketStream stream(0, ramp());
        Planes planes;
        RecordingHooks hooks;
        p.setPendingGain(c.toggle, -17, c.report, c.mask);
        const BlockResult r = runBlock(p, stream, planes, &hooks, Toggles{1, 0, 0});
        EXPECT_EQ(r.grChanged, c.grChanged);
        EXPECT_EQ(r.gainApplied, c.gainApplied);
        EXPECT_EQ(hooks.gains.size(), c.hookCalls);
        // The first matching packet clears the pending state. That is why four packets with the
        // same toggle give a single hook call and only bit 0 in grChanged.
        EXPECT_EQ(p.gainPending, c.hookCalls == 0);
        EXPECT_EQ(p.agcHold, !c.gainApplied) << "a reported acknowledgement releases the AGC";
    }
}

TEST(StreamProcessor, RfAndFsAcknowledgements) {
    StreamProcessor p;
    makePlain(p);
    PacketStream stream(0, ramp());
    Planes planes;
    RecordingHooks hooks;
    // This first block gets the initial rate notice out of the way. Without it, the notice would
    // fall into the block that carries the acknowledgements and blur their order.
    runBlock(p, stream, planes, &hooks);
    ASSERT_EQ(hooks.rates.size(), 1u);
    p.setPendingRf(1, true, 100.5e6);
    p.setPendingFs(1, true, 6e6);
    const BlockResult r = runBlock(p, stream, planes, &hooks, Toggles{0, 1, 1});
    EXPECT_EQ(r.rfChanged, 1u);
    EXPECT_EQ(r.fsChanged, 1u);
    EXPECT_EQ(hooks.rfs, std::vector<double>{100.5e6});
    EXPECT_EQ(hooks.fss, std::vector<double>{6e6});
    EXPECT_EQ(hooks.fsSeenByHook, 6e6) << "fsHz holds the new rate when the hook runs";
    EXPECT_EQ(p.fsHz, 6e6);
    EXPECT_EQ(hooks.rates.size(), 1u) << "the rate check of this block already ran";
    // The rate check runs at the start of a block, before the packets are looked at. The new rate
    // is therefore stored during this block while alpha0 still belongs to 2 MHz.
    EXPECT_DOUBLE_EQ(p.dc.alpha0, 0.0015);
    runBlock(p, stream, planes, &hooks, Toggles{0, 1, 1});
    EXPECT_EQ(hooks.rates, (std::vector<double>{2e6, 6e6}));
    // alpha0 falls in inverse proportion to the rate: 0.0015 at 2 MHz and 0.0005 at 6 MHz both
    // multiply out to 0.003.
    EXPECT_DOUBLE_EQ(p.dc.alpha0, 0.0005);
    // The period is the number of 252-sample packets in 60 seconds, here 1428571 after the
    // fraction is dropped.
    EXPECT_EQ(p.refreshPeriod, static_cast<std::uint32_t>(6e6 * 60 / 252));
}

TEST(StreamProcessor, AcknowledgementMasksReplaceTheToggles) {
    StreamProcessor p;
    makePlain(p);
    // The second, third and fourth masks come back unchanged as grChanged, rfChanged and
    // fsChanged. The processor holds a pointer to this object, so it has to stay alive while
    // blocks are processed.
    AckMasks masks{0b0110, 0b0100, 0b1000, 0b0001};
    p.ackMasks = &masks;
    p.setPendingGain(0, 5, true, true);  // the toggles are not looked at
    PacketStream stream(0, ramp());
    Planes planes;
    RecordingHooks hooks;
    const BlockResult r = runBlock(p, stream, planes, &hooks);
    EXPECT_EQ(r.grChanged, 0b0100u);
    EXPECT_TRUE(r.gainApplied);
    EXPECT_EQ(r.rfChanged, 0b1000u);
    EXPECT_EQ(r.fsChanged, 0b0001u);
    // With masks supplied, the pending gain is left alone: its hook is not called and it stays
    // pending after the block.
    EXPECT_TRUE(hooks.gains.empty());
    EXPECT_TRUE(p.gainPending);
}

TEST(StreamProcessor, ForcedFsChangeMarksTheFirstReceivedPacket) {
    StreamProcessor p;
    makePlain(p);
    p.forceFsChanged = true;
    PacketStream stream(0, ramp());
    const std::uint32_t n = p.outputBlockSize();
    const auto bytes = stream.take(n);
    GappySource source(bytes, {false, true, true, true});
    Planes planes;
    BlockResult r;
    p.processPackets(source, planes.view(), r, nullptr);
    // Bit k of the mask stands for slot k. Slot 0 is missing, so the mark moves to slot 1 and
    // gives 0b10. The request is used up by that one packet.
    EXPECT_EQ(r.fsChanged, 0b10u);
    EXPECT_FALSE(p.forceFsChanged);
}

TEST(StreamProcessor, SyncUpdateWaitsForANonNegativeSampleNumber) {
    struct Case {
        std::uint64_t start;
        bool result;
        int calls;
        bool stillPending;
    };
    // The number in the packet is read as a signed 32-bit value. From 0x80000000 all four packets
    // are negative and the hook is not called. Starting 252 lower, the first packet is still
    // non-negative and its call settles the update. In the last row the hook refuses each time, so
    // it is asked once per packet, four times in all.
    const Case cases[] = {{0x80000000ull, true, 0, true},  // negative as int32 all block
                          {0x80000000ull - 252, true, 1, false},
                          {1000, false, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        StreamProcessor p;
        makePlain(p);
        p.syncUpdatePending = true;
        PacketStream stream(0, ramp(), c.start);
        Planes planes;
        RecordingHooks hooks;
        hooks.syncResult = c.result;
        runBlock(p, stream, planes, &hooks);
        EXPECT_EQ(hooks.syncCalls, c.calls);
        EXPECT_EQ(p.syncUpdatePending, c.stillPending);
    }
}

TEST(StreamProcessor, PowerAgcAndRefreshHooks) {
    struct Case {
        std::uint32_t agcMode;
        bool hold;
        int measures, agcSteps;
    };
    // Mode 0 still measures power once per block but takes no AGC step. The hold stops both, so
    // even in mode 2 three blocks pass without a measurement.
    for (const Case c : {Case{0, false, 3, 0}, Case{2, false, 3, 3}, Case{2, true, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.agcMode << " hold " << c.hold);
        StreamProcessor p;
        makePlain(p);
        p.agcMode = c.agcMode;
        p.agcHold = c.hold;
        PacketStream stream(0, ramp());
        RecordingHooks hooks;
        vs_test::runBlocks(p, stream, 3, &hooks);
        EXPECT_EQ(hooks.measures, c.measures);
        EXPECT_EQ(hooks.agcSteps, c.agcSteps);
    }
    // With the AGC off, the refresh hook fires once the packet counter reaches the period.
    StreamProcessor p;
    makePlain(p);
    PacketStream stream(0, ramp());
    RecordingHooks hooks;
    Planes planes;
    runBlock(p, stream, planes, &hooks);
    // This has to follow the first block, because the rate check in that block would overwrite it.
    // The counter moves by whole blocks of four packets, so a period of 10 is reached at 12, and
    // it then restarts from 0 and not from the excess of 2.
    p.refreshPeriod = 10;  // the rate check set it; it is not recomputed until the rate changes
    vs_test::runBlocks(p, stream, 4, &hooks);  // counter 4 -> 8, 12 (fires, 0), 4, 8
    EXPECT_EQ(hooks.refreshes, 1);
    EXPECT_EQ(p.packetCounter, 8u);
}

TEST(StreamProcessor, LowIfWithoutConversionIsRealOnly) {
    StreamProcessor p;
    p.ifKHz = 450;
    p.bandwidthKHz = 1536;
    p.samplesPerPacket = 504;
    // The plan is computed from the IF, the bandwidth and the rate, so those fields must be set
    // before the reset. At 450 kHz a bandwidth of 1536 kHz gets no down-conversion.
    p.reset(2.0);
    ASSERT_TRUE(p.plan.realOnly);
    PacketStream stream(4, vs_test::tone(0.1, 8000.0));
    Planes planes;
    // The old value shows that Q is actively written with zeros and not merely left as it was.
    std::fill(planes.q.begin(), planes.q.end(), 555);
    RecordingHooks hooks;
    const BlockResult r = runBlock(p, stream, planes, &hooks);
    EXPECT_EQ(r.numSamples, 4u * 504u);
    for (std::uint32_t k = 0; k < r.numSamples; ++k) {
        ASSERT_EQ(planes.q[k], 0) << k;
    }
    EXPECT_TRUE(hooks.lastBlock.realOnly);
    EXPECT_EQ(hooks.lastBlock.count, 4u * 504u);
    // 32768 is the value a reset gives the integrator, so finding it after a block of signal shows
    // that nothing has updated it.
    EXPECT_EQ(p.iq.integrator[0], 32768) << "the IQ stage never runs on a low IF";
    EXPECT_NE(planes.i[10], 0);
}

TEST(StreamProcessor, DecimationIsLatchedWithTheBlock) {
    StreamProcessor p;
    makePlain(p);
    PacketStream stream(0, ramp(), 32 * 1000);
    Planes planes;
    runBlock(p, stream, planes);
    p.decimationEnable = true;
    p.decimationFactor = 32;
    p.decimationWideBand = 2;
    // setDecimation only records the request. The next outputBlockSize call puts it into force
    // together with the block size, so the caller's packet count and the decimator's settings
    // cannot disagree within a block.
    p.setDecimation();
    EXPECT_EQ(p.decimator.params.enable, 0) << "not before the next latch";
    EXPECT_EQ(p.outputBlockSize(), 8u);
    EXPECT_EQ(p.outputBlockSize(), 8u) << "a latched block keeps its size";
    EXPECT_EQ(p.decimator.params.stages, 5u);
    const std::vector<std::uint8_t> bytes = stream.take(8);
    MemoryPacketSource source(bytes.data(), 8);
    BlockResult r;
    p.processPackets(source, planes.view(), r, nullptr);
    EXPECT_TRUE(r.decimationChanged);
    EXPECT_EQ(r.packets, 8u);
    // Eight packets hold 2016 samples, which gives exactly 63 at a factor of 32. The usual four
    // packets would give 31.5.
    EXPECT_EQ(r.numSamples, 8u * 252u / 32u);
    // Sample numbers are divided by the factor as well: (32000 + 1008) / 32 is 1031.5, cut to
    // 1031.
    EXPECT_EQ(r.firstSampleNum, (32u * 1000u + 4u * 252u) / 32u);
    EXPECT_FALSE(runBlock(p, stream, planes).decimationChanged);
    // Without a latch, processPackets applies pending settings itself.
    p.decimationFactor = 3;
    p.setDecimation();
    const std::vector<std::uint8_t> more = stream.take(p.blockPackets);
    MemoryPacketSource direct(more.data(), p.blockPackets);
    p.processPackets(direct, planes.view(), r, nullptr);
    // The change is reported because new settings came into force, even though factor 3 is not one
    // the decimator runs and the block keeps its full 1008 samples.
    EXPECT_TRUE(r.decimationChanged);
    EXPECT_EQ(r.numSamples, 4u * 252u) << "factor 3 does not decimate";
}

TEST(StreamProcessor, ChannelSelectCopiesQOverI) {
    StreamProcessor p;
    makePlain(p);
    p.channelSelect = 2;
    PacketStream stream(0, ramp());
    Planes planes;
    runBlock(p, stream, planes);
    for (std::uint32_t k = 0; k < 4 * 252; ++k) {
        ASSERT_EQ(planes.i[k], -400) << k;
    }
}

// Two tuners in one packet stream: tuner A in the I words, tuner B in the Q
// words, each a processor set up alike.
struct DualPair {
    StreamProcessor a, b;
    QWordsHandOff handOff;
    DualPair(std::uint32_t ifKHz, double rateMHz) {
        // Both processors get the same plan and block size, which lets them read the same packets.
        // Only the channel selection differs, and it makes the second one take its signal from the
        // Q words.
        for (StreamProcessor* p : {&a, &b}) {
            p->ifKHz = ifKHz;
            p->bandwidthKHz = 1536;
            p->samplesPerPacket = 252;
            p->reset(rateMHz);
        }
        b.channelSelect = 2;
    }
    void share() {
        // Both pointers lead to the member of this very object. Copying or moving the pair after
        // this call would leave them aimed at the old one.
        a.giveQWords = &handOff;
        b.takeQWords = &handOff;
    }
};

// The packets of a block with their Q words overwritten: what a tuner B that
// took the hand-off never reads.
std::vector<std::uint8_t> withoutQWords(std::vector<std::uint8_t> bytes) {
    for (std::size_t p = 0; p < bytes.size() / kPacketBytes; ++p) {
        std::uint8_t* payload = bytes.data() + p * kPacketBytes + kPacketHeaderBytes;
        for (std::uint32_t k = 0; k < 252; ++k) {
            payload[4 * k + 2] = 0x55;
            payload[4 * k + 3] = 0x15;
        }
    }
    return bytes;
}

// Tuner B's words unpacked once, by tuner A's processor, into B's I plane:
// both tuners' blocks stay what each gets unpacking every packet itself,
// through missing packets, a plan without conversion, and a hand-off whose
// plane is not B's (which B then ignores).
TEST(StreamProcessor, DualTunerHandOffGivesTheBlocksOfUnpackingTwice) {
    struct Case {
        const char* name;
        std::uint32_t ifKHz;
        double rateMHz;
        bool gaps;         // blocks 1 and 3 miss packets
        bool strayPlane;   // the hand-off names another plane than B's
    };
    const Case cases[] = {
        {"2048 kHz at 8 MHz", 2048, 8.0, false, false},
        {"1620 kHz at 6 MHz, gaps", 1620, 6.0, true, false},
        {"450 kHz unconverted", 450, 6.0, false, false},
        {"stray plane", 2048, 8.0, true, true},
    };
    // The two channels carry different tones, so a block built from the wrong words cannot match.
    const vs_test::Signal twoTones = [](std::uint64_t n) {
        const double t = static_cast<double>(n);
        return vs_test::IqSample{9000.0 * std::cos(0.23 * t), 7000.0 * std::cos(0.31 * t + 1.0)};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DualPair alone(c.ifKHz, c.rateMHz);
        DualPair shared(c.ifKHz, c.rateMHz);
        shared.share();
        PacketStream stream(0, twoTones, 5040);
        Planes aloneA, aloneB, sharedA, sharedB, stray;
        for (Planes* p : {&sharedA, &sharedB}) {  // an older block in the ring slots
            std::fill(p->i.begin(), p->i.end(), 7777);
            std::fill(p->q.begin(), p->q.end(), 7777);
        }
        for (std::uint32_t block = 0; block < 5; ++block) {
            SCOPED_TRACE(block);
            // All four processors are asked for their size, because this call also latches the
            // block. Unequal sizes would make the shared packets useless.
            const std::uint32_t n = alone.a.outputBlockSize();
            ASSERT_EQ(shared.a.outputBlockSize(), n);
            ASSERT_EQ(alone.b.outputBlockSize(), n);
            ASSERT_EQ(shared.b.outputBlockSize(), n);
            const std::vector<std::uint8_t> bytes = stream.take(n);
            std::vector<bool> present(n, true);
            if (c.gaps && block % 2 == 1) {
                // Block 1 loses slot 1, and block 3 loses slot 3 % n. Both tuners miss the same
                // packet, as they would with one shared stream.
                present[block % n] = false;
            }
            BlockResult ra, rb, sa, sb;
            GappySource sourceA(bytes, present), sourceB(bytes, present);
            alone.a.processPackets(sourceA, aloneA.view(), ra, nullptr);
            alone.b.processPackets(sourceB, aloneB.view(), rb, nullptr);

            // The hand-off is good for one block. It is cleared and given a plane each time, and
            // tuner A has to run before tuner B so that the words are there to take.
            shared.handOff = QWordsHandOff{};
            shared.handOff.plane = c.strayPlane ? stray.i.data() : sharedB.i.data();
            shared.handOff.capacity = Planes::kSamples;
            GappySource giving(bytes, present);
            shared.a.processPackets(giving, sharedA.view(), sa, nullptr);
            // The count covers missing slots too, so a block with gaps still hands over n packets.
            const bool given = c.ifKHz != 0 && shared.handOff.packets == n;
            EXPECT_TRUE(given);
            const std::vector<std::uint8_t> headersOnly = withoutQWords(bytes);
            // With the stray plane, tuner B turns the hand-off down and unpacks for itself, so it
            // needs the real Q words. In the other cases it gets the overwritten ones, which
            // proves that it used the handed-over plane.
            GappySource taking(c.strayPlane ? bytes : headersOnly, present);
            shared.b.processPackets(taking, sharedB.view(), sb, nullptr);
            // The hand-off is cleared even when tuner B ignored it, so a stale one cannot be
            // picked up in a later block.
            EXPECT_EQ(shared.handOff.format, -1) << "used up";
            EXPECT_EQ(shared.handOff.plane, nullptr);

            ASSERT_EQ(sa.numSamples, ra.numSamples);
            ASSERT_EQ(sb.numSamples, rb.numSamples);
            ASSERT_GT(ra.numSamples, 0u);
            // Only the samples of this block are compared, since what lies behind them in the
            // planes may be left over from older data.
            const auto same = [](const std::vector<std::int16_t>& x, const std::vector<std::int16_t>& y,
                                 std::uint32_t count) { return std::equal(x.begin(), x.begin() + count, y.begin()); };
            EXPECT_TRUE(same(sharedA.i, aloneA.i, ra.numSamples)) << "tuner A, I";
            EXPECT_TRUE(same(sharedA.q, aloneA.q, ra.numSamples)) << "tuner A, Q";
            EXPECT_TRUE(same(sharedB.i, aloneB.i, rb.numSamples)) << "tuner B, I";
            EXPECT_TRUE(same(sharedB.q, aloneB.q, rb.numSamples)) << "tuner B, Q";
        }
    }
}

TEST(StreamProcessor, SettingsRoundTripForARefusedUpdate) {
    StreamProcessor p;
    // The settings are taken before anything is touched, so putting them back must make the
    // processor equal to a newly built one. Each field changed below has to be part of what
    // settings and applySettings carry.
    const StreamSettings kept = p.settings();
    p.bandwidthKHz = 1536;
    p.ifKHz = 2048;
    p.lnaState = 5;
    p.dcEnable = false;
    p.iqEnable = false;
    p.decimationEnable = true;
    p.decimationFactor = 8;
    p.decimationWideBand = 1;
    p.agcMode = 3;
    p.adsbMode = 2;
    p.applySettings(kept);
    const StreamProcessor fresh;
    EXPECT_EQ(p.bandwidthKHz, fresh.bandwidthKHz);
    EXPECT_EQ(p.ifKHz, fresh.ifKHz);
    EXPECT_EQ(p.lnaState, fresh.lnaState);
    EXPECT_EQ(p.dcEnable, fresh.dcEnable);
    EXPECT_EQ(p.iqEnable, fresh.iqEnable);
    EXPECT_EQ(p.decimationEnable, fresh.decimationEnable);
    EXPECT_EQ(p.decimationFactor, fresh.decimationFactor);
    EXPECT_EQ(p.decimationWideBand, fresh.decimationWideBand);
    EXPECT_EQ(p.agcMode, fresh.agcMode);
    EXPECT_EQ(p.adsbMode, fresh.adsbMode);
}

TEST(StreamProcessor, ApplyPendingResetRestartsTheCorrections) {
    StreamProcessor p;
    p.dcEnable = false;
    p.iqEnable = true;
    p.dc.estI = 50.0;
    p.dc.alpha = 1e-6;
    p.iq.integrator = {1, 2};
    // DC correction comes back on although it was switched off. Unlike reset, which keeps the
    // current alpha, this also returns alpha to alpha0.
    p.applyPendingReset();
    EXPECT_TRUE(p.dcEnable);
    EXPECT_EQ(p.dc.estI, 0.0);
    EXPECT_EQ(p.dc.alpha, p.dc.alpha0);
    EXPECT_EQ(p.iq.integrator[0], 32768);
}

TEST(StreamProcessor, ResetStartsAStreamAndConfigureOnlyReplans) {
    StreamProcessor p;
    p.decimationEnable = true;
    p.decimationFactor = 8;
    p.setDecimation();
    p.outputBlockSize();  // latched: the decimator runs x8
    ASSERT_EQ(p.decimator.params.stages, 3u);
    p.dc.alpha = 0.0001;
    p.dc.estI = 40.0;
    p.dc.settled = true;
    p.agcHold = true;
    p.iq.integrator = {1, 2};
    p.setPendingGain(1, 3, true, true);

    // configure: plan and block size only.
    p.ifKHz = 450;
    p.bandwidthKHz = 200;
    p.configure(2.0);
    EXPECT_EQ(p.plan.kind, 3);
    // A plan that reduces the rate lengthens the block. The decimator's latched settings and the
    // AGC hold are stream state, which configure leaves as it finds them.
    EXPECT_EQ(p.blockPackets, 16u);
    EXPECT_EQ(p.decimator.params.stages, 3u);
    EXPECT_TRUE(p.blockLatched);
    EXPECT_TRUE(p.agcHold);

    p.reset(2.0);
    EXPECT_EQ(p.decimator.params.enable, 0) << "off until the next latch of setDecimation";
    EXPECT_FALSE(p.blockLatched);
    EXPECT_EQ(p.dc.alpha, 0.0001) << "the current alpha is kept";
    EXPECT_EQ(p.dc.estI, 0.0);
    EXPECT_FALSE(p.dc.settled);
    EXPECT_FALSE(p.agcHold);
    EXPECT_EQ(p.iq.integrator[0], 32768);
    EXPECT_TRUE(p.gainPending) << "a pending acknowledgement survives a reset";

    // An explicit plan replaces the computed one.
    LowIfPlan mine;
    mine.kind = 2;
    mine.downconvert = true;
    mine.divisor = 3;
    p.explicitPlan = mine;
    // The plan is used only together with this flag. Its divisor of 3 makes the block twelve
    // packets, whose 3024 samples come out as 1008, the same as four unconverted packets.
    p.explicitPlanSet = true;
    p.configure(2.0);
    EXPECT_EQ(p.plan.kind, 2);
    EXPECT_EQ(p.blockPackets, 12u);
}

TEST(StreamProcessor, UnknownPacketSizeNeverOverrunsTheConverter) {
    // 600 samples per packet is no format: the payloads are not unpacked,
    // and 32 packets of it would not fit the down-converter's buffers.
    StreamProcessor p;
    p.ifKHz = 450;
    p.bandwidthKHz = 600;
    p.samplesPerPacket = 600;
    p.decimationEnable = true;
    p.decimationFactor = 32;
    p.reset(2.0);
    p.setDecimation();
    const std::uint32_t n = p.outputBlockSize();
    ASSERT_EQ(n, 32u);
    std::vector<std::uint8_t> bytes(n * kPacketBytes, 0);
    // The output planes have room for all 32 * 600 = 19200 samples, so the limit under test is
    // that of the converter's internal buffers. The packets still count as received although their
    // payload is not unpacked.
    std::vector<std::int16_t> i(n * 600, 0), q(n * 600, 0);
    MemoryPacketSource source(bytes.data(), n);
    BlockResult r;
    p.processPackets(source, IqPlanes{i.data(), q.data(), i.size(), q.size()}, r, nullptr);
    EXPECT_EQ(r.packetsReceived, n);
}

TEST(StageStats, CountTimedBlocks) {
    EXPECT_STREQ(stageName(0), "unpack");
    EXPECT_STREQ(stageName(5), "iq");
    EXPECT_STREQ(stageName(6), "?");
    std::uint64_t a[kStageCount + 1], b[kStageCount + 1], c[kStageCount + 1];
    takeStageStats(a);
    takeStageStats(b);
    // Taking the statistics does not clear them: two readings in a row are equal. The counters are
    // shared by all processors, so the test looks at differences and not at absolute values.
    EXPECT_EQ(std::vector<std::uint64_t>(a, a + 7), std::vector<std::uint64_t>(b, b + 7));
    StreamProcessor p;
    PacketStream stream(0, ramp());
    vs_test::runBlocks(p, stream, 5);
    takeStageStats(c);
    // The entry after the six stages counts blocks. Stage time is only required not to fall,
    // because a short stage may not register on the clock.
    EXPECT_EQ(c[kStageCount], b[kStageCount] + 5);
    EXPECT_GE(c[0], b[0]);
}

// ---- every kernel set gives the same blocks --------------------------------

struct Config {
    const char* name;
    std::uint32_t spp;
    bool force8Bit;
    std::uint32_t ifKHz, bandwidthKHz;
    double rateMHz;
    std::uint32_t adsbMode;
    bool decimate;
    std::uint8_t factor, mode;
    bool blockDc;
};

// Random payloads (every bit pattern of every format) under valid headers.
std::vector<std::uint8_t> randomPackets(std::uint32_t packets, std::uint64_t& sample, std::uint32_t spp,
                                        std::mt19937& rng) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(packets) * kPacketBytes);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    for (std::uint32_t k = 0; k < packets; ++k) {
        // The random fill covers the headers as well, so they are written afterwards. The sample
        // number is passed by reference and runs on from one call to the next, which keeps the
        // blocks continuous.
        vs_test::putHeader(bytes.data() + k * kPacketBytes, sample, Toggles{});
        sample += spp;
    }
    return bytes;
}

std::vector<std::int16_t> runConfig(const Config& c, const KernelSet* set) {
    // The override is global and is set before the processor exists, so that setup and blocks run
    // on the same kernels. It must be taken back at the end, or later tests would run on this set.
    setKernelOverride(set);
    StreamProcessor p;
    p.dc.blockTracking = c.blockDc;
    p.samplesPerPacket = c.spp;
    p.force8Bit = c.force8Bit;
    p.ifKHz = c.ifKHz;
    p.bandwidthKHz = c.bandwidthKHz;
    p.adsbMode = c.adsbMode;
    p.fsHz = c.rateMHz * 1e6;
    p.decimationEnable = c.decimate;
    p.decimationFactor = c.factor;
    p.decimationWideBand = c.mode;
    p.reset(c.rateMHz);
    p.setDecimation();
    // The fixed seed gives each kernel set the same packets, so a difference in the output can
    // only come from the kernels.
    std::mt19937 rng(11);
    std::uint64_t sample = 0;
    Planes planes;
    std::vector<std::int16_t> out;
    // Twelve blocks in a row let filter history and correction state carry over, so a small
    // deviation in one kernel has time to show in later blocks.
    for (int b = 0; b < 12; ++b) {
        const std::uint32_t n = p.outputBlockSize();
        const auto bytes = randomPackets(n, sample, c.spp, rng);
        MemoryPacketSource source(bytes.data(), n);
        BlockResult r;
        p.processPackets(source, planes.view(), r, nullptr);
        out.insert(out.end(), planes.i.begin(), planes.i.begin() + r.numSamples);
        out.insert(out.end(), planes.q.begin(), planes.q.begin() + r.numSamples);
    }
    setKernelOverride(nullptr);
    return out;
}

TEST(StreamProcessor, EveryKernelSetGivesTheSameBlocks) {
    std::vector<Config> configs = {
        {"16-bit", 252, false, 0, 200, 2.0, 0, false, 1, 0, false},
        {"12-bit", 336, false, 0, 1536, 6.0, 0, false, 1, 0, false},
        {"10-bit", 384, false, 0, 1536, 7.0, 0, false, 1, 0, true},
        {"8-bit", 504, false, 0, 5000, 8.0, 0, false, 1, 0, false},
        {"IF 450 quarter", 504, false, 450, 200, 2.0, 0, false, 1, 0, false},
        {"IF 450 half", 504, false, 450, 600, 2.0, 0, false, 1, 0, true},
        {"IF 450 real", 252, false, 450, 1536, 2.0, 0, false, 1, 0, false},
        {"IF 1620", 504, false, 1620, 1536, 6.0, 0, false, 1, 0, false},
        {"IF 2048 at 8.192", 504, false, 2048, 1536, 8.192, 0, false, 1, 0, false},
        {"IF 2048 8-bit", 504, true, 2048, 1536, 8.192, 0, false, 1, 0, false},
        {"ADS-B 1", 504, false, 2048, 5000, 8.0, 1, false, 1, 0, false},
        {"ADS-B 2", 504, false, 2048, 5000, 8.0, 2, false, 1, 0, false},
        {"ADS-B 3", 504, false, 2048, 5000, 8.0, 3, false, 1, 0, false},
        {"IF 1620 x32", 504, false, 1620, 1536, 6.0, 0, true, 32, 2, false},
        {"IF 450 x4", 504, false, 450, 200, 2.0, 0, true, 4, 1, false},
    };
    // Three modes times five factors add 15 configurations to the 15 listed above.
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
        for (std::uint8_t factor : {2, 4, 8, 16, 32}) {
            configs.push_back({"decimation", 252, false, 0, 200, 2.0, 0, true, factor, mode, false});
        }
    }
    const auto sets = kernelRegistry();
    ASSERT_GE(sets.size(), platform::kHasX86Vectors ? 2u : 1u) << "x86-64 has a vector set at least";
    for (const Config& c : configs) {
        SCOPED_TRACE(testing::Message() << c.name << " x" << int(c.factor) << " mode " << int(c.mode));
        const std::vector<std::int16_t> reference = runConfig(c, scalarKernels());
        // Two empty results would compare equal, so the reference must hold samples for the
        // comparison to mean anything.
        ASSERT_FALSE(reference.empty());
        for (const KernelSet* set : sets) {
            if (set != scalarKernels()) {
                // Comparing inside EXPECT_TRUE makes a failure print the name of the kernel set
                // and not the contents of two long vectors. The match has to be exact to the bit,
                // with no tolerance for rounding.
                EXPECT_TRUE(runConfig(c, set) == reference) << set->name;
            }
        }
    }
}

}  // namespace
}  // namespace zovizid::dsp
