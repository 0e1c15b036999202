#include "server/chan/ChanTap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "server/chan/ChanTapRig.h"

namespace sarv {
namespace {

using chan_test::ofType;
using chan_test::Rig;

constexpr unsigned kBlock = 16'384;

std::vector<ChanReq> spread(int count, double rate, double centre, double step) {
    std::vector<ChanReq> list;
    for (int k = 0; k < count; ++k)
        list.push_back({static_cast<uint32_t>(k + 10), centre + (k - count / 2) * step, rate});
    return list;
}

// Frequency of a clean tone from the mean phase step.
double toneHz(const std::vector<std::complex<double>>& x, size_t from, double rate) {
    std::complex<double> sum;
    for (size_t k = from + 1; k < x.size(); ++k) sum += x[k] * std::conj(x[k - 1]);
    return std::arg(sum) * rate / (2.0 * M_PI);
}

double power(const std::vector<std::complex<double>>& x, size_t from) {
    double p = 0.0;
    for (size_t k = from; k < x.size(); ++k) p += std::norm(x[k]);
    return p / static_cast<double>(x.size() - from);
}

// poll says whether it queued messages (the session wakes its send thread
// only then): the block that applies a list, a retune and a list that ends
// a channel queue some, blocks with nothing to apply none.
TEST(ChanTap, PollTellsWhetherItQueuedMessages) {
    Rig rig;
    rig.request({{7, rig.centreHz + 250'000.4, 12'000}, {8, rig.centreHz - 300'000.0, 12'000}});
    const struct {
        const char* step;
        bool queued;
    } steps[] = {{"the list applied", true}, {"nothing new", false}, {"the centre moved", true},
                 {"nothing new again", false}, {"a shorter list", true}, {"after it", false}};
    for (const auto& s : steps) {
        if (std::string(s.step) == "the centre moved") {
            rig.centreHz += 10'000.0;
            rig.tap.noteCentre(true, rig.centreHz);
        } else if (std::string(s.step) == "a shorter list") {
            rig.nowNs += ChanTap::kListPeriodNs;
            rig.request({{7, rig.centreHz + 250'000.4, 12'000}});
        }
        rig.zeros(kBlock);
        EXPECT_EQ(rig.pollQueued, s.queued) << s.step;
        (void)rig.messages();
    }
}

TEST(ChanTap, StartMessageOfOneChannel) {
    Rig rig;
    rig.request({{7, rig.centreHz + 250'000.4, 12'000}});
    rig.zeros(kBlock);
    const std::vector<JsonValue> all = rig.messages();
    ASSERT_EQ(all.size(), 1u);
    const JsonValue& chan = all[0];
    EXPECT_EQ(chan.getString("type"), "chan");
    const struct {
        const char* key;
        double value;
    } numbers[] = {{"tuner", 0},
                   {"id", 7},
                   {"stream", 1},
                   {"channels", 2},
                   {"sample_rate", 12'500},
                   {"device_rate", 2e6},
                   {"decimation", 160},
                   {"rf_hz", 100'250'000},
                   {"centre_offset_hz", 0},
                   {"packet_frames", 256},
                   {"min_margin", 0}};
    for (const auto& n : numbers) {
        EXPECT_EQ(chan.get(n.key).kind, JsonValue::kNumber) << n.key;
        EXPECT_EQ(chan.get(n.key).number, n.value) << n.key;
    }
    EXPECT_EQ(chan.getString("format"), "molvane-iq");
    EXPECT_TRUE(chan.getBool("in_band"));
    EXPECT_EQ(chan.getString("first_dev_sample").find_first_not_of("-0123456789"), std::string::npos);
    const std::string start = chan.getString("start_ns");
    EXPECT_GE(start.size(), 16u);
    EXPECT_EQ(start.substr(start.size() - 3), "000");
    // One channel with halvings among 20 slots: the coarse bank, the engine halves 3 times.
    EXPECT_EQ(rig.tap.slot(0).bankIndex, 0);
    EXPECT_EQ(rig.tap.slot(0).bankLevel, 0);
    EXPECT_EQ(rig.tap.bank(1), nullptr);
    EXPECT_EQ(rig.stage.bankCount(), 1u);
    rig.end("stopped");
    EXPECT_EQ(rig.stage.bankCount(), 0u) << "every bank released";
}

// A tone shows in the channel around it at (tone − rf_hz), and not in one
// away from it.
TEST(ChanTap, ToneInItsChannelOnlyOnCoarseAndFineBanks) {
    const struct {
        const char* what;
        int channels;
        double rate;
        int fineIndex;  // expected bank of the channels
    } cases[] = {{"coarse", 2, 12'000, 0}, {"fine", 10, 10'000, 1}};
    for (const auto& c : cases) {
        Rig rig;
        std::vector<ChanReq> list = spread(c.channels, c.rate, rig.centreHz, 150'000);
        const double toneOffset = list[0].rfHz - rig.centreHz + 1'500.0;
        rig.request(list);
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 20.0);
        std::vector<short> i(kBlock), q(kBlock);
        uint64_t n = 0;
        const size_t want = 3000;
        for (int b = 0; b < 60; ++b) {
            for (unsigned k = 0; k < kBlock; ++k, ++n) {
                const double phase = 2.0 * M_PI * toneOffset * static_cast<double>(n) / rig.rateHz;
                i[k] = static_cast<short>(std::lround(6000.0 * std::cos(phase) + noise(rng)));
                q[k] = static_cast<short>(std::lround(6000.0 * std::sin(phase) + noise(rng)));
            }
            rig.block(i.data(), q.data(), kBlock);
        }
        EXPECT_EQ(rig.tap.slot(0).bankIndex, c.fineIndex) << c.what;
        const double rate = rig.tap.slot(0).sampleRate;
        ASSERT_TRUE(rig.collect(10, want)) << c.what;
        ASSERT_TRUE(rig.collect(11, want)) << c.what;
        EXPECT_NEAR(toneHz(rig.samples[10], 500, rate), 1'500.0, rate / 1024) << c.what;
        const double ratioDb = 10.0 * std::log10(power(rig.samples[11], 500) / power(rig.samples[10], 500));
        EXPECT_LT(ratioDb, -50.0) << c.what;
        EXPECT_GT(power(rig.samples[11], 500), 0.0) << c.what << ": noise, not silence";
    }
}

// A burst at a known device sample peaks in each channel at
// (that sample − first_dev_sample) / decimation; also in the new streams of
// a fresh list, which keep the banks and the channels' tables running.
TEST(ChanTap, FirstDevSampleLinesUpOnCoarseAndFineBanks) {
    const struct {
        const char* what;
        int channels;
        double rate;
        bool freshFirst;
    } cases[] = {{"coarse", 1, 12'000, false},
                 {"coarse, no engine halving", 3, 100'000, false},
                 {"fine", 10, 10'000, false},
                 {"coarse, after a fresh list", 1, 12'000, true},
                 {"fine, after a fresh list", 10, 10'000, true}};
    for (const auto& c : cases) {
        Rig rig;
        // The stage ran before the tap came: its count is not the tap's.
        std::vector<short> z(12'345, 0);
        rig.stage.feed(z.data(), z.data(), 12'345);
        const std::vector<ChanReq> list = spread(c.channels, c.rate, rig.centreHz, 120'000);
        rig.request(list);
        const uint64_t freshAt = 3;
        const uint64_t burstAt = (c.freshFirst ? 8 : 5) * kBlock + 777;
        std::vector<short> i(kBlock), q(kBlock, 0);
        ChanStage::Bank* banks[2] = {};
        uint64_t blocksBefore = 0;
        for (uint64_t b = 0; b < 40; ++b) {
            if (c.freshFirst && b == freshAt) {
                // The first streams are read out and forgotten.
                rig.tap.waitDrained();
                while (rig.popOne()) {}
                rig.samples.clear();
                rig.decoders.clear();
                (void)rig.messages();
                banks[0] = rig.tap.bank(0);
                banks[1] = rig.tap.bank(1);
                blocksBefore = banks[0]->blocksDone;
                rig.nowNs += ChanTap::kListPeriodNs;
                rig.request(list, true);
            }
            std::fill(i.begin(), i.end(), 0);
            if (b == burstAt / kBlock) i[burstAt % kBlock] = 30'000;
            rig.block(i.data(), q.data(), kBlock);
            if (c.freshFirst && b == freshAt) {
                EXPECT_EQ(rig.tap.bank(0), banks[0]) << c.what;
                EXPECT_GT(rig.tap.bank(0)->blocksDone, blocksBefore) << c.what << ": the same bank, not a new one";
                EXPECT_EQ(rig.tap.bank(1), banks[1]) << c.what;
                EXPECT_EQ(rig.stage.bankCount(), banks[1] != nullptr ? 2u : 1u) << c.what;
            }
        }
        const std::vector<JsonValue> all = rig.messages();
        if (c.freshFirst) {
            EXPECT_EQ(ofType(all, "end").size(), static_cast<size_t>(c.channels)) << c.what << ": every channel restarts";
        }
        for (const JsonValue& chan : ofType(all, "chan")) {
            const int id = static_cast<int>(chan.get("id").number);
            const double decimation = chan.get("decimation").number;
            const double first = std::stod(chan.getString("first_dev_sample"));
            const double expected = (static_cast<double>(burstAt) - first) / decimation;
            ASSERT_TRUE(rig.collect(id, static_cast<size_t>(expected) + 200)) << c.what;
            const std::vector<std::complex<double>>& x = rig.samples[id];
            const size_t peak = static_cast<size_t>(
                std::max_element(x.begin(), x.end(),
                                 [](auto a, auto b) { return std::norm(a) < std::norm(b); }) -
                x.begin());
            EXPECT_NEAR(static_cast<double>(peak), expected, 1.0) << c.what << " id " << id;
        }
    }
}

// One list after another: what ends, what starts, what is retuned in place.
TEST(ChanTap, ListChangesOnTheWire) {
    Rig rig;
    const double f = rig.centreHz;
    struct Step {
        const char* what;
        std::vector<ChanReq> list;
        bool fresh;
        std::vector<std::string> expected;  // "type:id:reason"
    };
    const Step steps[] = {
        {"two channels", {{1, f + 100e3, 12'000}, {2, f - 100e3, 12'000}}, false, {"chan:1:", "chan:2:"}},
        {"rf_hz of one", {{1, f + 110e3, 12'000}, {2, f - 100e3, 12'000}}, false, {"chan:1:retune"}},
        {"rate of one",
         {{1, f + 110e3, 12'001}, {2, f - 100e3, 12'000}},
         false,
         {"stats:1:", "end:1:retuned", "chan:1:"}},
        {"one removed", {{2, f - 100e3, 12'000}}, false, {"stats:1:", "end:1:removed"}},
        {"new slot count",
         {{2, f - 100e3, 12'000}, {3, f, 150'000}},
         false,
         {"stats:2:", "end:2:retuned", "chan:2:", "chan:3:"}},
        {"same list, fresh",
         {{2, f - 100e3, 12'000}, {3, f, 150'000}},
         true,
         {"stats:2:", "end:2:retuned", "stats:3:", "end:3:retuned", "chan:2:", "chan:3:"}},
        // A new slot count restarts what stays; what the list dropped is removed.
        {"new slot count, one dropped",
         {{3, f, 12'000}},
         false,
         {"stats:2:", "end:2:removed", "stats:3:", "end:3:retuned", "chan:3:"}},
        {"largest rate above R/2", {{3, f, 1'000'001}}, false, {"stats:3:", "end:3:removed"}},
        {"back again", {{4, f, 12'000}}, false, {"chan:4:"}},
        {"empty", {}, false, {"stats:4:", "end:4:removed"}},
    };
    for (const Step& s : steps) {
        rig.request(s.list, s.fresh);
        rig.nowNs += 60'000'000;
        rig.zeros(kBlock);
        std::vector<std::string> got;
        for (const JsonValue& m : rig.messages()) {
            const std::string type = m.getString("type");
            std::string tail = m.getString("reason");
            if (type == "chan" && m.get("at").isString()) tail = "retune";
            got.push_back(type + ":" + std::to_string(static_cast<int>(m.get("id").number)) + ":" + tail);
        }
        EXPECT_EQ(got, s.expected) << s.what;
    }
}

TEST(ChanTap, StreamNumbersSlotsAndPlanAcrossChanges) {
    Rig rig;
    const double f = rig.centreHz;
    rig.request({{1, f + 100e3, 12'000}, {2, f - 100e3, 12'000}});
    rig.zeros(kBlock);
    EXPECT_EQ(rig.tap.slot(0).stream, 1u);
    EXPECT_EQ(rig.tap.slot(1).stream, 2u);
    // A changed rate restarts the channel in its own slot with a new stream.
    rig.request({{1, f + 100e3, 12'000}, {2, f - 100e3, 12'500}});
    rig.nowNs += 60'000'000;
    rig.zeros(kBlock);
    EXPECT_EQ(rig.tap.slot(1).id, 2);
    EXPECT_EQ(rig.tap.slot(1).stream, 3u);
    EXPECT_EQ(rig.tap.slot(0).stream, 1u);
    // A retune's "at" counts the channel's samples.
    rig.zeros(kBlock * 4);
    const uint64_t out = rig.tap.slot(0).samplesOut;
    ASSERT_GT(out, 0u);
    (void)rig.messages();
    rig.request({{1, f + 90e3, 12'000}, {2, f - 100e3, 12'500}});
    rig.nowNs += 60'000'000;
    rig.zeros(kBlock);
    const std::vector<JsonValue> m = rig.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].getString("at"), std::to_string((out + 7) / 8));
    EXPECT_EQ(m[0].get("rf_hz").number, f + 90e3);
    // The same channel outside the band still runs, with zeros.
    rig.request({{1, f + 990e3, 12'000}, {2, f - 100e3, 12'500}});
    rig.nowNs += 60'000'000;
    rig.zeros(kBlock);
    const std::vector<JsonValue> out2 = rig.messages();
    ASSERT_EQ(out2.size(), 1u);
    EXPECT_FALSE(out2[0].getBool("in_band"));
    const uint64_t before = rig.tap.slot(0).samplesOut;
    rig.zeros(kBlock * 2);
    EXPECT_GT(rig.tap.slot(0).samplesOut, before) << "zeros keep its stream in time";
}

TEST(ChanTap, ListsFollowThePageAtMostEvery50msUnlessFresh) {
    Rig rig;
    const double f = rig.centreHz;
    rig.request({{1, f, 12'000}});
    rig.zeros(kBlock);
    EXPECT_EQ(ofType(rig.messages(), "chan").size(), 1u) << "the first list at once";
    // Two lists before the next block: the second replaces the first.
    rig.request({{2, f, 12'000}});
    rig.request({{3, f, 12'000}});
    rig.nowNs += 49'000'000;
    rig.zeros(kBlock);
    EXPECT_TRUE(rig.messages().empty()) << "within 50 ms";
    rig.nowNs += 1'000'000;
    rig.zeros(kBlock);
    std::vector<JsonValue> m = ofType(rig.messages(), "chan");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].get("id").number, 3);
    // A fresh list waits too, and restarts every channel when taken, also
    // when it was an earlier list not yet taken that asked for it.
    rig.request({{3, f, 12'000}}, true);
    rig.request({{3, f, 12'000}}, false);
    rig.zeros(kBlock);
    EXPECT_TRUE(rig.messages().empty()) << "a fresh list within 50 ms";
    rig.nowNs += 50'000'000;
    rig.zeros(kBlock);
    m = ofType(rig.messages(), "chan");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].get("stream").number, 3) << "restarted with a new stream";
}

// A page sending fresh lists of many moving channels without pause, each
// channel's tables built again at every take: the takes keep the stream
// thread no more than a 32nd of the time, and the last list still wins.
TEST(ChanTap, TakingListsKeepsTheStreamThreadAtMostA32nd) {
    Rig rig;
    rig.tickNs = 1'000'000;  // each clock reading within a take: 1 ms of work
    const int64_t start = rig.nowNs;
    int64_t working = 0;
    int takes = 0;
    std::vector<ChanReq> last;
    for (int step = 0; step < 400; ++step) {
        last = spread(33, 12'000, rig.centreHz + 1'000.0 * (step % 7), 20'000.0);
        rig.request(last, true);
        const int64_t before = rig.nowNs;
        rig.zeros(kBlock);
        working += rig.nowNs - before;
        if (!ofType(rig.messages(), "chan").empty()) ++takes;
        rig.nowNs += 10'000'000;  // a block every 10 ms
    }
    const double share = static_cast<double>(working) / static_cast<double>(rig.nowNs - start);
    EXPECT_LE(share, 1.0 / 32 + 0.01) << takes << " takes";
    EXPECT_GT(takes, 3) << "lists are still taken";
    rig.tickNs = 0;
    std::vector<JsonValue> starts;
    for (int k = 0; k < 200 && starts.empty(); ++k) {
        rig.nowNs += 10'000'000;
        rig.zeros(kBlock);
        starts = ofType(rig.messages(), "chan");
    }
    ASSERT_EQ(starts.size(), last.size()) << "the last list is taken";
    EXPECT_EQ(starts.back().get("rf_hz").number, std::round(last.back().rfHz));
}

TEST(ChanTap, CentreChangesRetuneAtTheFlaggedBlockOr150msLater) {
    Rig rig;
    const double f = rig.centreHz;
    rig.request({{1, f + 100e3, 12'000}, {2, f - 100e3, 12'000}});
    rig.zeros(kBlock);
    (void)rig.messages();
    for (const bool flagged : {true, false}) {
        rig.tap.noteCentre(false, f + (flagged ? 50e3 : 60e3));
        rig.nowNs += 100'000'000;
        if (flagged) {
            std::vector<short> z(kBlock, 0);
            rig.block(z.data(), z.data(), kBlock, true);
        } else {
            rig.zeros(kBlock);
            EXPECT_TRUE(rig.messages().empty()) << "not yet 150 ms";
            rig.nowNs += 50'000'000;
            rig.zeros(kBlock);
        }
        const std::vector<JsonValue> m = rig.messages();
        ASSERT_EQ(m.size(), 2u) << flagged;
        for (const JsonValue& r : m) {
            EXPECT_TRUE(r.get("at").isString());
            EXPECT_TRUE(r.getBool("in_band"));
        }
        EXPECT_EQ(m[0].get("id").number, 1) << "slot 0 first";
        EXPECT_EQ(m[0].get("rf_hz").number, f + 100e3) << "each at its own frequency";
    }
    // A new tuner rate restarts every channel under a new plan.
    rig.rateHz = 6'000'000;
    rig.zeros(kBlock);
    const std::vector<JsonValue> m = rig.messages();
    EXPECT_EQ(ofType(m, "end").size(), 2u);
    const std::vector<JsonValue> starts = ofType(m, "chan");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].get("device_rate").number, 6e6);
    EXPECT_EQ(ofType(m, "end")[0].getString("reason"), "retuned");
}

TEST(ChanTap, TwoSessionsShareOneCoarseBankUntilTheLastLeaves) {
    Rig rig;
    std::atomic<uint32_t> streams{0};
    ChanTap other(0, &streams, [&rig] { return rig.nowNs; });
    other.noteCentre(true, rig.centreHz);
    std::mutex otherLock;
    std::deque<std::string> otherQueue;
    rig.request({{1, rig.centreHz, 12'000}});
    other.request({{5, rig.centreHz + 300e3, 12'000}}, false, false);
    other.poll(false, otherLock, otherQueue, rig.stage, rig.rateHz);
    rig.zeros(kBlock);
    EXPECT_EQ(rig.stage.bankCount(), 1u);
    EXPECT_EQ(rig.tap.bank(0), other.bank(0));
    EXPECT_EQ(rig.tap.bank(0)->listeners.size(), 2u);
    rig.end("stopped");
    EXPECT_EQ(rig.stage.bankCount(), 1u);
    {
        std::lock_guard<std::mutex> guard(otherLock);
        other.endAll(otherQueue, "stopped");
    }
    EXPECT_EQ(rig.stage.bankCount(), 0u);
}

TEST(ChanTap, PacketsOfBusyChannelsAlternate) {
    Rig rig;
    rig.request({{3, rig.centreHz + 100e3, 12'000}, {200, rig.centreHz - 100e3, 12'000}});
    std::vector<short> i(kBlock), q(kBlock);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(-3000, 3000);
    for (int b = 0; b < 80; ++b) {
        for (unsigned k = 0; k < kBlock; ++k)
            i[k] = static_cast<short>(u(rng)), q[k] = static_cast<short>(u(rng));
        rig.block(i.data(), q.data(), kBlock);
    }
    rig.tap.waitDrained();
    std::vector<int> ids;
    std::vector<uint8_t> small(8);
    {
        std::lock_guard<std::mutex> guard(rig.queueLock);
        int id = -1;
        // Too small: the packet stays and the search moves on.
        const int refused = rig.tap.popPacket(small.data(), 8, &id);
        ASSERT_LT(refused, 0);
        ids.push_back(id);
        for (int k = 0; k < 4; ++k) {
            ASSERT_GT(rig.tap.popPacket(rig.buffer.data(), static_cast<int>(rig.buffer.size()), &id), 0);
            ids.push_back(id);
        }
        rig.tap.noteSent(77, 1000);  // no such channel: nothing
    }
    EXPECT_EQ(ids, (std::vector<int>{3, 200, 3, 200, 3}));
}

// The workers are not woken at every bank block but at the one that
// completes a channel's packet: fed block by block up to that one and no
// further, the packet is still coded, and the tap rings (the session's send
// thread) after coding it. Fed in blocks far shorter than a packet, so the
// wakes kept for missed predictions (every few bank blocks) would not reach
// the packet.
TEST(ChanTap, APacketIsCodedAndRungForAtTheBlockThatCompletesIt) {
    // Made before the rig: its workers ring until the rig's tap joins them.
    std::mutex ringLock;
    std::condition_variable rung;
    int rings = 0;
    Rig rig;
    rig.tap.setPacketsHook([&] {
        {
            std::lock_guard<std::mutex> guard(ringLock);
            ++rings;
        }
        rung.notify_all();
    });
    rig.request({{7, rig.centreHz + 250'000.4, 12'000}});
    const ChanTap::Slot& slot = rig.tap.slot(0);
    std::vector<short> i(500), q(500);
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> u(-3000, 3000);
    int blocks = 0;
    do {
        for (size_t k = 0; k < i.size(); ++k) i[k] = static_cast<short>(u(rng)), q[k] = static_cast<short>(u(rng));
        (void)rig.tap.poll(false, rig.queueLock, rig.queue, rig.stage, rig.rateHz);
        rig.tap.countBlock(static_cast<unsigned>(i.size()));
        rig.stage.feed(i.data(), q.data(), static_cast<unsigned>(i.size()));
        ++blocks;
        ASSERT_LT(blocks, 10'000);
    } while (slot.packetInput == 0 || slot.samplesOut < slot.packetInput);
    EXPECT_LT(slot.samplesOut - slot.packetInput, static_cast<uint64_t>(rig.tap.bank(0)->hop() / rig.tap.bank(0)->slotCount))
        << "fed up to the completing bank block only";
    int seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(ringLock);
            ASSERT_TRUE(rung.wait_for(guard, std::chrono::seconds(30), [&] { return rings > seen; }))
                << "no ring after the packet's block";
            seen = rings;
        }
        if (rig.popOne()) break;
    }
    EXPECT_EQ(rig.samples[7].size(), static_cast<size_t>(slot.packetInput >> (slot.halvings - slot.bankLevel)));
}

TEST(ChanTap, StatsEveryFiveSecondsAndRightBeforeTheEnd) {
    Rig rig;
    rig.request({{9, rig.centreHz, 12'000}});
    rig.zeros(kBlock);
    (void)rig.messages();
    std::lock_guard<std::mutex> guard(rig.queueLock);
    const int64_t start = rig.nowNs;
    rig.tap.sendStatsLocked(rig.queue, start + 4'999'999'999, 5000, false);
    EXPECT_TRUE(rig.queue.empty());
    rig.tap.sendStatsLocked(rig.queue, start + 5'000'000'000, 5000, false);
    ASSERT_EQ(rig.queue.size(), 1u);
    rig.tap.sendStatsLocked(rig.queue, start + 9'000'000'000, 5000, false);
    EXPECT_EQ(rig.queue.size(), 1u);
    rig.tap.endAll(rig.queue, "stopped");
    ASSERT_EQ(rig.queue.size(), 3u);
    const char* keys[] = {"packets", "bytes",    "raw_bytes",  "dropped", "missed", "clipped",
                          "cpu",     "level_db", "min_margin", "shifted", "lossy"};
    std::string order;
    for (const char* k : keys) order += std::string("\"") + k + "\":";
    for (int m : {0, 1}) {
        EXPECT_EQ(rig.queue[m].rfind("{\"type\":\"stats\",\"tuner\":0,\"stream\":1,\"id\":9,\"packets\":", 0),
                  0u);
        size_t at = 0;
        for (const char* k : keys) {
            const size_t found = rig.queue[m].find(std::string("\"") + k + "\":", at);
            ASSERT_NE(found, std::string::npos) << k;
            at = found;
        }
    }
    EXPECT_EQ(rig.queue[2], "{\"type\":\"end\",\"tuner\":0,\"stream\":1,\"id\":9,\"reason\":\"stopped\"}");
    rig.queue.clear();
}

TEST(ChanTap, AfterEndAllTheNextBlockStartsTheSameChannelsAgain) {
    Rig rig;
    rig.request({{1, rig.centreHz, 12'000}});
    rig.zeros(kBlock);
    rig.end("stopped");
    EXPECT_FALSE(rig.tap.anyActive());
    EXPECT_EQ(rig.stage.bankCount(), 0u);
    (void)rig.messages();
    rig.zeros(kBlock);
    const std::vector<JsonValue> m = rig.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].get("stream").number, 2);
    EXPECT_TRUE(rig.tap.anyActive());
}

TEST(ChanTap, DestroyingATapWhoseWorkersNeverStarted) {
    std::atomic<uint32_t> streams{0};
    ChanTap tap(1, &streams);
    EXPECT_EQ(tap.activeChannels(nullptr), 0);
    EXPECT_FALSE(tap.anyActive());
}

// Found as a fault (a data race under ThreadSanitizer, in the channel stress
// test): a page that leaves ends its channels on its calls thread while the
// receiver's stream thread still feeds the tuner's stage. Between the tap's
// two releases the stage could hand it a block of its fine bank, in which the
// tap read the pointer to its coarse bank that it had just cleared. Each round
// ends the channels of both banks while another thread feeds the stage, as a
// stream thread does, with other work between its blocks; a second tap keeps
// the banks, so a round is cheap and there are many. The window is a few
// instructions wide: before the mend the sanitizer caught it in three runs
// of four.
TEST(ChanTap, EndingOnAnotherThreadWhileTheStageFeedsTheOtherBank) {
    Rig rig;
    const std::vector<ChanReq> list = spread(10, 10'000, rig.centreHz, 150'000);
    std::atomic<uint32_t> otherStreams{0};
    ChanTap other(0, &otherStreams, [&rig] { return rig.nowNs; });
    other.noteCentre(true, rig.centreHz);
    std::mutex otherLock;
    std::deque<std::string> otherQueue;
    other.request(list, false, false);
    (void)other.poll(false, otherLock, otherQueue, rig.stage, rig.rateHz);
    ASSERT_NE(other.bank(1), nullptr) << "the list needs the fine bank";
    rig.request(list);
    // Each feed completes a block of the fine bank.
    const std::vector<short> zeros(static_cast<size_t>(other.bank(1)->hop()), 0);
    for (int round = 0; round < 400; ++round) {
        rig.zeros(kBlock);  // the first block after an end starts the channels again
        ASSERT_EQ(rig.tap.bank(1), other.bank(1));
        std::atomic<bool> stop{false};
        std::atomic<unsigned> busy{0};  // the stream thread's other work
        std::atomic<unsigned> fed{0};
        std::thread stream([&] {
            for (unsigned k = 0; !stop.load(); ++k) {
                rig.stage.feed(zeros.data(), zeros.data(), static_cast<unsigned>(zeros.size()));
                fed.fetch_add(1);
                fed.notify_all();
                for (unsigned spin = 0; spin < (k % 64) * 16; ++spin) busy.fetch_add(1, std::memory_order_relaxed);
            }
        });
        for (unsigned seen = fed.load(); seen < 1; seen = fed.load()) fed.wait(seen);
        rig.end("stopped");
        stop.store(true);
        stream.join();
        (void)rig.messages();
    }
    std::lock_guard<std::mutex> guard(otherLock);
    other.endAll(otherQueue, "stopped");
    EXPECT_EQ(rig.stage.bankCount(), 0u);
}

}  // namespace
}  // namespace sarv
