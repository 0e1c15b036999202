// The Airspy's sample formats and its receive ring's rule: whole groups of a
// completion, and a completion that does not fit is dropped as a whole.
#include "core/device/airspy/SampleRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/device/airspy/SampleUnpack.h"
#include "sim/AirspyBoard.h"

namespace zovizid::device::airspy {
namespace {

using Clock = SampleRing::Clock;

// The runs in these tests differ in packing alone, which sets the group the ring keeps whole: 8
// bytes for a plain run, 12 for a packed one.
RateRecord runOf(bool packing) { return RateRecord{10'000'000, 2e6, packing, true}; }

TEST(SampleRing, TakesWholeGroupsAndDropsWhatDoesNotFitAsAWhole) {
    struct Case {
        const char* name;
        bool packing;
        size_t capacity;
        std::vector<size_t> pushes;
        size_t fill;
    };
    // A completion is cut to whole groups: 262'143 plain bytes keep 32'767 groups of 8, which is
    // 262'136, and 23 packed bytes keep one group of 12. It must also fit beside what is held:
    // with 256 of 400 bytes taken the second 256 are refused whole, not cut to 144, while a
    // capacity of 512 holds both.
    const Case cases[] = {
        {"plain completion one byte short", false, 1 << 20, {262'143}, 262'136},
        {"packed completion", true, 1 << 20, {147'456}, 147'456},
        {"packed tail dropped", true, 1 << 20, {23}, 12},
        {"the second does not fit", false, 400, {256, 256}, 256},
        {"the second fits exactly", false, 512, {256, 256}, 512},
    };
    for (const Case& c : cases) {
        SampleRing ring(c.capacity);
        ring.restart(runOf(c.packing));
        size_t biggest = 0;
        for (size_t n : c.pushes) biggest = std::max(biggest, n);
        std::vector<uint8_t> bytes(biggest, 0x55);
        for (size_t n : c.pushes) ring.push(bytes.data(), n);
        EXPECT_EQ(ring.fill(), c.fill) << c.name;
    }
}

TEST(SampleRing, TakesAChunkOrTheWholeGroupsThereAre) {
    SampleRing ring(4096);
    ring.restart(runOf(false));
    // Read after the restart, because a take that names an older generation is answered with
    // Restarted, as the last line of the test checks.
    const uint32_t g = ring.generation();
    std::vector<uint8_t> bytes(64);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k);
    ring.push(bytes.data(), 20);
    EXPECT_EQ(ring.fill(), 16u) << "the completion's part group is dropped";
    std::vector<uint8_t> out(64, 0);
    size_t taken = 0;
    // This time has already come when take is called, so the call hands over the whole groups
    // there are, 12 bytes here, instead of waiting for the 32 asked for.
    const auto past = Clock::now();
    // Taken in groups of 12 (as a packed run takes them): 4 bytes stay.
    EXPECT_EQ(ring.take(out.data(), 32, 12, g, past, &taken, [] { return false; }), SampleRing::Take::Bytes);
    EXPECT_EQ(taken, 12u);
    EXPECT_EQ(ring.fill(), 4u) << "the part group stays";
    EXPECT_EQ(out[11], 11);
    // Joins the 4 bytes left over, 12 to 15, to make 44. The take of 32 returns those four first
    // and then the new bytes from 0 on, which is why out[4] is 0.
    ring.push(bytes.data(), 40);
    EXPECT_EQ(ring.take(out.data(), 32, 8, g, past, &taken, [] { return false; }), SampleRing::Take::Bytes);
    EXPECT_EQ(taken, 32u);
    EXPECT_EQ(out[0], 12) << "what stayed comes first";
    EXPECT_EQ(out[4], 0);
    ring.restart(runOf(false));
    EXPECT_EQ(ring.fill(), 0u);
    EXPECT_EQ(ring.take(out.data(), 32, 8, g, past, &taken, [] { return false; }), SampleRing::Take::Restarted);
}

TEST(SampleUnpack, PlainAndPackedCarryTheSameSamples) {
    vs_sim::AirspySignal signal;
    signal.tones = {{123'000.0, 0.9}};
    signal.noiseRms = 0.05;
    std::vector<uint16_t> samples(64);
    vs_sim::AirspyBoard::generate(signal, 20e6, 0, samples.size(), samples.data());
    // The lowest, highest and middle 12-bit codes are set by hand, since the generated signal need
    // not reach them.
    samples[0] = 0;
    samples[1] = 4095;
    samples[2] = 2048;
    // The wire forms, written as the board writes them.
    std::vector<uint8_t> plain, packed;
    for (uint16_t s : samples) plain.push_back(static_cast<uint8_t>(s)), plain.push_back(static_cast<uint8_t>(s >> 8));
    for (size_t g = 0; g < samples.size() / 8; ++g) {
        const uint16_t* s = &samples[8 * g];
        // Eight 12-bit samples fill three 32-bit words from the top bit down, with s[2] and s[5]
        // split across two words. Samples 0, 4095 and 2048 make the first word 0x000FFF80, sent
        // low byte first as 80 FF 0F 00.
        const uint32_t w[3] = {static_cast<uint32_t>(s[0]) << 20 | static_cast<uint32_t>(s[1]) << 8 | s[2] >> 4,
                               static_cast<uint32_t>(s[2] & 0xF) << 28 | static_cast<uint32_t>(s[3]) << 16 |
                                   static_cast<uint32_t>(s[4]) << 4 | s[5] >> 8,
                               static_cast<uint32_t>(s[5] & 0xFF) << 24 | static_cast<uint32_t>(s[6]) << 12 | s[7]};
        for (uint32_t word : w) {
            for (int b = 0; b < 4; ++b) packed.push_back(static_cast<uint8_t>(word >> (8 * b)));
        }
    }
    std::vector<int16_t> a(samples.size()), b(samples.size());
    EXPECT_EQ(unpackPlain(plain.data(), plain.size(), a.data()), samples.size());
    EXPECT_EQ(unpackPacked(packed.data(), packed.size(), b.data()), samples.size());
    EXPECT_EQ(a, b);
    // A code maps to (code - 2048) * 16, so 4095 gives 2047 * 16 = 32752 and full scale stays just
    // short of 32767.
    EXPECT_EQ(a[0], -32768);
    EXPECT_EQ(a[1], 32752);
    EXPECT_EQ(a[2], 0);
    for (size_t k = 0; k < samples.size(); ++k) EXPECT_EQ(a[k], (samples[k] - 2048) * 16) << k;
}

TEST(SampleUnpack, DoublingSaturates) {
    // Three I/Q pairs, so the count passed is 3 and not 6. Doubling 20000 gives 40000, which is
    // held at 32767.
    const int16_t iq[] = {100, -100, 20000, -20000, 32767, -32768};
    int16_t i[3], q[3];
    splitDoubled(iq, 3, i, q);
    EXPECT_EQ(i[0], 200);
    EXPECT_EQ(q[0], -200);
    EXPECT_EQ(i[1], 32767);
    EXPECT_EQ(q[1], -32768);
    EXPECT_EQ(i[2], 32767);
    EXPECT_EQ(q[2], -32768);
}

// Long runs go eight pairs at a time, with the rest one by one: every value
// class (small, overflowing either way, the extremes) at every position.
TEST(SampleUnpack, DoublingLongRunsMatchesPairByPair) {
    // The values sit on both sides of the clipping limits: 16383 doubles to 32766 and fits, 16384
    // is clipped by one, -16384 gives exactly -32768, and -16385 is clipped.
    const int16_t values[] = {0, 1, -1, 16383, 16384, -16384, -16385, 32767, -32768, 1234, -4321};
    // 8, 16 and 64 leave no rest after the groups of eight, 9 leaves one pair and 23 leaves seven.
    for (size_t count : {8u, 9u, 16u, 23u, 64u}) {
        std::vector<int16_t> iq(2 * count), i(count), q(count);
        // A step of 7 through 11 values visits them all before repeating, and adding count shifts
        // the start from one length to the next.
        for (size_t k = 0; k < iq.size(); ++k) iq[k] = values[(k * 7 + count) % std::size(values)];
        splitDoubled(iq.data(), count, i.data(), q.data());
        for (size_t k = 0; k < count; ++k) {
            // The doubling is done in int, so it cannot overflow before the clamp.
            EXPECT_EQ(i[k], std::clamp(2 * iq[2 * k], -32768, 32767)) << count << " " << k;
            EXPECT_EQ(q[k], std::clamp(2 * iq[2 * k + 1], -32768, 32767)) << count << " " << k;
        }
    }
}

}  // namespace
}  // namespace zovizid::device::airspy
