// The RSP1A driver against the emulated receiver.
#include "core/device/rsp1a/Rsp1aDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/api/TunerRecord.h"
#include "core/device/RunEndCheck.h"
#include "core/device/SimZudHarness.h"
#include "core/device/ZudRunEndRig.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/platform/Logger.h"
#include "support/CaptureSink.h"

namespace zovizid::device::test {
namespace {

// Gain events share the log with the blocks, so the size of the log can be larger than the number
// of blocks in it.
size_t blocksIn(const std::vector<Delivery>& log) {
    size_t n = 0;
    for (const Delivery& d : log) n += !d.isEvent;
    return n;
}

// Holds one driver on the emulated rig and the thread that runs its stream. A test changes
// rig.params, calls initAndStream(), and then sends updates through command(), which takes the
// command mutex. Results are read from the log in rig.sinks, where blocks and events stand in the
// order they were delivered.
class Rsp1aDeviceTest : public ::testing::Test {
protected:
    // Device operations run as the service's command thread runs them.
    template <typename F>
    auto command(F&& f) {
        std::lock_guard<std::recursive_mutex> lock(rig.commandMutex);
        return f();
    }
    // Some tests call this again in a loop to get back the default parameters and a fresh driver.
    // It replaces the driver but leaves the stream thread alone, so a test that is streaming has
    // to call TearDown() first, or the thread would be left with a driver that is gone.
    void SetUp() override {
        defaultDeviceParams(rig.params.blocks(), zovizid_api_RspDuoMode_Unknown, false, 0.0);
        rxA().tunerParams.rfFreq.rfHz = 100e6;
        rxA().ctrlParams.agc.enable = 0;
        device = std::make_unique<Rsp1aDevice>(rig.deps, 255);
    }
    // The order matters: the device is closed under the command mutex, then the stream thread
    // goes, and the driver it refers to is freed last. Tests may call this themselves; the second
    // call finds both pointers null and does nothing.
    void TearDown() override {
        if (device)
            command([&] {
                device->close();
                return 0;
            });
        stream.reset();
        device.reset();
    }
    zovizid_api_RxChannelParamsT& rxA() { return rig.params.rxA; }
    // Returns with the stream running and at least eight blocks logged, so tests start from a
    // steady state. A failed ASSERT leaves this helper but not the test that called it.
    void initAndStream() {
        ASSERT_EQ(command([&] { return device->init(); }), zovizid_api_Success)
            << rig.errorRecord.info.message;
        stream = std::make_unique<StreamThread>(*device);
        ASSERT_TRUE(rig.sinks.waitFor([](const std::vector<Delivery>& log) { return blocksIn(log) >= 8; }));
    }
    // The index from counts log entries, events included. Callers read it before they send an
    // update, so a block that was flagged earlier, for instance at the start of the stream, cannot
    // satisfy the wait.
    bool waitForBlock(size_t from, const std::function<bool(const Delivery&)>& pred) {
        return rig.sinks.waitFor([&](const std::vector<Delivery>& log) {
            for (size_t k = from; k < log.size(); ++k) {
                if (!log[k].isEvent && pred(log[k])) return true;
            }
            return false;
        });
    }
    // Gives the index of the first matching transfer at or after from, or npos if there is none.
    // Passing the last hit plus one checks that transfers come in order.
    size_t findControl(uint8_t request, uint16_t value, uint16_t index, size_t from = 0) {
        const auto log = rig.receiver->controlLog();
        for (size_t k = from; k < log.size(); ++k) {
            if (log[k].request == request && log[k].value == value && log[k].index == index) return k;
        }
        return std::string::npos;
    }

