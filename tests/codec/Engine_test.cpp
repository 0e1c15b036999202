#include "codec/Engine.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <cmath>
#include <fstream>
#include <thread>

#include "codec/EngineHarness.h"
#include "codec/FrameStore.h"
#include "codec/TestSignals.h"
#include "support/Eventually.h"

namespace {

using codec_test::popAll;
using codec_test::push16;
using iqpush::Engine;
using iqpush::Stats;

Stats statsOf(Engine& e) {
    Stats s;
    EXPECT_EQ(e.popPacket(nullptr, 0, &s) <= 0, true);
    return s;
}

// ---- stream parameters ----

TEST(EngineBegin, OutputRateAndPacketSize) {
    const struct {
        double rate;
        int power;
        double outRate;
        int packetFrames;
    } cases[] = {
        {48'000, 0, 48'000, 256},     {2'000'000, 0, 2'000'000, 16'384}, {2'000'000, 4, 125'000, 1024},
        {2'000'000, 20, 2'000'000 / 4096.0, 256}, {2'000'000, -3, 2'000'000, 16'384}, {1'600'000, 0, 1'600'000, 8192},
    };
    for (const auto& c : cases) {
        Engine e(false);
        EXPECT_DOUBLE_EQ(e.beginTuner(true, c.rate, 1000.0, c.power), c.outRate) << c.rate << " " << c.power;
        const Stats s = statsOf(e);
        EXPECT_EQ(s.packetFrames, c.packetFrames) << c.rate << " " << c.power;
        EXPECT_DOUBLE_EQ(s.sampleRate, c.outRate);
        EXPECT_EQ(s.levelDb, -200.0);
        EXPECT_EQ(s.zeroBits, -1);
    }
}

TEST(EngineBegin, OffEmptiesQueueAndIdles) {
    Engine e(true);
    ASSERT_GT(e.beginTuner(true, 48'000, 0, 0), 0);
    push16(e, codec_test::noiseIq(4096, 100, 1));
    ASSERT_TRUE(e.waitPacket(5000));
    EXPECT_EQ(e.beginTuner(false, 48'000, 0, 0), 0.0);
    EXPECT_EQ(statsOf(e).queuedBytes, 0);
    push16(e, codec_test::noiseIq(4096, 100, 2));
    EXPECT_FALSE(e.waitPacket(50)) << "an ended stream is not processed";
    EXPECT_EQ(e.begin(true, 0.0, 0, 0, false, 1.0), 0.0) << "a rate that is not positive ends the stream";
}

TEST(EngineBegin, MarginIsRoundedAndClamped) {
    const struct {
        double in, stored;
    } cases[] = {{9.4, 10}, {10.5, 11}, {75, 60}, {0, 0}, {-5, 0}, {20, 20}, {59.6, 60}};
    Engine e(false);
    for (const auto& c : cases) {
        EXPECT_EQ(e.setMargin(c.in), c.stored) << c.in;
    }
}

// ---- rings ----

TEST(EngineRing, OversizedPushIsRefusedWhole) {
    const struct {
        bool floatInput;
        double rate;
        int fits;  // ring size in frames
    } cases[] = {{false, 48'000, 4'194'304}, {true, 32'768, 16'384}, {true, 100'000, 65'536},
                 {true, 10'000'000, 4'194'304}};
    for (const auto& c : cases) {
        Engine e(false);
        e.begin(true, c.rate, 0, 0, c.floatInput, 1.0);
        if (c.floatInput) {
            std::vector<std::complex<float>> v(static_cast<size_t>(c.fits) + 1);
            e.pushIqFloat(v.data(), c.fits + 1, -1);
            EXPECT_EQ(statsOf(e).missed, c.fits + 1) << c.rate;
            e.pushIqFloat(v.data(), c.fits, -1);
        } else {
            std::vector<int16_t> v(static_cast<size_t>(c.fits) + 1);
            e.pushIq16(v.data(), v.data(), c.fits + 1);
            EXPECT_EQ(statsOf(e).missed, c.fits + 1) << c.rate;
            e.pushIq16(v.data(), v.data(), c.fits);
        }
        EXPECT_EQ(statsOf(e).missed, c.fits + 1) << "a batch that fits exactly is taken";
    }
}

// The 16-bit ring's storage starts small and grows when the worker falls
// behind: frames waiting across the old storage's wrap, and across the new
// one's once the stream has run long enough, must come out in order, and
// only the full capacity refuses input.
TEST(EngineRing, GrowingTheRingKeepsWaitingFramesInOrder) {
    constexpr size_t kRunIn = 240'000;  // just short of the grown storage's 262,144 frames
    const auto input = codec_test::noiseIq(kRunIn + 20'000 + 30'000 + 200'000, 300.0, 21);
    for (const size_t runIn : {size_t{0}, kRunIn}) {
        SCOPED_TRACE(testing::Message() << "run in " << runIn);
        Engine e(false);
        e.beginTuner(true, 48'000, 0, 0);  // 256 frames a packet, a first storage of 32,768
        auto push = [&](size_t fromFrame, size_t frames) {
            const std::vector<int16_t> slice(input.begin() + 2 * fromFrame,
                                             input.begin() + 2 * (fromFrame + frames));
            push16(e, slice);
        };
        for (size_t at = 0; at < runIn; at += 30'000) {
            push(at, 30'000);
            ASSERT_TRUE(e.drain());
        }
        push(runIn, 20'000);
        ASSERT_TRUE(e.drain());
        push(runIn + 20'000, 30'000);    // wraps the first storage
        push(runIn + 50'000, 200'000);   // waits far beyond it
        ASSERT_TRUE(e.drain());
        Stats s;
        const auto decoded = codec_test::decode16(popAll(e, &s));
        EXPECT_EQ(s.missed, 0);
        const size_t whole = ((runIn + 250'000) / 256) * 256 * 2;
        ASSERT_EQ(decoded.values.size(), whole);
        for (size_t i = 0; i < whole; ++i) {
            ASSERT_EQ(decoded.values[i], input[i]) << "value " << i;
        }
    }
}

TEST(EngineRing, PushInTheWrongModeIsIgnored) {
    Engine e(false);
    std::vector<int16_t> v(1000, 5);
    std::complex<float> f[10] = {};
    e.pushIq16(v.data(), v.data(), 1000);  // before any begin: no ring
    e.begin(true, 48'000, 0, 0, true, 1.0);
    e.pushIq16(v.data(), v.data(), 1000);
    EXPECT_FALSE(e.drain());
    e.begin(true, 48'000, 0, 0, false, 1.0);
    e.pushIqFloat(f, 10, 3);
    EXPECT_FALSE(e.drain());
    EXPECT_EQ(statsOf(e).missed, 0);
}

TEST(EnginePop, SmallBufferKeepsThePacket) {
    Engine e(false);
    e.beginTuner(true, 48'000, 0, 0);
    push16(e, codec_test::fullRange(512, 3));
    ASSERT_TRUE(e.drain());
    Stats s;
    const int n = e.popPacket(nullptr, 0, &s);
    ASSERT_LT(n, 0);
    EXPECT_EQ(s.queuedBytes, -n);
    std::vector<uint8_t> buf(static_cast<size_t>(-n));
    EXPECT_EQ(e.popPacket(buf.data(), -n - 1, nullptr), n) << "one byte short still refuses";
    EXPECT_EQ(e.popPacket(buf.data(), -n, &s), -n);
    EXPECT_EQ(s.queuedBytes, 0);
    EXPECT_EQ(e.popPacket(buf.data(), -n, nullptr), 0);
}

// Engines started at different moments code different positions into their
// key packets (the 8 bytes behind the flags), and only those differ.
void maskKeyPositions(std::vector<std::vector<uint8_t>>& packets) {
    for (auto& p : packets) {
        if (p.size() > 13 && (p[4] & 0x20) != 0) std::fill(p.begin() + 5, p.begin() + 13, 0);
    }
}

// A consumer that takes packets with their storage: each take leaves the
// slot's old storage to the engine for the packets to come, and the
// consumer may keep its slots from take to take or give them back once done
// with them, as a session's send thread does after its write.
struct Taker {
    std::vector<iqpush::PacketBuffer> slots;
    // Takes the packets one call each, or a batch in one call.
    bool batched = false;
    // Takes every waiting packet into the slots from the first on; the
    // packets' bytes behind the front, as popPacket would give them.
    std::vector<std::vector<uint8_t>> takeAll(Engine& e) {
        return batched ? takeBatch(e, SIZE_MAX) : takeEach(e);
    }
    std::vector<std::vector<uint8_t>> takeEach(Engine& e) {
        std::vector<std::vector<uint8_t>> out;
        for (size_t n = 0;; ++n) {
            if (n == slots.size()) slots.emplace_back();
            if (!e.takePacket(slots[n])) break;
            out.push_back(bytesOf(e, slots[n]));
        }
        return out;
    }
    // Takes packets while they fit `maxBytes` of storage in all.
    std::vector<std::vector<uint8_t>> takeBatch(Engine& e, size_t maxBytes) {
        std::vector<std::vector<uint8_t>> out;
        size_t bytes = 0;
        const size_t taken = e.takePackets([&](iqpush::PacketBuffer& packet) {
            if (bytes + packet.size() > maxBytes) return false;
            bytes += packet.size();
            if (out.size() == slots.size()) slots.emplace_back();
            packet.swap(slots[out.size()]);
            out.push_back(bytesOf(e, slots[out.size()]));
            return true;
        });
        EXPECT_EQ(taken, out.size());
        return out;
    }
    static std::vector<uint8_t> bytesOf(const Engine& e, const iqpush::PacketBuffer& slot) {
        EXPECT_GE(slot.size(), e.packetFront());
        return std::vector<uint8_t>(slot.begin() + static_cast<long>(e.packetFront()), slot.end());
    }
};

// Packets coded with room in front and taken with their storage are the
// packets another engine, given the same input, hands out by copy; popping
// such a packet skips its front; and once the storage of a batch or two
// has gone round, no packet is coded into storage made for it.
TEST(EngineTake, TakenPacketsAreThePoppedOnesAndTheirStorageGoesRound) {
    for (const int mode : {0, 1, 2, 3}) {
        const bool givesBack = mode % 2 == 1;
        SCOPED_TRACE(givesBack ? "the consumer gives its slots back" : "the consumer keeps its slots");
        SCOPED_TRACE(mode >= 2 ? "a batch a take" : "a packet a take");
        Engine copied(false), taken(false);
        taken.setPacketFront(11);
        copied.beginTuner(true, 2'000'000, 0, 0);  // 16,384 frames per packet
        taken.beginTuner(true, 2'000'000, 0, 0);
        Taker taker;
        taker.batched = mode >= 2;
        uint64_t madeAfterWarmUp = 0;
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            // Twelve packets a round, as a 10 MS/s worker's batch; full-range
            // values (raw payloads, the longest) every third round.
            const auto v = round % 3 == 2 ? codec_test::fullRange(2 * 16'384 * 12, 40 + round)
                                          : codec_test::noiseIq(16'384 * 12, 30.0 + round, 50 + round);
            push16(copied, v);
            push16(taken, v);
            ASSERT_TRUE(copied.drain());
            ASSERT_TRUE(taken.drain());
            auto expected = popAll(copied);
            ASSERT_EQ(expected.size(), 12u);
            std::vector<std::vector<uint8_t>> got;
            if (round == 1) {
                // Popped, the front is skipped.
                got = popAll(taken);
            } else {
                got = taker.takeAll(taken);
                if (givesBack) {
                    taken.givePacketsBack(taker.slots.data(), taker.slots.size());
                    for (const auto& slot : taker.slots) EXPECT_EQ(slot.capacity(), 0u);
                }
            }
            maskKeyPositions(got);
            maskKeyPositions(expected);
            EXPECT_EQ(got, expected);
            EXPECT_EQ(statsOf(taken).queuedBytes, 0);
            if (round == 3) madeAfterWarmUp = taken.packetStorageMade();
        }
        EXPECT_GT(madeAfterWarmUp, 0u);
        EXPECT_EQ(taken.packetStorageMade(), madeAfterWarmUp) << "storage made per packet after the warm-up";
    }
}

// A begin drops the packets still queued and keeps their storage; packets a
// consumer took before it stay its own and whole; the new stream's packets
// decode from its own key packet on, coded into the storage kept.
TEST(EngineTake, PacketsTakenAcrossABeginStayWhole) {
    Engine e(false);
    e.setPacketFront(11);
    e.beginTuner(true, 2'000'000, 0, 0);
    const auto first = codec_test::noiseIq(16'384 * 6, 80.0, 61);
    push16(e, first);
    ASSERT_TRUE(e.drain());
    Taker taker;
    std::vector<std::vector<uint8_t>> before;
    for (int n = 0; n < 2; ++n) {
        taker.slots.emplace_back();
        ASSERT_TRUE(e.takePacket(taker.slots.back()));
        before.emplace_back(taker.slots.back().begin() + 11, taker.slots.back().end());
    }
    const uint64_t made = e.packetStorageMade();
    e.beginTuner(true, 1'000'000, 0, 0);
    EXPECT_EQ(statsOf(e).queuedBytes, 0) << "the first stream's last packets went with the begin";
    const auto second = codec_test::noiseIq(8'192 * 4, 20.0, 62);
    push16(e, second);
    ASSERT_TRUE(e.drain());
    // The slots taken before the begin hold the first stream's packets still.
    for (size_t n = 0; n < 2; ++n) {
        EXPECT_EQ(std::vector<uint8_t>(taker.slots[n].begin() + 11, taker.slots[n].end()), before[n]) << n;
    }
    Taker later;
    const auto after = later.takeAll(e);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(e.packetStorageMade(), made) << "the dropped packets' storage was not used again";
    const auto decodedBefore = codec_test::decode16(before);
    ASSERT_EQ(decodedBefore.values.size(), 2u * 2 * 16'384);
    for (size_t i = 0; i < decodedBefore.values.size(); ++i) ASSERT_EQ(decodedBefore.values[i], first[i]) << i;
    const auto decodedAfter = codec_test::decode16(after);
    ASSERT_EQ(decodedAfter.values.size(), second.size());
    for (size_t i = 0; i < second.size(); ++i) ASSERT_EQ(decodedAfter.values[i], second[i]) << i;
}

// A batch take that declines a packet leaves it and those after it queued,
// in their order, and counted in the bytes queued: the next take starts
// with it, and every packet is taken once, as single takes give them.
TEST(EngineTake, ABatchStopsAtThePacketItDeclines) {
    Engine single(false), batched(false);
    for (Engine* e : {&single, &batched}) {
        e->setPacketFront(11);
        e->beginTuner(true, 2'000'000, 0, 0);
        push16(*e, codec_test::noiseIq(16'384 * 7, 200.0, 71));
        ASSERT_TRUE(e->drain());
    }
    Taker one;
    const auto expected = one.takeEach(single);
    ASSERT_EQ(expected.size(), 7u);
    const size_t packetBytes = expected[0].size() + 11;
    Taker taker;
    std::vector<std::vector<uint8_t>> got;
    // Room for two packets and some, then for none beyond the first, ...
    for (const size_t room : {2 * packetBytes + packetBytes / 2, size_t{0}, SIZE_MAX}) {
        const double queuedBefore = statsOf(batched).queuedBytes;
        const auto batch = taker.takeBatch(batched, room);
        size_t batchBytes = 0;
        for (const auto& p : batch) batchBytes += p.size() + 11;
        EXPECT_EQ(statsOf(batched).queuedBytes, queuedBefore - static_cast<double>(batchBytes)) << room;
        got.insert(got.end(), batch.begin(), batch.end());
        if (room == 0) {
            EXPECT_TRUE(batch.empty()) << "a declined first packet stays queued";
        }
        if (got.size() == batch.size()) {
            EXPECT_GE(batch.size(), 2u);
            EXPECT_LE(batch.size(), 4u) << "the batch went past the packet it declined";
        }
    }
    maskKeyPositions(got);
    auto masked = expected;
    maskKeyPositions(masked);
    EXPECT_EQ(got, masked);
    EXPECT_EQ(statsOf(batched).queuedBytes, 0);
    EXPECT_EQ(taker.takeBatch(batched, SIZE_MAX).size(), 0u);
}

TEST(EngineDrain, ThreadedEngineDoesNotDrain) {
    Engine e(true);
    e.beginTuner(true, 48'000, 0, 0);
    push16(e, codec_test::noiseIq(1024, 10, 1));
    EXPECT_FALSE(e.drain());
}

// ---- lossless and lossy streams end to end ----

TEST(EngineStream, LosslessTunerStreamRoundTrips) {
    Engine e(false);
    const double rate = 250'000;
    e.beginTuner(true, rate, 0, 0);
    const auto input = codec_test::noiseIq(100'000, 40.0, 8, {{0.1, 3000.0}, {-0.31, 20000.0}});
    push16(e, input);
    ASSERT_TRUE(e.drain());
    Stats s;
    const auto packets = popAll(e, &s);
    const auto decoded = codec_test::decode16(packets);
    const size_t whole = (input.size() / 2 / 2048) * 2048 * 2;  // 2048 frames per packet
    ASSERT_EQ(decoded.values.size(), whole);
    for (size_t i = 0; i < whole; ++i) {
        ASSERT_EQ(decoded.values[i], input[i]) << i;
    }
    EXPECT_EQ(s.packets, static_cast<double>(packets.size()));
    EXPECT_EQ(s.rawBytes, 4.0 * static_cast<double>(whole / 2));
    EXPECT_EQ(s.lossy, 0);
    EXPECT_EQ(s.shifted, 0);
    EXPECT_EQ(s.zeroBits, 0);
    // Positions: the stream's start plus each packet's first frame.
    const int64_t start = decoded.packets[0].position;
    EXPECT_NEAR(static_cast<double>(start) / 1e6, s.startMs, 1e-3);
    for (size_t p = 0; p < decoded.packets.size(); ++p) {
        EXPECT_EQ(decoded.packets[p].position - start, std::llround(p * 2048 * 1e9 / rate)) << p;
        EXPECT_EQ(decoded.packets[p].rate, 250'000);
    }
}

// At a margin the added error must stay the margin below the noise floor.
TEST(EngineStream, MarginKeepsErrorBelowNoiseFloor) {
    const double rms = 60.0;                 // per component
    const double noisePower = 2 * rms * rms; // per complex frame
    for (double margin : {10.0, 13.0, 16.0, 20.0, 26.0}) {
        for (bool carriers : {false, true}) {
            Engine e(false);
            e.setMargin(margin);
            e.beginTuner(true, 250'000, 0, 0);
            std::vector<std::pair<double, double>> tones;
            if (carriers) tones = {{0.12, 8000.0}, {-0.2, 2500.0}};
            const auto input = codec_test::noiseIq(200'000, rms, 31, tones);
            push16(e, input);
            ASSERT_TRUE(e.drain());
            Stats s;
            const auto decoded = codec_test::decode16(popAll(e, &s));
            // Judge once the estimate has settled (after 0.2 s).
            const size_t from = 2 * 50'000;
            ASSERT_GT(decoded.values.size(), from + 2 * 100'000);
            double err = 0;
            for (size_t i = from; i < decoded.values.size(); ++i) {
                const double d = decoded.values[i] - input[i];
                err += d * d;
            }
            err /= static_cast<double>(decoded.values.size() - from) / 2;
            const double belowDb = 10 * std::log10(noisePower / std::max(err, 1e-9));
            EXPECT_GE(belowDb, margin) << "margin " << margin << " carriers " << carriers;
            EXPECT_GT(s.shift, 0) << "margin " << margin << " should drop bits";
            EXPECT_EQ(s.minMargin, margin);
            EXPECT_GT(s.lossy, 0);
        }
    }
}

// Shift decisions at the edges, one packet of 256 frames each.
TEST(EngineStream, ShiftDecisions) {
    const struct {
        const char* name;
        double margin;
        int multiple;     // values are multiples of this
        bool oddMultiple; // and at least one odd multiple
        int shift;
        bool shifted, lossy;
    } cases[] = {
        {"lossless_multiples_of_16", 0, 16, true, 4, true, false},
        {"lossless_odd_values", 0, 1, true, 0, false, false},
        {"margin_before_estimate_keeps_bits", 10, 1, true, 0, true, false},
    };
    for (const auto& c : cases) {
        Engine e(false);
        e.setMargin(c.margin);
        e.beginTuner(true, 48'000, 0, 0);
        auto v = codec_test::noiseIq(256, 200.0, 5);
        for (auto& x : v) x = static_cast<int16_t>((x / c.multiple) * c.multiple);
        v[0] = static_cast<int16_t>(c.multiple);
        push16(e, v);
        ASSERT_TRUE(e.drain());
        Stats s;
        const auto packets = popAll(e, &s);
        ASSERT_EQ(packets.size(), 1u) << c.name;
        EXPECT_EQ(s.shift, c.shift) << c.name;
        EXPECT_EQ(s.shifted, c.shifted ? 1 : 0) << c.name;
        EXPECT_EQ(s.lossy, c.lossy ? 1 : 0) << c.name;
        const auto d = codec_test::decode16(packets);
        EXPECT_EQ(d.packets[0].profile, c.shifted ? 2 : 0) << c.name;
        EXPECT_TRUE(std::equal(d.values.begin(), d.values.end(), v.begin())) << c.name;
    }
}

// Passes that end anywhere within packets: each packet is still coded by
// its own values' zero bits (lossless) or peak and power (at a margin),
// whichever passes its values came in.
TEST(EngineStream, PacketsCutAcrossPassesKeepTheirOwnFigures) {
    const int frames = 256;  // a packet at 48 kHz
    const int packets = 12;
    auto v = codec_test::noiseIq(frames * packets, 300.0, 7);
    // Every value a multiple of 16 but each packet's first: packet k's
    // zero bits are those of its first value, 2^(k mod 5), and every third
    // packet's peak is its first frame's, so a pass that missed a packet's
    // first piece would code it otherwise.
    for (auto& x : v) x = static_cast<int16_t>((x / 16) * 16);
    for (int k = 0; k < packets; ++k) {
        v[static_cast<size_t>(2 * frames * k)] = static_cast<int16_t>(1 << (k % 5));
        if (k % 3 == 2) v[static_cast<size_t>(2 * frames * k + 1)] = 20000;
    }
    for (const double margin : {0.0, 20.0}) {
        // Reference: each packet pushed and coded on its own.
        Engine whole(false);
        whole.setMargin(margin);
        whole.beginTuner(true, 48'000, 0, 0);
        for (int k = 0; k < packets; ++k) {
            push16(whole, std::vector<int16_t>(v.begin() + 2 * frames * k, v.begin() + 2 * frames * (k + 1)));
            ASSERT_TRUE(whole.drain());
        }
        const auto expected = codec_test::decode16(popAll(whole));
        for (const int piece : {100, 300, 700, 2000}) {
            Engine e(false);
            e.setMargin(margin);
            e.beginTuner(true, 48'000, 0, 0);
            for (size_t at = 0; at < v.size(); at += 2 * static_cast<size_t>(piece)) {
                const size_t to = std::min(v.size(), at + 2 * static_cast<size_t>(piece));
                push16(e, std::vector<int16_t>(v.begin() + static_cast<std::ptrdiff_t>(at),
                                               v.begin() + static_cast<std::ptrdiff_t>(to)));
                ASSERT_TRUE(e.drain());
            }
            const auto got = codec_test::decode16(popAll(e));
            ASSERT_EQ(got.packets.size(), size_t{packets}) << piece;
            for (int k = 0; k < packets; ++k) {
                const auto& p = got.packets[static_cast<size_t>(k)];
                if (margin == 0.0) {
                    EXPECT_EQ(p.shift, k % 5) << "piece " << piece << " packet " << k;
                }
                EXPECT_EQ(p.shift, expected.packets[static_cast<size_t>(k)].shift)
                    << "margin " << margin << " piece " << piece << " packet " << k;
                EXPECT_EQ(p.coded, expected.packets[static_cast<size_t>(k)].coded)
                    << "margin " << margin << " piece " << piece << " packet " << k;
            }
        }
    }
}

TEST(EngineStream, LevelOfConstantInput) {
    const struct {
        int16_t i, q;
        double db;
    } cases[] = {{32767, 0, 0.0}, {32767, 32767, 3.01}, {3277, 0, -20.0}};
    for (const auto& c : cases) {
        Engine e(false);
        e.beginTuner(true, 48'000, 0, 0);
        std::vector<int16_t> v(2 * 48'000 * 8);
        for (size_t f = 0; f < v.size() / 2; ++f) {
            v[2 * f] = c.i;
            v[2 * f + 1] = c.q;
        }
        push16(e, v);
        ASSERT_TRUE(e.drain());
        const Stats s = statsOf(e);
        EXPECT_NEAR(s.levelDb, c.db, 0.01) << c.i << "," << c.q;
        EXPECT_EQ(s.clipped, 0);
    }
}

TEST(EngineStream, QueueLimitDropsWholePackets) {
    Engine e(false);
    e.beginTuner(true, 2'000'000, 0, 0);  // 16,384 frames per packet
    // Full-range values go raw: 65,536 payload bytes per packet; 130 packets pass 8 MiB.
    const auto v = codec_test::fullRange(2 * 16'384 * 130, 17);
    push16(e, v);
    ASSERT_TRUE(e.drain());
    Stats s = statsOf(e);
    EXPECT_GT(s.queuedBytes, 8'388'607);
    EXPECT_EQ(s.packets + s.dropped / 16'384, 130);
    EXPECT_GT(s.dropped, 0);
    EXPECT_EQ(std::fmod(s.dropped, 16'384), 0);
    // Once the consumer catches up, packets are queued again.
    popAll(e);
    push16(e, codec_test::fullRange(2 * 16'384, 18));
    ASSERT_TRUE(e.drain());
    const Stats after = statsOf(e);
    EXPECT_EQ(after.packets, s.packets + 1);
    EXPECT_EQ(after.dropped, s.dropped);
}


// ---- the 16-bit path's decimation ----

std::vector<int16_t> tone(int frames, double freqFraction, double amplitude, int multipleOf = 1) {
    std::vector<int16_t> v(2 * static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        const double ph = 2 * M_PI * freqFraction * n;
        v[2 * n] = static_cast<int16_t>(std::lround(amplitude * std::cos(ph) / multipleOf) * multipleOf);
        v[2 * n + 1] = static_cast<int16_t>(std::lround(amplitude * std::sin(ph) / multipleOf) * multipleOf);
    }
    return v;
}

// A carrier at +offset lands at 0 Hz, scaled by the cascade's gain sqrt(2)^power.
TEST(EngineDecimation, OffsetCarrierLandsAtZero) {
    const struct {
        int power;
        double offsetHz;
    } cases[] = {{2, 30'000}, {3, -45'000}, {1, 210'000}};
    for (const auto& c : cases) {
        Engine e(false);
        const double rate = 1'000'000;
        e.beginTuner(true, rate, c.offsetHz, c.power);
        const double amp = 6000;
        push16(e, tone(200'000, c.offsetHz / rate, amp));
        ASSERT_TRUE(e.drain());
        const auto d = codec_test::decode16(popAll(e));
        ASSERT_GT(d.values.size(), 4000u);
        const double want = amp * std::pow(std::sqrt(2.0), c.power);
        double phase0 = std::atan2(d.values[2001], d.values[2000]);
        for (size_t f = 1000; f < d.values.size() / 2; ++f) {
            const double i = d.values[2 * f], q = d.values[2 * f + 1];
            ASSERT_NEAR(std::hypot(i, q), want, want * 0.002) << "power " << c.power << " frame " << f;
            ASSERT_NEAR(std::remainder(std::atan2(q, i) - phase0, 2 * M_PI), 0.0, 0.002) << "frame " << f;
        }
    }
}

TEST(EngineDecimation, StopbandCarrierIsRemoved) {
    Engine e(false);
    e.beginTuner(true, 1'000'000, 0, 2);
    const double amp = 16000;
    push16(e, tone(100'000, 0.45, amp));
    ASSERT_TRUE(e.drain());
    Stats s;
    const auto d = codec_test::decode16(popAll(e, &s));
    double power = 0;
    for (size_t i = 2000; i < d.values.size(); ++i) power += double(d.values[i]) * d.values[i];
    power /= static_cast<double>(d.values.size() - 2000) / 2;
    EXPECT_LT(10 * std::log10(power / (4 * amp * amp)), -65.0);
    EXPECT_LT(s.levelDb, -50.0);
}

TEST(EngineDecimation, ZeroLowBitsSetThePreShift) {
    Engine e(false);
    e.beginTuner(true, 1'000'000, 0, 2);
    push16(e, tone(50'000, 0.01, 5000, 32));
    ASSERT_TRUE(e.drain());
    Stats s;
    const auto d = codec_test::decode16(popAll(e, &s));
    EXPECT_EQ(s.zeroBits, 5);
    EXPECT_EQ(s.preShift, 2);
    ASSERT_FALSE(d.values.empty());
    for (int32_t v : d.values) ASSERT_EQ(v % 4, 0) << v;
    EXPECT_EQ(d.packets[1].profile, 2);
    EXPECT_GE(d.packets[1].shift, 2);
    EXPECT_EQ(s.lossy, 0);
}

// ---- the wide path ----

TEST(EngineWide, IntegerFloatsRoundTripLosslessly) {
    Engine e(false);
    e.beginChannel(0, 31'250, 1.0);
    const double fullScale = std::ldexp(1.0, 30);
    std::vector<std::complex<float>> v(4096);
    std::mt19937 gen(4);
    std::uniform_int_distribution<int> ud(-(1 << 24), 1 << 24);
    for (auto& x : v) x = {static_cast<float>(ud(gen)), static_cast<float>(ud(gen))};
    // Both ends of the range, and one beyond it.
    v[10] = {static_cast<float>(fullScale), static_cast<float>(-fullScale)};
    v[11] = {static_cast<float>(-fullScale), static_cast<float>(fullScale)};
    v[12] = {static_cast<float>(2 * fullScale), 0.0f};
    e.pushIqFloat(v.data(), 4096, -1);
    ASSERT_TRUE(e.drain());
    Stats s;
    const auto decoded = codec_test::decodeWide(popAll(e, &s));
    ASSERT_EQ(decoded.size(), 2 * 4096u);
    const auto top = static_cast<int64_t>(fullScale) - 1;
    for (size_t f = 0; f < 4096; ++f) {
        for (int c = 0; c < 2; ++c) {
            const double x = c == 0 ? v[f].real() : v[f].imag();
            const int64_t want = std::clamp<int64_t>(static_cast<int64_t>(x), -static_cast<int64_t>(fullScale), top);
            ASSERT_EQ(decoded[2 * f + static_cast<size_t>(c)], want) << f << "," << c;
        }
    }
    EXPECT_EQ(s.clipped, 1) << "only the frame beyond full scale clips";
}

TEST(EngineWide, HintsSetThePreShift) {
    const struct {
        std::vector<int> hints;
        int zeroBits, preShift;
    } cases[] = {{{6, 4, 5}, 4, 1}, {{2}, 2, 0}, {{-1}, -1, 0}};
    for (const auto& c : cases) {
        Engine e(false);
        e.beginChannel(2, 100'000, 1.0);
        std::vector<std::complex<float>> v(1000, {100.0f, -100.0f});
        for (int h : c.hints) e.pushIqFloat(v.data(), 1000, h);
        ASSERT_TRUE(e.drain());
        const Stats s = statsOf(e);
        EXPECT_EQ(s.zeroBits, c.zeroBits);
        EXPECT_EQ(s.preShift, c.preShift);
    }
}

// A gap in the input moves the time line on by the decimated gap.
TEST(EngineWide, MissedInputJumpsPositions) {
    Engine e(false);
    const double rate = 32'768;  // ring of 16,384 frames; power 2 gives 8,192 Hz, 256-frame packets
    e.beginChannel(2, rate, 1.0);
    std::vector<std::complex<float>> v(16'000, {1000.0f, 0.0f});
    e.pushIqFloat(v.data(), 16'000, -1);
    ASSERT_TRUE(e.drain());  // 4,000 output frames: 15 packets, 160 frames left over
    e.pushIqFloat(v.data(), 16'000, -1);
    e.pushIqFloat(v.data(), 1'000, -1);  // does not fit: refused
    ASSERT_TRUE(e.drain());
    Stats s;
    std::vector<codec_test::WidePacket> headers;
    codec_test::decodeWide(popAll(e, &s), &headers);
    EXPECT_EQ(s.missed, 1000);
    ASSERT_GT(headers.size(), 16u);
    const int64_t start = headers[0].inner.position;
    EXPECT_EQ(headers[14].inner.position - start, std::llround(14 * 256 * 1e9 / 8192));
    // The partial packet is dropped; the next starts at 4,000 + 250.
    EXPECT_EQ(headers[15].inner.position - start, std::llround(4250 * 1e9 / 8192));
}

// Pops packets as they come until `count` arrived; false when one did not
// come within a minute.
bool popPackets(Engine& e, int count) {
    std::vector<uint8_t> buf(1 << 20);
    for (int popped = 0; popped < count;) {
        if (!e.waitPacket(60'000)) return false;
        if (e.popPacket(buf.data(), static_cast<int>(buf.size()), nullptr) > 0) ++popped;
    }
    return true;
}

TEST(EngineThreaded, WorkerCodesPushedInput) {
    Engine e(true);
    e.setMargin(20);
    e.beginTuner(true, 500'000, 0, 0);
    push16(e, codec_test::noiseIq(50'000, 100.0, 3));
    // 500 kHz gives 4,096-frame packets: 50,000 frames hold 12 of them.
    ASSERT_TRUE(popPackets(e, 12));
    EXPECT_EQ(statsOf(e).packets, 12);
}

// The worker sleeps while it has no input and nothing else wakes it but the
// push: every round's packet must come (the worker has usually gone back to
// sleep when the next push arrives).
TEST(EngineThreaded, EveryPushWakesTheSleepingWorker) {
    Engine e(true);
    e.beginTuner(true, 48'000, 0, 0);  // 256-frame packets
    const auto block = codec_test::noiseIq(256, 50.0, 4);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        push16(e, block);
        ASSERT_TRUE(popPackets(e, 1));
    }
}

// With a wake every three packets' worth, pushes of one packet each wake
// the worker at every third, or find it still awake; the packets no push
// follows come out once the worker has waited its flush time for the rest,
// with no call to the engine after the last push (a producer that pauses
// makes none). A flush time that runs out before any push has the next
// push wake the worker as it comes.
TEST(EngineThreaded, BatchedWakesCodeEveryPacketThoughThePushesPause) {
    struct Case {
        const char* name;
        int64_t flushNs;
        int pushesPerRound;  // of one packet each, then every packet is waited for
        int rounds;
    };
    const Case cases[] = {
        {"sixteen pushes, then a pause", 10'000'000, 16, 1},
        {"a pause after every packet", 10'000'000, 1, 16},
        {"a pause after two packets", 10'000'000, 2, 8},
        {"a flush time that runs out before the push", 1, 1, 16},
    };
    const auto block = codec_test::noiseIq(256, 50.0, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e(true);
        e.setWakeFrames(3 * 256, c.flushNs);
        e.beginTuner(true, 48'000, 0, 0);  // 256-frame packets
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(round);
            for (int k = 0; k < c.pushesPerRound; ++k) push16(e, block);
            ASSERT_TRUE(popPackets(e, c.pushesPerRound));
        }
        EXPECT_EQ(statsOf(e).packets, c.pushesPerRound * c.rounds);
    }
}

// The hook is how a session's send thread learns of a packet: it must ring
// for every packet (a lost ring leaves the page waiting), and with no engine
// lock held, since its owner pops there and restarts the stream under its
// own lock meanwhile (a ring under the process lock would deadlock with a
// begin made under the owner's lock the hook waits for).
TEST(EngineThreaded, HookRingsForEveryPacketWithNoEngineLockHeld) {
    Engine e(true);
    std::mutex ownerLock;  // the session's queue lock in the server
    std::condition_variable rung;
    int popped = 0;  // guarded by ownerLock
    e.setPacketsQueuedHook([&] {
        std::lock_guard<std::mutex> lock(ownerLock);
        std::vector<uint8_t> buf(1 << 16);
        while (e.popPacket(buf.data(), static_cast<int>(buf.size()), nullptr) > 0) ++popped;
        rung.notify_all();
    });
    struct Round {
        int frames;         // pushed in one go
        int packets;        // of 256 frames that the stream holds after it
        bool restartFirst;  // begin again under the owner's lock before the push
    };
    const Round rounds[] = {{256, 1, false}, {128, 1, false}, {128, 2, false}, {1024, 6, false},
                            {256, 1, true},  {300, 1, true},  {212, 2, false}, {2560, 12, false}};
    e.beginTuner(true, 48'000, 0, 0);  // 256-frame packets
    int expected = 0;
    int streamPackets = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.frames);
        if (r.restartFirst) {
            std::lock_guard<std::mutex> lock(ownerLock);
            e.beginTuner(true, 48'000, 0, 0);
            streamPackets = 0;
        }
        push16(e, codec_test::noiseIq(r.frames, 50.0, 4));
        expected += r.packets - streamPackets;
        streamPackets = r.packets;
        std::unique_lock<std::mutex> lock(ownerLock);
        ASSERT_TRUE(rung.wait_for(lock, std::chrono::minutes(1), [&] { return popped >= expected; }));
        EXPECT_EQ(popped, expected);
    }
}

// A large noise floor asks for more than 15 bits; the wide packet takes 15.
TEST(EngineWide, LargeShiftIsCappedAt15) {
    Engine e(false);
    e.setMargin(10);
    e.beginChannel(0, 31'250, 1.0);
    std::mt19937 gen(8);
    std::normal_distribution<float> nd(0.0f, static_cast<float>(std::ldexp(1.0, 27)));
    std::vector<std::complex<float>> v(40'000);
    for (auto& x : v) x = {nd(gen), nd(gen)};
    for (int at = 0; at < 40'000; at += 8'000) {
        e.pushIqFloat(v.data() + at, 8'000, -1);
        ASSERT_TRUE(e.drain());
    }
    Stats s;
    std::vector<codec_test::WidePacket> headers;
    const auto decoded = codec_test::decodeWide(popAll(e, &s), &headers);
    EXPECT_EQ(s.shift, 15);
    EXPECT_EQ(headers.back().shift, 15);
    EXPECT_GT(s.lossy, 0);
}

// ---- faults found ----

// A pass whose few input frames give no output at all used to divide the
// block's energy by zero and leave the level NaN for the rest of the stream.
TEST(EngineFaults, PassWithoutOutputKeepsTheLevel) {
    Engine e(false);
    e.beginTuner(true, 1'000'000, 0, 2);
    const int16_t one = 1000;
    e.pushIq16(&one, &one, 1);
    ASSERT_TRUE(e.drain());
    EXPECT_EQ(statsOf(e).levelDb, -200.0);
    push16(e, tone(20'000, 0.01, 3000));
    ASSERT_TRUE(e.drain());
    const double level = statsOf(e).levelDb;
    EXPECT_TRUE(std::isfinite(level));
    EXPECT_GT(level, -200.0);
}

// A consumer asking for the statistics with a null buffer must not have a
// packet copied into it, whatever capacity it names.
TEST(EngineFaults, NullBufferNeverReceivesAPacket) {
    Engine e(false);
    e.beginTuner(true, 48'000, 0, 0);
    push16(e, codec_test::noiseIq(256, 100, 2));
    ASSERT_TRUE(e.drain());
    Stats s;
    const int n = e.popPacket(nullptr, 1 << 20, &s);
    EXPECT_LT(n, 0);
    EXPECT_EQ(s.packets, 1);
    EXPECT_EQ(s.queuedBytes, -n);
}

// ---- threads: push, begin and pop at once ----

TEST(EngineConcurrency, PushBeginAndPopTogether) {
    Engine e(true);
    e.beginTuner(true, 1'000'000, 0, 0);
    std::atomic<bool> stop{false};
    const auto block = codec_test::noiseIq(4096, 300.0, 9);
    std::vector<int16_t> bi(4096), bq(4096);
    for (int f = 0; f < 4096; ++f) {
        bi[static_cast<size_t>(f)] = block[2 * static_cast<size_t>(f)];
        bq[static_cast<size_t>(f)] = block[2 * static_cast<size_t>(f) + 1];
    }
    std::thread producer([&] {
        while (!stop.load()) {
            e.pushIq16(bi.data(), bq.data(), 4096);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<int> popped{0};
    std::thread consumer([&] {
        std::vector<uint8_t> buf(1 << 20);
        Stats s;
        while (!stop.load()) {
            if (e.waitPacket(5)) {
                const int n = e.popPacket(buf.data(), static_cast<int>(buf.size()), &s);
                if (n > 0) {
                    EXPECT_EQ(std::memcmp(buf.data(), "PCM4", 4), 0);
                    popped.fetch_add(1);
                }
            }
        }
    });
    // The 3-ms pauses only pace the storm. Half way the controller lets the
    // stream run until the consumer has popped a packet of it, so that a
    // packet is seen during the storm however the threads were scheduled.
    bool poppedMidway = false;
    std::thread controller([&] {
        for (int k = 0; k < 60; ++k) {
            e.setMargin(k % 3 == 0 ? 0 : 10 + k % 17);
            e.setPassbandEdge(0.3);
            e.beginTuner(k % 5 != 4, k % 2 ? 1'000'000 : 250'000, 1000.0 * k, k % 4);
            if (k == 30) {
                const int before = popped.load();
                poppedMidway = vs_test::eventually([&] { return popped.load() > before; });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        stop.store(true);
    });
    controller.join();
    producer.join();
    consumer.join();
    // After the storm, a fresh stream counts exactly what it was given.
    e.setMargin(0);
    e.beginTuner(true, 48'000, 0, 0);
    push16(e, codec_test::noiseIq(256 * 10, 50.0, 10));
    ASSERT_TRUE(popPackets(e, 10));
    const Stats s = statsOf(e);
    EXPECT_EQ(s.packets, 10);
    EXPECT_EQ(s.rawBytes, 4 * 256 * 10);
    EXPECT_EQ(s.missed, 0);
    EXPECT_EQ(s.dropped, 0);
    EXPECT_TRUE(poppedMidway) << "no packet popped within 20 s of a running stream's start";
}

// ---- shared input: a stream read from a store its tuner's streams share ----

// Appends interleaved frames to a store in blocks of `block` frames, telling
// the engine after each how far the store holds them.
void appendShared(iqpush::FrameStore& store, Engine* e, const std::vector<int16_t>& iq, size_t fromFrame,
                  size_t frames, size_t block) {
    for (size_t at = fromFrame; at < fromFrame + frames; at += block) {
        const size_t n = std::min(block, fromFrame + frames - at);
        std::vector<int16_t> i(n), q(n);
        for (size_t k = 0; k < n; ++k) {
            i[k] = iq[2 * (at + k)];
            q[k] = iq[2 * (at + k) + 1];
        }
        store.append(i.data(), q.data(), n);
        if (e != nullptr) e->shareUpTo(store.end());
    }
}

// A stream begun on a store codes the store's frames from the one it began
// at, exactly, whatever came before it and however the store wraps while
// the worker keeps up; pushes meanwhile are not its input.
TEST(EngineShared, CodesTheStoresFramesFromWhereItBegan) {
    struct Case {
        const char* name;
        size_t before;   // frames the store had before the stream's first block
        size_t block;
        size_t frames;   // of the stream
        size_t drainEvery;  // blocks
    };
    const Case cases[] = {
        {"from the store's first frame", 0, 4096, 100'000, 1},
        {"a stream that starts later, at odd block sizes", 70'001, 3001, 200'000, 1},
        {"a worker that lets a few blocks wait across the store's end", 50'000, 5000, 300'000, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = codec_test::noiseIq(static_cast<int>(c.before + c.frames), 200.0, 31);
        auto store = std::make_shared<iqpush::FrameStore>();
        appendShared(*store, nullptr, input, 0, c.before, c.block);
        Engine e(false);
        const std::vector<int16_t> junk(2000, 77);
        e.beginShared(48'000, store, store->end());
        for (size_t at = c.before, b = 0; at < c.before + c.frames; at += c.block, ++b) {
            appendShared(*store, &e, input, at, std::min(c.block, c.before + c.frames - at), c.block);
            e.pushIq16(junk.data(), junk.data() + 1000, 1000);
            if (b % c.drainEvery == 0) e.drain();
        }
        e.drain();
        Stats s;
        const auto decoded = codec_test::decode16(popAll(e, &s));
        EXPECT_EQ(s.missed, 0);
        const size_t whole = c.frames / 256 * 256 * 2;
        ASSERT_EQ(decoded.values.size(), whole);
        for (size_t v = 0; v < whole; ++v) ASSERT_EQ(decoded.values[v], input[2 * c.before + v]) << "value " << v;
    }
}

// A worker that falls behind further than the store can hold loses the
// oldest frames: they count as missed, as input a full ring refused does,
// and the time line jumps over them to the frames it codes next, which are
// the store's, whole.
TEST(EngineShared, AWorkerBeyondTheStoreCountsMissedAndJumps) {
    constexpr double kRate = 2'000'000;  // 16,384 frames a packet
    constexpr size_t kFrames = iqpush::FrameStore::kMaxFrames + 300'000;
    // Weak enough that the packets of the whole store stay within the queue's bound.
    const auto input = codec_test::noiseIq(static_cast<int>(kFrames), 4.0, 32);
    auto store = std::make_shared<iqpush::FrameStore>();
    Engine e(false);
    e.beginShared(kRate, store, 0);
    appendShared(*store, &e, input, 0, kFrames, 16'384);
    ASSERT_EQ(store->capacity(), iqpush::FrameStore::kMaxFrames);
    e.drain();
    Stats s;
    const auto decoded = codec_test::decode16(popAll(e, &s));
    const size_t lost = kFrames - iqpush::FrameStore::kMaxFrames;
    EXPECT_EQ(s.missed, static_cast<double>(lost));
    EXPECT_EQ(s.dropped, 0);
    ASSERT_FALSE(decoded.packets.empty());
    // The first packet coded stands where the lost frames end.
    const int64_t first = decoded.packets[0].position;
    EXPECT_NEAR(static_cast<double>(first) - s.startMs * 1e6, static_cast<double>(lost) * 1e9 / kRate, 1e3);
    if (decoded.packets.size() > 1) {
        EXPECT_EQ(decoded.packets[1].position - first, std::llround(16'384 * 1e9 / kRate));
    }
    const size_t coded = (kFrames - lost) / 16'384 * 16'384;
    ASSERT_EQ(decoded.values.size(), 2 * coded);
    for (size_t v = 0; v < 2 * coded; ++v) ASSERT_EQ(decoded.values[v], input[2 * lost + v]) << "value " << v;
}

// Two listeners' workers read one store while the writer appends to it and
// a third stream on it ends midway: each codes every frame from its start,
// on its own thread, with the writer never waiting for them.
TEST(EngineShared, WorkersOfOneStoreEachCodeEveryFrame) {
    constexpr size_t kFrames = 600'000, kBlock = 5000;
    const auto input = codec_test::noiseIq(static_cast<int>(kFrames), 150.0, 33);
    auto store = std::make_shared<iqpush::FrameStore>();
    Engine a(true), b(true), c(true);
    std::vector<std::vector<uint8_t>> packets[2];
    std::atomic<bool> writing{true};
    auto collect = [&](Engine& e, std::vector<std::vector<uint8_t>>& out) {
        std::vector<uint8_t> buf(1 << 20);
        for (;;) {
            const bool more = writing.load();
            while (e.waitPacket(more ? 100 : 0)) {
                const int n = e.popPacket(buf.data(), static_cast<int>(buf.size()), nullptr);
                if (n > 0) out.emplace_back(buf.begin(), buf.begin() + n);
            }
            if (!more) return;
        }
    };
    a.beginShared(1'000'000, store, 0);
    b.beginShared(1'000'000, store, 0);
    c.beginShared(1'000'000, store, 0);
    std::thread popA([&] { collect(a, packets[0]); });
    std::thread popB([&] { collect(b, packets[1]); });
    for (size_t at = 0; at < kFrames; at += kBlock) {
        appendShared(*store, nullptr, input, at, kBlock, kBlock);
        for (Engine* e : {&a, &b, &c}) e->shareUpTo(store->end());
        if (at == kFrames / 2) c.beginTuner(false, 0, 0, 0);
    }
    // Every frame is coded once its packets came out: wait for the counts.
    auto codedAll = [&](Engine& e) { return statsOf(e).packets >= static_cast<double>(kFrames / 8192); };
    ASSERT_TRUE(vs_test::eventually([&] { return codedAll(a) && codedAll(b); }));
    writing.store(false);
    popA.join();
    popB.join();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "a" : "b");
        const auto decoded = codec_test::decode16(packets[k]);
        const size_t whole = kFrames / 8192 * 8192 * 2;
        ASSERT_EQ(decoded.values.size(), whole);
        for (size_t v = 0; v < whole; ++v) ASSERT_EQ(decoded.values[v], input[v]) << "value " << v;
    }
    EXPECT_EQ(statsOf(a).missed, 0);
    EXPECT_EQ(statsOf(b).missed, 0);
}

// A listener's stream on its tuner's store and a stream on the engine's own
// ring, given the same frames in the same passes, write the same packets
// byte for byte (their time stamps aside, which count from their own
// begins): lossless with and without zero low bits, and at the margins
// pages ask for, where the shift chosen before a packet is scanned is
// sometimes not its shift (quiet packets whose peak bounds it, an all-zero
// packet, values with more zero bits than the floor's shift) and the packet
// is read again; also when the writer doubles the store and writes a lap of
// its old size while a packet is read, so that the read is made again in
// the grown store.
TEST(EngineShared, PacketsAreThoseOfAStreamOnItsOwnRing) {
    constexpr double kRate = 2'000'000;  // 16,384 frames a packet, one a pass
    constexpr size_t kPacket = 16'384;
    constexpr size_t kPackets = 48;
    auto signal = [&](bool odd) {
        auto iq = codec_test::noiseIq(static_cast<int>(kPackets * kPacket), 300.0, 41);
        auto packetValues = [&](size_t p) {
            return std::make_pair(iq.begin() + static_cast<std::ptrdiff_t>(2 * p * kPacket),
                                  iq.begin() + static_cast<std::ptrdiff_t>(2 * (p + 1) * kPacket));
        };
        if (!odd) return iq;
        for (size_t p : {30u, 31u, 36u}) {
            auto [b, e] = packetValues(p);
            std::for_each(b, e, [](int16_t& x) { x = static_cast<int16_t>(x / 64); });  // peak-bound
        }
        auto [zb, ze] = packetValues(33);
        std::fill(zb, ze, int16_t{0});
        auto [hb, he] = packetValues(40);
        std::for_each(hb, he, [](int16_t& x) { x = static_cast<int16_t>(x / 1024 * 1024); });  // ten zero bits
        return iq;
    };
    struct Case {
        const char* name;
        double margin;
        int zeroBits;  // of every value
        bool odd;      // the packets that bound the shift
        bool grows;    // the store grows under the fifth read
    };
    const Case cases[] = {
        {"lossless", 0, 0, false, false},
        {"lossless, values with four zero bits", 0, 4, false, false},
        {"margin 10", 10, 0, false, false},
        {"margin 13, with packets whose figures bound the shift", 13, 0, true, false},
        {"margin 20, with packets whose figures bound the shift", 20, 0, true, false},
        {"lossless, the store grown under a read", 0, 0, false, true},
        {"margin 13, the store grown under a read", 13, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = signal(c.odd);
        for (auto& x : input) x = static_cast<int16_t>(x * (1 << c.zeroBits));
        Engine ring(false);
        ring.setMargin(c.margin);
        ring.beginTuner(true, kRate, 0, 0);
        auto store = std::make_shared<iqpush::FrameStore>();
        Engine shared(false);
        shared.setMargin(c.margin);
        shared.beginShared(kRate, store, 0);
        size_t appended = 0;
        int reads = 0;
        if (c.grows) {
            store->setAfterRead([&] {
                if (++reads != 5) return;
                // Between the read and its check: the frames read lie where
                // a reader at the old size looks, overwritten.
                const uint64_t lap = store->capacity();
                store->reserve(2 * lap);
                appendShared(*store, nullptr, input, appended, lap, 8192);
                appended += lap;
            });
        }
        for (size_t at = 0; at < kPackets * kPacket; at += 4 * kPacket) {
            const std::vector<int16_t> piece(input.begin() + static_cast<std::ptrdiff_t>(2 * at),
                                             input.begin() + static_cast<std::ptrdiff_t>(2 * (at + 4 * kPacket)));
            push16(ring, piece);
            ring.drain();
            if (appended < at + 4 * kPacket) {
                appendShared(*store, &shared, input, appended, at + 4 * kPacket - appended, 8192);
                appended = at + 4 * kPacket;
            }
            shared.shareUpTo(store->end());
            shared.drain();
        }
        store->setAfterRead(nullptr);
        if (c.grows) {
            EXPECT_GE(reads, 5);
        }
        Stats ringStats, sharedStats;
        const auto fromRing = popAll(ring, &ringStats);
        const auto fromStore = popAll(shared, &sharedStats);
        ASSERT_EQ(fromRing.size(), kPackets);
        ASSERT_EQ(fromStore.size(), kPackets);
        EXPECT_EQ(sharedStats.missed, 0);
        EXPECT_EQ(sharedStats.shifted, ringStats.shifted);
        EXPECT_EQ(sharedStats.lossy, ringStats.lossy);
        codec_test::PacketDecoder ringDecoder, storeDecoder;
        std::set<int> shifts;
        for (size_t k = 0; k < kPackets; ++k) {
            SCOPED_TRACE(k);
            codec_test::Packet a, b;
            std::string err;
            ASSERT_TRUE(ringDecoder.decode(fromRing[k], a, err)) << err;
            ASSERT_TRUE(storeDecoder.decode(fromStore[k], b, err)) << err;
            EXPECT_EQ(a.key, b.key);
            EXPECT_EQ(a.raw, b.raw);
            EXPECT_EQ(a.allZero, b.allZero);
            EXPECT_EQ(a.profile, b.profile);
            EXPECT_EQ(a.shift, b.shift);
            EXPECT_EQ(a.level1, b.level1);
            EXPECT_EQ(a.count, b.count);
            ASSERT_EQ(a.headerBytes, b.headerBytes);
            ASSERT_TRUE(std::equal(fromRing[k].begin() + static_cast<std::ptrdiff_t>(a.headerBytes), fromRing[k].end(),
                                   fromStore[k].begin() + static_cast<std::ptrdiff_t>(b.headerBytes),
                                   fromStore[k].end()))
                << "the payloads differ";
            shifts.insert(b.shift);
        }
        if (c.odd) {
            EXPECT_GE(shifts.size(), 3u) << "the odd packets took shifts of their own";
        }
    }
}

// A listener's codec whose frames the writer overwrites between its read of
// a packet and its check (the store's hook laps it there) sends none of the
// torn values: the frames overwritten count as missed, the next packet
// starts where they end, and every packet decodes to the input at its own
// time with the decoder's predictor in step, as if the torn read had never
// been coded, lossless and at a margin.
TEST(EngineShared, AReaderLappedWhileItReadsSendsNoTornValues) {
    constexpr double kRate = 2'000'000;
    constexpr size_t kPacket = 16'384;
    constexpr size_t kTorn = 1000;
    for (const double margin : {0.0, 13.0}) {
        SCOPED_TRACE(margin);
        auto store = std::make_shared<iqpush::FrameStore>();
        Engine e(false);
        e.setMargin(margin);
        e.beginShared(kRate, store, 0);
        const size_t size = store->capacity();
        const size_t lap = size - kPacket + kTorn;  // from the end of the packet being read
        const size_t total = 40 * kPacket + lap;
        const auto input = codec_test::noiseIq(static_cast<int>(total), 300.0, 42);
        size_t next = 0;
        int reads = 0;
        store->setAfterRead([&] {
            if (++reads != 20) return;
            // The reader reads the last packet appended: the writer runs on
            // over the store until it has overwritten its first kTorn frames.
            appendShared(*store, nullptr, input, next, lap, 8192);
            next += lap;
        });
        while (next + kPacket <= total) {
            appendShared(*store, &e, input, next, kPacket, 8192);
            next += kPacket;
            e.drain();
            e.shareUpTo(store->end());
            e.drain();
        }
        store->setAfterRead(nullptr);
        Stats s;
        const auto packets = popAll(e, &s);
        EXPECT_EQ(s.missed, static_cast<double>(kTorn));
        EXPECT_EQ(s.dropped, 0);
        codec_test::PacketDecoder decoder;
        ASSERT_FALSE(packets.empty());
        int64_t firstPosition = 0;
        size_t jumps = 0;
        int64_t expectedFrame = 0;
        for (size_t k = 0; k < packets.size(); ++k) {
            SCOPED_TRACE(k);
            codec_test::Packet p;
            std::string err;
            ASSERT_TRUE(decoder.decode(packets[k], p, err)) << err;
            if (k == 0) firstPosition = p.position;
            const int64_t frame = std::llround(static_cast<double>(p.position - firstPosition) * kRate / 1e9);
            if (frame != expectedFrame) {
                EXPECT_EQ(frame, expectedFrame + static_cast<int64_t>(kTorn)) << "the gap is the torn frames";
                ++jumps;
            }
            expectedFrame = frame + p.count / 2;
            const int32_t half = p.shift > 0 ? 1 << (p.shift - 1) : 0;
            for (int v = 0; v < p.count; ++v) {
                const int32_t x = input[2 * static_cast<size_t>(frame) + static_cast<size_t>(v)];
                const int32_t coded = std::clamp((x + half) >> p.shift, -(32768 >> p.shift), 32767 >> p.shift);
                ASSERT_EQ(p.values[static_cast<size_t>(v)], coded * (1 << p.shift)) << "value " << v;
            }
        }
        EXPECT_EQ(jumps, 1u);
        EXPECT_GE(reads, 20);
    }
}

// Whether this process's thread of that name is asleep (blocked, not
// running or waiting to run), from its state in /proc.
bool threadSleeps(const std::string& name) {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return false;
    bool sleeps = false;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream commFile(task + "/comm");
        std::string comm;
        std::getline(commFile, comm);
        if (comm != name) continue;
        std::ifstream statFile(task + "/stat");
        std::string stat;
        std::getline(statFile, stat);
        const size_t close = stat.rfind(')');  // the state follows the name
        sleeps = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
    }
    closedir(dir);
    return sleeps;
}

// A worker on a store with only the front of a packet waiting, which it
// leaves there for the rest, goes to sleep instead of looking again and
// again (whatever its batch), and the push that completes the packet wakes
// it to code it.
TEST(EngineShared, AWorkerSleepsWhileOnlyAPacketsFrontWaits) {
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "a batch of three packets, flushed after 1 ms" : "a wake for every push");
        const auto input = codec_test::noiseIq(3 * 256, 80.0, 43);
        auto store = std::make_shared<iqpush::FrameStore>();
        Engine e(true);
        if (batched) e.setWakeFrames(3 * 256, 1'000'000);
        e.beginShared(48'000, store, 0);  // 256-frame packets
        appendShared(*store, &e, input, 0, 256 + 100, 356);
        ASSERT_TRUE(popPackets(e, 1));
        ASSERT_TRUE(vs_test::eventually([] { return threadSleeps("iqpush"); }))
            << "the worker keeps looking at the front of a packet";
        appendShared(*store, &e, input, 356, 156, 156);
        ASSERT_TRUE(popPackets(e, 1));
        EXPECT_EQ(statsOf(e).packets, 2);
    }
}

// The engine holds its store while its stream runs, and lets go of it when
// the stream ends or the next one reads input of its own.
TEST(EngineShared, TheStoreIsHeldOnlyWhileAStreamReadsIt) {
    for (const bool endsWithOff : {true, false}) {
        SCOPED_TRACE(endsWithOff ? "ended" : "followed by a stream on its own ring");
        Engine e(false);
        auto store = std::make_shared<iqpush::FrameStore>();
        const std::weak_ptr<iqpush::FrameStore> watch = store;
        e.beginShared(48'000, std::move(store), 0);
        EXPECT_FALSE(watch.expired());
        if (endsWithOff) {
            e.beginTuner(false, 0, 0, 0);
        } else {
            e.beginTuner(true, 48'000, 0, 0);
        }
        EXPECT_TRUE(watch.expired());
    }
}

}  // namespace
