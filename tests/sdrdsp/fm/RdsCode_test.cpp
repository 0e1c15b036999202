/*
 * Checks the RDS block code: checkwords, syndromes, offset words and the tables that map a
 * syndrome to the burst that caused it. Checkwords and syndromes are compared with a bitwise
 * polynomial division in Python, which shares only the generator with the C++ code. The burst
 * tables are then checked by brute force using rdsSyndrome(), so their test relies on the syndrome
 * test having passed.
 */
#include "sdrdsp/fm/RdsCode.h"

#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace sdrdsp_fm {
namespace {

// GF(2) polynomial remainder, written in Python from the generator alone.
const char* const kPythonDivision =
    "def rem(word, nbits):\n"
    "    g = (1 << 10) | (1 << 8) | (1 << 7) | (1 << 5) | (1 << 4) | (1 << 3) | 1\n"
    "    for k in range(nbits - 1, 9, -1):\n"
    "        if word >> k & 1:\n"
    "            word ^= g << (k - 10)\n"
    "    return word\n";

// The checkword is the remainder of the information word shifted up by ten bits. For information
// word 1 the division does a single step, 0x400 ^ 0x5B9, and leaves 0x1B9. All 65536 inputs are
// covered, so no sampling is involved.
TEST(RdsCode, CheckwordsOfEveryInformationWordMatchPolynomialDivision) {
    const std::string script = std::string("import sys, struct\n") + kPythonDivision +
        "open(sys.argv[2], 'wb').write(b''.join(struct.pack('<H', rem(i << 10, 26)) for i in range(65536)))\n";
    const vs_test::PythonRun run = vs_test::runReferencePython(script);
    ASSERT_TRUE(run.ok) << run.error;
    const std::vector<std::uint16_t> ref = vs_test::fromBytes<std::uint16_t>(run.output);
    ASSERT_EQ(ref.size(), 65536u);
    for (unsigned info = 0; info < 65536; ++info) {
        ASSERT_EQ(rdsCheckword(static_cast<std::uint16_t>(info)), ref[info]) << info;
    }
}

TEST(RdsCode, SyndromesOfRandomWordsMatchPolynomialDivision) {
    std::mt19937 rng(11);
    std::vector<std::uint32_t> words(20000);
    for (std::uint32_t& w : words) {
        w = rng();  // bits above 25 must be ignored
    }
    // The words go to Python as little-endian 32-bit values through argv[1]. The mask to 26 bits
    // is applied only there; rdsSyndrome() gets the full word and has to drop the upper six bits
    // itself.
    const std::string script = std::string("import sys, struct\n") + kPythonDivision +
        "data = open(sys.argv[1], 'rb').read()\n"
        "words = struct.unpack('<%dI' % (len(data) // 4), data)\n"
        "open(sys.argv[2], 'wb').write(b''.join(struct.pack('<H', rem(w & 0x3FFFFFF, 26)) for w in words))\n";
    const vs_test::PythonRun run = vs_test::runReferencePython(script, vs_test::toBytes(words));
    ASSERT_TRUE(run.ok) << run.error;
    const std::vector<std::uint16_t> ref = vs_test::fromBytes<std::uint16_t>(run.output);
    ASSERT_EQ(ref.size(), words.size());
    for (std::size_t k = 0; k < words.size(); ++k) {
        ASSERT_EQ(rdsSyndrome(words[k]), ref[k]) << std::hex << words[k];
    }
}

TEST(RdsCode, CodewordsLeaveTheirOffsetWord) {
    std::mt19937 rng(5);
    for (int round = 0; round < 1000; ++round) {
        const auto info = static_cast<std::uint16_t>(rng());
        for (int kind = 0; kind < kRdsOffsetKinds; ++kind) {
            const std::uint32_t w = rdsCodeword(info, kind);
            ASSERT_EQ(w >> 10, info);
            // The syndrome is linear: information and checkword cancel, and what remains is the
            // offset word added to the check bits. This is how a receiver can tell which block it
            // is looking at.
            ASSERT_EQ(rdsSyndrome(w), kRdsOffsetWords[kind]);
        }
    }
    EXPECT_EQ(rdsSyndrome(rdsCodeword(0, kOffsetA)), 0x0FC);
}

// The span of a non-zero pattern: distance from its lowest to its highest set
// bit, plus one.
int burstSpan(std::uint32_t p) { return 32 - std::countl_zero(p) - std::countr_zero(p); }

// Every entry against all bursts up to the table's length: the entry is 0
// exactly when no burst produces the syndrome, and otherwise a burst of the
// shortest length that does.
TEST(RdsCode, BurstTablesHoldTheShortestBurstOfEverySyndrome) {
    for (int length = 1; length <= kRdsMaxBurst; ++length) {
        // Every 26-bit pattern whose set bits span at most `length` bits.
        std::vector<int> shortest(1024, 0);
        for (int low = 0; low < kRdsBlockBits; ++low) {
            for (std::uint32_t bits = 1; bits < (1u << length); ++bits) {
                // Only odd patterns are taken, so `low` is the lowest set bit and each burst is
                // visited once. Bursts that would run past bit 25 are dropped: with length 3 and
                // low 24, 0b11 fits but 0b101 does not.
                if ((bits & 1) == 0 || low + burstSpan(bits) > kRdsBlockBits) {
                    continue;
                }
                const std::uint32_t p = bits << low;
                const std::uint16_t s = rdsSyndrome(p);
                // Bursts are visited by position first, not by span, so a longer one can reach a
                // syndrome before a shorter one does. Zero marks a syndrome not reached yet.
                if (shortest[s] == 0 || burstSpan(p) < shortest[s]) {
                    shortest[s] = burstSpan(p);
                }
            }
        }
        const std::uint32_t* table = rdsBurstTable(length);
        for (unsigned s = 0; s < 1024; ++s) {
            // Syndrome 0 means nothing to repair, so its entry is 0 like that of a syndrome no
            // burst reaches.
            if (s == 0 || shortest[s] == 0) {
                ASSERT_EQ(table[s], 0u) << "length " << length << " syndrome " << s;
                continue;
            }
            ASSERT_NE(table[s], 0u) << "length " << length << " syndrome " << s;
            ASSERT_LT(table[s], 1u << 26);
            ASSERT_EQ(rdsSyndrome(table[s]), s);
            // Only the span is compared, not the pattern, so the table may hold any of several
            // equally short bursts.
            ASSERT_EQ(burstSpan(table[s]), shortest[s]) << "length " << length << " syndrome " << s;
        }
    }
}

TEST(RdsCode, BurstLengthIsClampedAndTablesAreShared) {
    // Comparing pointers shows that an out-of-range length gets the very same table, not an equal
    // copy.
    EXPECT_EQ(rdsBurstTable(0), rdsBurstTable(1));
    EXPECT_EQ(rdsBurstTable(-3), rdsBurstTable(1));
    EXPECT_EQ(rdsBurstTable(9), rdsBurstTable(5));
    // First use from several threads at once sees one set of tables.
    std::vector<const std::uint32_t*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes its own element of a vector that is never resized, so the writes need
        // no lock. `i` is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&seen, i] { seen[i] = rdsBurstTable(static_cast<int>(i % 5) + 1); });
    }
    // All threads must have finished before `seen` is read below.
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], rdsBurstTable(static_cast<int>(i % 5) + 1));
    }
}

TEST(RdsCode, OffsetKindsAndBlockPositions) {
    // C and C' share position 2, and the last three kinds share position 3. The way back is
    // therefore not a full inverse: position 2 gives C and position 3 gives D.
    const int positions[] = {0, 1, 2, 2, 3, 3, 3};
    for (int kind = 0; kind < 7; ++kind) {
        EXPECT_EQ(rdsBlockOfOffset(kind), positions[kind]) << kind;
    }
    EXPECT_EQ(rdsOffsetOfBlock(0), kOffsetA);
    EXPECT_EQ(rdsOffsetOfBlock(1), kOffsetB);
    EXPECT_EQ(rdsOffsetOfBlock(2), kOffsetC);
    EXPECT_EQ(rdsOffsetOfBlock(3), kOffsetD);
}

}  // namespace
}  // namespace sdrdsp_fm