    // Declared before the driver and the stream thread because members are destroyed in reverse
    // order, and both of those use the rig.
    SimZudRig rig;
    std::unique_ptr<Rsp1aDevice> device;
    std::unique_ptr<StreamThread> stream;
};

TEST_F(Rsp1aDeviceTest, InitStreamsWholePacketBlocks) {
    initAndStream();
    const auto log = rig.sinks.snapshot();
    size_t blocks = 0;
    for (const Delivery& d : log) {
        if (d.isEvent) continue;
        ++blocks;
        EXPECT_GT(d.params.numSamples, 0u);
        // A block may hold several packets but no part of one: 504 samples would pass, 500 would
        // not.
        EXPECT_EQ(d.params.numSamples % 252, 0u) << "2 MHz zero IF streams 252-sample packets";
    }
    EXPECT_GE(blocks, 8u);
    // The transport kind goes with the packet format: 2 here with 252-sample packets, 1 in the
    // test below that moves to 8 MHz and 336-sample packets.
    EXPECT_EQ(rig.transport.lastKind.load(), 2);
}

TEST_F(Rsp1aDeviceTest, BlocksFollowEachOtherWithoutGaps) {
    initAndStream();
    const auto log = rig.sinks.snapshot();
    // No packet lost or repeated: each block starts where the last one ended.
    const Delivery* previous = nullptr;
    for (const Delivery& d : log) {
        if (d.isEvent) continue;
        // A block that starts at sample 1000 and holds 504 has to be followed by one that starts
        // at 1504. A block with the reset flag is not held to the one before it, but it becomes
        // the reference for the next.
        if (previous != nullptr && !d.reset) {
            EXPECT_EQ(d.params.firstSampleNum, previous->params.firstSampleNum + previous->params.numSamples);
        }
        previous = &d;
    }
}

TEST_F(Rsp1aDeviceTest, InitTraceHoldsTheBridgeTunerAndRfWords) {
    initAndStream();
    // (request, wValue, wIndex) in the order they must appear.
    const struct {
        const char* what;
        uint8_t request;
        // For request 0x41 the register number is the low byte of value, the lowest byte of the
        // word is the high byte of value, and the rest of the word is index. Word 0x28BB85 for
        // register 0x09 thus becomes value 0x8509 and index 0x28BB.
        uint16_t value, index;
    } words[] = {
        {"bridge GPIO 0xEE80", 0x41, 0x8008, 0x00EE},
        {"register 0x05 0x00000C", 0x41, 0x0C05, 0x0000},
        {"tuner word 0x28BB85", 0x41, 0x8509, 0x28BB},
        {"format 20", 0x41, 0x1407, 0x0000},
        {"AFC 0xFFF3 for 100 MHz", 0x41, 0xF309, 0x00FF},
        {"RF 0x213E72 for 100 MHz", 0x41, 0x7209, 0x213E},
        {"receive start", 0x43, 0, 0},
    };
    // Each search starts just after the last hit. Other transfers may lie between the words, but a
    // word sent too early is not found.
    size_t at = 0;
    for (const auto& w : words) {
        const size_t found = findControl(w.request, w.value, w.index, at);
        ASSERT_NE(found, std::string::npos) << w.what;
        at = found + 1;
    }
}

TEST_F(Rsp1aDeviceTest, RfUpdateIsFlaggedInTheAcknowledgingBlock) {
    initAndStream();
    const size_t from = rig.sinks.size();
    rxA().tunerParams.rfFreq.rfHz = 101e6;
    // The second argument is a mask of what changed, and 0x20000 stands for the RF frequency. The
    // new value itself is read from the parameter blocks, so it has to be written before the call.
    ASSERT_EQ(command([&] { return device->update(1, 0x20000, 0); }), zovizid_api_Success);
    EXPECT_TRUE(waitForBlock(from, [](const Delivery& d) { return d.params.rfChanged != 0; }));
}

TEST_F(Rsp1aDeviceTest, GainUpdateRaisesEventAndFlagsItsBlock) {
    initAndStream();
    const size_t from = rig.sinks.size();
    rxA().tunerParams.gain.gRdB = 30;
    ASSERT_EQ(command([&] { return device->update(1, 0x8000, 0); }), zovizid_api_Success);
    // The event is searched by its gain reduction of 30 dB as well as by its type, so another gain
    // change in the log would not count.
    EXPECT_TRUE(rig.sinks.waitFor([&](const std::vector<Delivery>& log) {
        for (size_t k = from; k < log.size(); ++k) {
            if (log[k].isEvent && log[k].eventId == zovizid_api_GainChange &&
                log[k].eventParams.gainParams.gRdB == 30)
                return true;
        }
        return false;
    }));
    EXPECT_TRUE(waitForBlock(from, [](const Delivery& d) { return d.params.grChanged != 0; }));
    // The event and the flag are what the driver reports; this reads the gain reduction that
    // reached the emulated receiver.
    EXPECT_EQ(rig.receiver->gainReductionDb(), 30);
}

TEST_F(Rsp1aDeviceTest, AgcGainEventsFollowTheirBlocksCommit) {
    rxA().ctrlParams.agc.enable = 2;
    // The tone below, at -3 dBFS, lies 27 dB above this set point, so the AGC has to change the
    // gain and raise an event.
    rxA().ctrlParams.agc.setPoint_dBfs = -30;
    vs_sim::SimSignal loud;
    loud.toneDbfs = -3.0;
    rig.receiver->setSignal(loud);
    initAndStream();
    ASSERT_TRUE(rig.sinks.waitFor([&](const std::vector<Delivery>& log) {
        for (const Delivery& d : log) {
            // The thread tells the AGC's events from those a command raises: a command's events
            // come from the test's own thread, the AGC's from the stream thread.
            if (d.isEvent && d.eventId == zovizid_api_GainChange && d.thread == stream->id()) return true;
        }
        return false;
    }));
    const auto log = rig.sinks.snapshot();
    // Looks at the first gain event of the stream thread and stops there. Its block has to stand
    // before it in the log, because an event sent during processing would overtake the commit.
    for (size_t k = 0; k < log.size(); ++k) {
        if (!log[k].isEvent || log[k].eventId != zovizid_api_GainChange || log[k].thread != stream->id())
            continue;
        // Queued while its block was processed, delivered after the commit.
        ASSERT_GT(k, 0u);
        EXPECT_FALSE(log[k - 1].isEvent && log[k - 1].thread != stream->id());
        bool commitBefore = false;
        for (size_t j = 0; j < k; ++j) commitBefore |= !log[j].isEvent && log[j].thread == stream->id();
        EXPECT_TRUE(commitBefore);
        break;
    }
}

TEST_F(Rsp1aDeviceTest, RateFrom2To8MHzRestartsWithTheNewPacketSize) {
    initAndStream();
    const size_t from = rig.sinks.size();
    // Read before the update, so that the count afterwards shows a real restart of the transport
    // and not the start made by init.
    const int starts = rig.transport.starts.load();
    rig.params.dev.fsFreq.fsHz = 8e6;
    ASSERT_EQ(command([&] { return device->update(1, 0x1, 0); }), zovizid_api_Success);
    EXPECT_GT(rig.transport.starts.load(), starts);
    EXPECT_EQ(rig.transport.lastKind.load(), 1);
    EXPECT_TRUE(waitForBlock(from, [](const Delivery& d) { return d.params.fsChanged != 0; }));
    // Taken once the block that flags the new rate has arrived, so the blocks looked at next come
    // after the change.
    const size_t later = rig.sinks.size();
    EXPECT_TRUE(waitForBlock(later, [](const Delivery& d) { return d.params.numSamples % 336 == 0; }));
    // The block size alone does not prove the new format: four old packets of 252 samples make
    // 1008, which is also three packets of 336. The protocol state settles it.
    EXPECT_EQ(device->withProtocol([](const rsp1a::Protocol& p) { return p.streamFormat.samplesPerPacket; }),
              336);
}

TEST_F(Rsp1aDeviceTest, RefusedRateKeepsStreaming) {
    initAndStream();
    const int starts = rig.transport.starts.load();
    // Above the 10 MHz upper limit of the rate.
    rig.params.dev.fsFreq.fsHz = 12.5e6;
    EXPECT_EQ(command([&] { return device->update(1, 0x1, 0); }), zovizid_api_OutOfRange);
    // The rate has to be checked before the stream is touched: a refusal after a stop and restart
    // would show as a higher count.
    EXPECT_EQ(rig.transport.starts.load(), starts);
    const size_t from = rig.sinks.size();
    EXPECT_TRUE(rig.sinks.waitFor([&](const std::vector<Delivery>& log) { return log.size() >= from + 4; }));
}

TEST_F(Rsp1aDeviceTest, WithoutEchoTheNextUpdateWaitsAndAbandons) {
    initAndStream();
    // Reads the current faults and changes one, so the receiver's other settings stay as they
    // were. Without the echo, nothing in the stream acknowledges the RF write.
    vs_sim::SimFaults f = rig.receiver->faults();
    f.noEcho = true;
    rig.receiver->setFaults(f);
    rxA().tunerParams.rfFreq.rfHz = 101e6;
    // Succeeds although its echo will not come, because an update does not wait for its own echo.
    // The wait falls to the next RF update, which has to give up on this one before it can write.
    ASSERT_EQ(command([&] { return device->update(1, 0x20000, 0); }), zovizid_api_Success);
    const auto before = rig.receiver->controlLog().size();
    rxA().tunerParams.rfFreq.rfHz = 102e6;
    ASSERT_EQ(command([&] { return device->update(1, 0x20000, 0); }), zovizid_api_Success);
    // The write went out after the abandon, and waits for its own echo now.
    EXPECT_GT(rig.receiver->controlLog().size(), before);
    // This pending mark belongs to the second write; the one for 101 MHz was dropped when the wait
    // ran out.
    EXPECT_TRUE(device->withProtocol([](const rsp1a::Protocol& p) { return p.rfPending; }));
    EXPECT_EQ(rig.params.dev.resetFlags.resetRfUpdate, 0);
}

TEST_F(Rsp1aDeviceTest, RefusalsCarryTheirMessagesIntoTheErrorRecord) {
    const struct {
        std::function<void(ParamStore&)> change;
        const char* message;
    } cases[] = {
        {[](ParamStore& m) { m.dev.fsFreq.fsHz = 1999999.9; },
         "fsFreq fsHz out of range (2000000.000000:10000000.000000) = 1999999.900000"},
        {[](ParamStore& m) { m.rxA.tunerParams.gain.gRdB = 10; },
         "Tuner1: gain gRdB out of range (20:59) = 10"},
        {[](ParamStore& m) { m.rxA.ctrlParams.agc.enable = 5; }, "Tuner1: agc enable out of range (0:4) = 5"},
    };
    for (const auto& c : cases) {
        // Each case needs fresh defaults: the rate of 1999999.9 Hz left over from the first could
        // be refused again and hide the gain message the second expects.
        SetUp();
        c.change(rig.params);
        EXPECT_EQ(command([&] { return device->init(); }), zovizid_api_OutOfRange);
        EXPECT_STREQ(rig.errorRecord.info.message, c.message);
        EXPECT_STREQ(rig.errorRecord.info.file, "src/core/device/rsp1a/Rsp1aProtocol");
        EXPECT_STREQ(rig.errorRecord.info.function, "validateParams");
    }
}

// Found as faults: the RSP1A took RF 0 Hz, 1 Hz and 5e-324 Hz, a decimation
// factor of 3, ADS-B mode 77 and, through an update, bias-T 255, and
// streamed. Each field is checked against what the hardware takes, at init
// and at an update that takes it; a refused update sends nothing and the
// stream goes on.
struct FieldCase {
    const char* name;
    std::function<void(ParamStore&)> change;
    uint32_t reason;  // the update that takes the field (0: init only)
    const char* message;
};

// The messages print six decimals, so 5e-324, the smallest positive double, reads 0.000000 just
// like zero. It has its own case because a check for zero alone would let it through.
const FieldCase kFieldCases[] = {
    {"RF 0 Hz", [](ParamStore& m) { m.rxA.tunerParams.rfFreq.rfHz = 0.0; }, 0x20000,
     "Tuner1: rfFreq rfHz out of range (1000.000000:2000000000.000000) = 0.000000"},
    {"RF 1 Hz", [](ParamStore& m) { m.rxA.tunerParams.rfFreq.rfHz = 1.0; }, 0x20000,
     "Tuner1: rfFreq rfHz out of range (1000.000000:2000000000.000000) = 1.000000"},
    {"RF 5e-324 Hz", [](ParamStore& m) { m.rxA.tunerParams.rfFreq.rfHz = 5e-324; }, 0x20000,
     "Tuner1: rfFreq rfHz out of range (1000.000000:2000000000.000000) = 0.000000"},
    {"RF 999.9 Hz", [](ParamStore& m) { m.rxA.tunerParams.rfFreq.rfHz = 999.9; }, 0x20000,
     "Tuner1: rfFreq rfHz out of range (1000.000000:2000000000.000000) = 999.900000"},
    {"decimation by 3",
     [](ParamStore& m) {
         // A factor of 3 lies inside the range 1 to 32, so it takes the check for powers of two to
         // refuse it. The 0 of the next case already fails the range check and gets that message
         // instead.
         m.rxA.ctrlParams.decimation.enable = 1;
         m.rxA.ctrlParams.decimation.decimationFactor = 3;
     },
     0x800000, "Tuner1: decimation decimationFactor 3 is not 1, 2, 4, 8, 16 or 32"},
    {"decimation by 0", [](ParamStore& m) { m.rxA.ctrlParams.decimation.decimationFactor = 0; }, 0x800000,
     "Tuner1: decimation decimationFactor out of range (1:32) = 0"},
    {"ADS-B mode 77", [](ParamStore& m) { m.rxA.ctrlParams.adsbMode = 77; }, 0,
     "Tuner1: adsbMode out of range (0:3) = 77"},
    {"ADS-B mode -1", [](ParamStore& m) { m.rxA.ctrlParams.adsbMode = -1; }, 0,
     "Tuner1: adsbMode out of range (0:3) = -1"},
    {"bias-T 255", [](ParamStore& m) { m.rxA.rsp1aTunerParams.biasTEnable = 255; }, 0x10,
     "Tuner1: rsp1a biasTEnable out of range (0:1) = 255"},
    {"broadcast notch 2", [](ParamStore& m) { m.dev.rsp1aParams.rfNotchEnable = 2; }, 0x20,
     "rsp1a rfNotchEnable out of range (0:1) = 2"},
    {"DAB notch 9", [](ParamStore& m) { m.dev.rsp1aParams.rfDabNotchEnable = 9; }, 0x40,
     "rsp1a rfDabNotchEnable out of range (0:1) = 9"},
    {"DC removal 7", [](ParamStore& m) { m.rxA.ctrlParams.dcOffset.DCenable = 7; }, 0x400000,
     "Tuner1: dcOffset DCenable out of range (0:1) = 7"},
    {"bandwidth -5 kHz", [](ParamStore& m) { m.rxA.tunerParams.bwType = -5; }, 0x40000,
     "Tuner1: bwType out of range (0:8000) = -5"},
};

TEST_F(Rsp1aDeviceTest, FieldsTheHardwareCannotTakeAreRefusedAtInit) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.name);
        // Puts the defaults back, so that the one bad field of this case decides the message. No
        // stream thread runs in this loop, so the driver can be replaced without a TearDown().
        SetUp();
        c.change(rig.params);
        EXPECT_EQ(command([&] { return device->init(); }), zovizid_api_OutOfRange);
        EXPECT_STREQ(rig.errorRecord.info.message, c.message);
        EXPECT_STREQ(rig.errorRecord.info.function, "validateParams");
    }
    // The edges of the range are taken.
    for (const double rfHz : {1000.0, 2e9}) {
        SCOPED_TRACE(rfHz);
        // The round before may have left a stream running, which has to end before SetUp()
        // replaces its driver.
        TearDown();
        SetUp();
        rxA().tunerParams.rfFreq.rfHz = rfHz;
        // The other fields are at the top of their ranges too, so a limit that was one too low
        // would refuse init here.
        rxA().ctrlParams.decimation.enable = 1;
        rxA().ctrlParams.decimation.decimationFactor = 32;
        rxA().ctrlParams.adsbMode = 3;
        initAndStream();
    }
}

TEST_F(Rsp1aDeviceTest, FieldsTheHardwareCannotTakeAreRefusedAtTheUpdateThatTakesThem) {
    initAndStream();
    for (const FieldCase& c : kFieldCases) {
        // Fields with no reason are checked at init alone, so there is no update to send for them.
        if (c.reason == 0) continue;
        SCOPED_TRACE(c.name);
        // A full copy of the parameters, because the stream goes on through all cases and SetUp()
        // cannot be used to restore them.
        const ParamStore kept = rig.params;
        c.change(rig.params);
        // Read just before the update, so that one more transfer of whatever kind would show in
        // the comparison below.
        const size_t controls = rig.receiver->controlLog().size();
        EXPECT_EQ(command([&] { return device->update(1, c.reason, 0); }), zovizid_api_OutOfRange);
        EXPECT_STREQ(rig.errorRecord.info.message, c.message);
        EXPECT_EQ(rig.receiver->controlLog().size(), controls) << "a refused update sends nothing";
        rig.params.dev = kept.dev;
        storeTunerRecord(rig.params.rxA, kept.rxA);  // the stream thread reads parts of it live
        // The same update with the old values has to pass, which shows that the refusal left the
        // driver ready for commands and that the bad value was its cause.
        EXPECT_EQ(command([&] { return device->update(1, c.reason, 0); }), zovizid_api_Success);
    }
    // This counts events as well as blocks, while the wait below counts blocks alone. It therefore
    // asks for four new blocks and one more for each event logged so far.
    const size_t from = rig.sinks.size();
    EXPECT_TRUE(rig.sinks.waitFor([&](const std::vector<Delivery>& log) { return blocksIn(log) >= from + 4; }));
}

// Found as a fault: samplesPerPkt kept whatever the caller had written. It
// says how many samples a packet of the stream holds, from init on and
// after a rate that changes the packets.
TEST_F(Rsp1aDeviceTest, SamplesPerPacketIsTheStreams) {
    // Cleared before init, so that the 252 below can only have been written by the driver.
    rig.params.dev.samplesPerPkt = 0;
    initAndStream();
    EXPECT_EQ(rig.params.dev.samplesPerPkt, 252u);
    rig.params.dev.fsFreq.fsHz = 8e6;
    ASSERT_EQ(command([&] { return device->update(1, 0x1, 0); }), zovizid_api_Success);
    EXPECT_EQ(rig.params.dev.samplesPerPkt, 336u);
}

// A failed update step is logged under its name: with the result, or as
// "failed" for the gain.
TEST_F(Rsp1aDeviceTest, FailedUpdateStepsAreLoggedByName) {
    vs_test::CaptureSink sink;
    platform::Logger logger(&sink, "test", 3);
    rig.deps.logger = &logger;
    // The driver made by SetUp() was given the deps before they held this logger, so a new one is
    // built from them.
    device = std::make_unique<Rsp1aDevice>(rig.deps, 255);
    initAndStream();
    // Unplugged once the stream runs, so init succeeds and the failures come from the update
    // steps.
    rig.usb.unplugged = true;
    rxA().rsp1aTunerParams.biasTEnable = 1;
    EXPECT_EQ(command([&] { return device->update(1, 0x10, 0); }), zovizid_api_HwError);
    EXPECT_EQ(sink.count("Tuner1: bias-T control err=7"), 1) << sink.all();
    rxA().tunerParams.gain.gRdB = 44;
    EXPECT_EQ(command([&] { return device->update(1, 0x8000, 0); }), zovizid_api_HwError);
    EXPECT_EQ(sink.count("Tuner1: gain programming failed"), 1) << sink.all();
    // The gain step reports no result code, so the numbered form used for the bias-T must not
    // appear for it.
    EXPECT_EQ(sink.count("gain programming err="), 0) << sink.all();
    TearDown();  // the driver logs until it is closed, and the logger ends with this test
}

TEST_F(Rsp1aDeviceTest, StateRefusals) {
    // Before init both calls are refused, which tells them apart from the failures a running
    // device can give.
    EXPECT_EQ(command([&] { return device->update(1, 0x8000, 0); }), zovizid_api_NotInitialised);
    EXPECT_EQ(command([&] { return device->uninit(); }), zovizid_api_NotInitialised);
    initAndStream();
    EXPECT_EQ(command([&] { return device->init(); }), zovizid_api_AlreadyInitialised);
    EXPECT_STREQ(rig.errorRecord.info.message, "Not in uninitialised state");
    EXPECT_EQ(command([&] { return device->uninit(); }), zovizid_api_Success);
    EXPECT_EQ(command([&] { return device->uninit(); }), zovizid_api_NotInitialised);
    // And init works again after uninit.
    const size_t from = rig.sinks.size();
    // The stream thread started by initAndStream() was not stopped by uninit. It has to pick up
    // the new run, and the four further log entries show that it did.
    EXPECT_EQ(command([&] { return device->init(); }), zovizid_api_Success);
    EXPECT_TRUE(rig.sinks.waitFor([&](const std::vector<Delivery>& log) { return log.size() >= from + 4; }));
}

TEST_F(Rsp1aDeviceTest, StreamKeepsRunningWhileACommandHoldsTheCommandMutexWithDcOff) {
    rxA().ctrlParams.dcOffset.DCenable = 0;
    rxA().ctrlParams.dcOffset.IQenable = 0;
    initAndStream();
    {
        // Held by the test while it waits for ten more blocks. If the stream thread needed the
        // mutex for a block, the wait would run out.
        std::lock_guard<std::recursive_mutex> busy(rig.commandMutex);
        const size_t from = rig.sinks.blocks();
        EXPECT_TRUE(rig.sinks.waitFor([&](const std::vector<Delivery>& log) {
            return blocksIn(log) >= from + 10;
        })) << "the stream thread waited for the command mutex";
    }
    const size_t from = rig.sinks.size();
    // With the mutex free again, these further deliveries give the stream thread the chance to
    // write its message into the error record.
    ASSERT_TRUE(rig.sinks.waitFor([&](const std::vector<Delivery>& log) { return log.size() >= from + 3; }));
    // The stream thread writes the error record too, so it is read under the mutex.
    std::lock_guard<std::recursive_mutex> lock(rig.commandMutex);
    EXPECT_STREQ(rig.errorRecord.info.message, "DCoffset not enabled");
    EXPECT_STREQ(rig.errorRecord.info.function, "streamOnce");
}

TEST_F(Rsp1aDeviceTest, HotUnplugWhileStreamingEndsCleanly) {
    initAndStream();
    rig.usb.unplugged = true;
    // Makes sure the stream thread has met the missing device before the update is sent, so the
    // test does not depend on which of the two notices first.
    ASSERT_TRUE(rig.transport.awaitUnpluggedRead()) << "the stream thread did not read from the unplugged device";
    rxA().tunerParams.rfFreq.rfHz = 101e6;
    // The exact code is left open; what counts is that the update fails and returns instead of
    // hanging.
    EXPECT_NE(command([&] { return device->update(1, 0x20000, 0); }), zovizid_api_Success);
    stream->join();
    command([&] {
        device->close();
        return 0;
    });
    // After close the driver is back in its uninitialised state, so uninit is refused as it is
    // before the first init.
    EXPECT_EQ(command([&] { return device->uninit(); }), zovizid_api_NotInitialised);
}

// Stopping the stream thread ends whatever it waits in, at once: these
// waits have no limit here, so a stop that failed to wake one would leave
// the thread's join to its HangGuard.
TEST_F(Rsp1aDeviceTest, StopEndsTheWaitForAStreamToStart) {
    stream = std::make_unique<StreamThread>(*device);
    stream->join();  // never initialised: the loop waits for work
}

TEST_F(Rsp1aDeviceTest, StopEndsTheWaitForPackets) {
    initAndStream();
    rig.transport.starve = true;
    // Waits until the thread has reached its read from the starved bridge. Otherwise the stop
    // could arrive earlier and the wait for packets would go untested.
    ASSERT_TRUE(rig.transport.awaitStarvedRead()) << "the stream thread did not read from the starved bridge";
    stream->join();
}

// Runs outside the fixture, so SetUp() and TearDown() play no part; the check works on a rig of
// its own with the default setup.
TEST(Rsp1aStream, NoBlockOfARunReachesTheSinkAfterItsUninit) {
    ZudRunEndRig rig(ZudRunEndRig::Setup{});
    checkNoBlockOfARunReachesTheSinkAfterItsUninit(rig);
}

}  // namespace
}  // namespace zovizid::device::test
