#include "sdrdsp/fm/RdsCode.h"
#include "sdrdsp/fm/RdsDecoder.h"

#include "RdsFixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

namespace sdrdsp_fm {
namespace {

using rds_test::Encoded;
using rds_test::Period;
using rds_test::RecordingSink;
using rds_test::Received;
using rds_test::kBlockBits;
using rds_test::kGroupBits;
using rds_test::setBlock;
using rds_test::uncorrectableWord;

Period plainStation(int groups) {
    Period p;
    p.station.pi = 0xD312;
    p.station.pty = 10;
    p.station.ps = "RADIO 7 ";
    p.groups = groups;
    p.schedule = {"0A"};
    return p;
}

TEST(RdsBlockSync, SingleErrorsAndBurstsAreRepaired) {
    RdsDecoder d;
    const std::uint32_t clean = rdsCodeword(0xD312, kOffsetA);
    EXPECT_EQ(rdsSyndrome(clean), 0x0FC);
    d.burstLength = 1;
    for (int bit = 0; bit < 26; ++bit) {
        std::uint32_t w = clean ^ (1u << bit);
        int corrected = -1;
        ASSERT_TRUE(d.correctBlock(kOffsetA, w, corrected)) << bit;
        EXPECT_EQ(w, clean);
        EXPECT_EQ(corrected, 1);
    }
    // Three adjacent wrong bits: repaired from burst length 3 on; a shorter
    // burst length repairs at most a shorter burst, which is not this one.
    for (int shift = 0; shift <= 23; ++shift) {
        const std::uint32_t damaged = clean ^ (7u << shift);
        for (int length = 0; length <= 7; ++length) {
            d.burstLength = length;
            std::uint32_t w = damaged;
            int corrected = -1;
            const bool ok = d.correctBlock(kOffsetA, w, corrected);
            if (length >= 3) {
                ASSERT_TRUE(ok) << shift << " " << length;
                EXPECT_EQ(w, clean);
                EXPECT_EQ(corrected, 3);
            } else if (ok) {
                EXPECT_LE(corrected, std::max(length, 1));
                EXPECT_NE(w, clean);
            } else {
                EXPECT_EQ(w, damaged);
                EXPECT_EQ(corrected, 0);
            }
        }
    }
}

TEST(RdsBlockSync, ThreeAgreeingOffsetWordsSynchronise) {
    const Encoded e = rds_test::encode({plainStation(8)});
    ASSERT_TRUE(e.ok) << e.error;
    Received r = rds_test::receive(e);
    RdsDecoder d;
    RecordingSink sink;
    d.setSink(&sink, 3);
    rds_test::feed(d, sink, r, 0, 2 * kBlockBits);
    EXPECT_FALSE(d.synced()) << "A then B alone";
    rds_test::feed(d, sink, r, 2 * kBlockBits, 3 * kBlockBits);
    EXPECT_TRUE(d.synced()) << "C agrees with A and B";

    // A block missing between the hits: D agrees with A 78 bits and B 52 bits
    // earlier.
    std::mt19937_64 rng(1);
    setBlock(r, 2, uncorrectableWord(rng));
    RdsDecoder d2;
    rds_test::feed(d2, sink, r, 0, 3 * kBlockBits);
    EXPECT_FALSE(d2.synced());
    rds_test::feed(d2, sink, r, 3 * kBlockBits, 4 * kBlockBits);
    EXPECT_TRUE(d2.synced());

    // Hits at the same bit never agree.
    RdsDecoder d3;
    d3.noteOffsetHit(0);
    d3.noteOffsetHit(0);
    d3.noteOffsetHit(0);
    EXPECT_FALSE(d3.synced());
}

TEST(RdsBlockSync, LossNeedsMoreThanHalfOfFiftyBlocksBad) {
    const Encoded e = rds_test::encode({plainStation(40)});
    ASSERT_TRUE(e.ok) << e.error;
    std::mt19937_64 rng(2);
    struct Case {
        int goodBlocks;     // after synchronisation, before the bad run
        int badBlocks;
        bool syncedAfter;
    };
    const Case cases[] = {
        {0, 49, true},   // the test applies from the 50th block on
        {0, 50, false},
        {26, 24, true},  // 24 of 50: kept
        {26, 25, false},
        {60, 24, true},
    };
    for (const Case& c : cases) {
        Received r = rds_test::receive(e);
        // Synchronised at the end of block 2 (third hit); blocks from 3 on count.
        for (int k = 0; k < c.badBlocks; ++k) {
            setBlock(r, static_cast<std::size_t>(3 + c.goodBlocks + k), uncorrectableWord(rng));
        }
        RdsDecoder d;
        RecordingSink sink;
        rds_test::feed(d, sink, r, 0, static_cast<std::size_t>(3 + c.goodBlocks + c.badBlocks) * kBlockBits);
        EXPECT_EQ(d.synced(), c.syncedAfter) << c.goodBlocks << " good, " << c.badBlocks << " bad";
        EXPECT_EQ(d.goodBlocks(), c.syncedAfter ? std::min(c.goodBlocks + c.badBlocks, 50) - c.badBlocks : d.goodBlocks());
    }
}

TEST(RdsBlockSync, GroupLogMarksCorrectionsAndLostBlocks) {
    const Encoded e = rds_test::encode({plainStation(6)});
    ASSERT_TRUE(e.ok) << e.error;
    Received r = rds_test::receive(e);
    std::mt19937_64 rng(3);
    r.flip(2 * kGroupBits + kBlockBits + 5);                        // group 2, block B: one bit
    setBlock(r, 3 * kGroupBits / kBlockBits + 3, uncorrectableWord(rng));  // group 3, block D
    RdsDecoder d;
    RecordingSink sink;
    d.setSink(&sink, 0);
    rds_test::feed(d, sink, r);
    // Synchronised in group 0 at block C: groups 0 (partial) to 5 are logged.
    ASSERT_EQ(sink.logged.size(), 6u);
    EXPECT_EQ(sink.logged[0].errors[0], 0xFF) << "blocks before synchronisation are not received";
    EXPECT_EQ(sink.logged[0].errors[3], 0);
    EXPECT_EQ(sink.logged[2].errors[1], 1);
    EXPECT_EQ(sink.logged[2].blocks[1], e.groups[2].words[1]);
    EXPECT_EQ(sink.logged[3].errors[3], 0xFF);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(sink.logged[5].blocks[k], e.groups[5].words[k]);
        EXPECT_EQ(sink.logged[5].errors[k], 0);
    }
}

TEST(RdsBlockSync, ThirdBlockAsCOrCPrime) {
    std::vector<Period> periods = {plainStation(6)};
    periods[0].schedule = {"0B"};
    const Encoded e = rds_test::encode(periods);
    ASSERT_TRUE(e.ok) << e.error;
    Received r = rds_test::receive(e);
    RdsDecoder d;
    RecordingSink sink;
    d.setSink(&sink, 0);
    rds_test::feed(d, sink, r);
    ASSERT_FALSE(sink.logged.empty());
    EXPECT_EQ(sink.logged.back().cPrime, 1);
    EXPECT_EQ(sink.logged.back().errors[2], 0);
    EXPECT_EQ(sink.logged.back().blocks[2], 0xD312);

    // A word that corrects as well to C as to C' (the same number of bits)
    // is taken as C.
    const std::uint16_t info = 0x1234;
    const std::uint32_t asC = rdsCodeword(info, kOffsetC);
    RdsDecoder probe;
    probe.burstLength = 5;
    std::uint32_t tie = 0;
    for (int span = 1; span <= 5 && tie == 0; ++span) {
        for (std::uint32_t bits = 1; bits < (1u << span) && tie == 0; bits += 2) {
            for (int shift = 0; shift + span <= 26 && tie == 0; ++shift) {
                const std::uint32_t w = asC ^ (bits << shift);
                std::uint32_t c = w, cp = w;
                int nc = 0, ncp = 0;
                if (probe.correctBlock(kOffsetC, c, nc) && c == asC && probe.correctBlock(kOffsetCPrime, cp, ncp) &&
                    ncp == nc) {
                    tie = w;
                }
            }
        }
    }
    ASSERT_NE(tie, 0u);
    Received r2 = rds_test::receive(rds_test::encode({plainStation(6)}));
    setBlock(r2, 4 * 4 + 2, tie);
    RdsDecoder d2;
    d2.burstLength = 5;
    RecordingSink sink2;
    d2.setSink(&sink2, 0);
    rds_test::feed(d2, sink2, r2);
    ASSERT_EQ(sink2.logged.size(), 6u);
    EXPECT_EQ(sink2.logged[4].cPrime, 0);
    EXPECT_EQ(sink2.logged[4].blocks[2], info);
}

TEST(RdsBlockSync, BlockErrorRateAfterFortyEightBlocks) {
    const Encoded e = rds_test::encode({plainStation(30)});
    ASSERT_TRUE(e.ok) << e.error;
    Received r = rds_test::receive(e);
    // One bit wrong in every fourth block from block 3 on.
    for (std::size_t b = 3; b < 3 + 60; b += 4) {
        r.flip(b * kBlockBits + 7);
    }
    RdsDecoder d;
    RecordingSink sink;
    rds_test::feed(d, sink, r, 0, (3 + 47) * kBlockBits);
    EXPECT_EQ(d.blockErrorPercent(), -1);
    rds_test::feed(d, sink, r, (3 + 47) * kBlockBits, (3 + 48) * kBlockBits);
    EXPECT_EQ(d.blockErrorPercent(), 12 * 100 / 48);
    EXPECT_EQ(d.goodBlocks(), 48);  // corrected blocks are good
}

TEST(RdsBlockSync, DropResetAndClearKeepWhatTheyShould) {
    const Encoded e = rds_test::encode({plainStation(20)});
    ASSERT_TRUE(e.ok) << e.error;
    const Received r = rds_test::receive(e);
    RdsDecoder d;
    RecordingSink sink;
    d.setSink(&sink, 5);
    d.burstLength = 4;
    rds_test::feed(d, sink, r);
    ASSERT_TRUE(d.synced());
    ASSERT_EQ(d.pi(), 0xD312);
    ASSERT_EQ(d.station().psText, "RADIO 7");

    RdsDecoder cleared = d;
    cleared.clearStation();
    EXPECT_TRUE(cleared.synced());
    EXPECT_EQ(cleared.pi(), 0xD312);
    EXPECT_EQ(cleared.station().psText, "");
    EXPECT_EQ(cleared.station().pty, -1);

    RdsDecoder dropped = d;
    dropped.dropSync();
    EXPECT_FALSE(dropped.synced());
    EXPECT_EQ(dropped.goodBlocks(), 0);
    EXPECT_EQ(dropped.pi(), 0xD312);
    EXPECT_EQ(dropped.station().psText, "RADIO 7");
    EXPECT_EQ(dropped.blockErrorPercent(), d.blockErrorPercent());

    d.reset();
    EXPECT_FALSE(d.synced());
    EXPECT_EQ(d.pi(), 0);
    EXPECT_EQ(d.station().psText, "");
    EXPECT_EQ(d.blockErrorPercent(), -1);
    EXPECT_EQ(d.sink(), &sink);
    EXPECT_EQ(d.index(), 5);
    EXPECT_EQ(d.burstLength, 4);
}

// ---- Cases from faults found ---------------------------------------------

// Two wrong bits high in a C block left it one bit from a C' codeword with
// other characters; trying both offsets took the C' reading. Block B names
// the version, so a version A group's third block is read as C only.
TEST(RdsBlockSync, ThirdBlockFollowsTheVersionInBlockB) {
    Period p = plainStation(8);
    p.schedule = {"2A"};
    p.station.rt = std::string(" b") + "y XXXXXXXXXXXXXX";  // segment 0's block C carries " b"
    const Encoded e = rds_test::encode({p});
    ASSERT_TRUE(e.ok) << e.error;
    std::size_t g = 2;
    while ((e.groups[g].words[1] & 15) != 0) {
        ++g;
    }
    ASSERT_EQ(e.groups[g].words[2], 0x2062);
    Received r = rds_test::receive(e);
    // Bits 24 and 23 of that block C: an adjacent pair, repaired as C; as C'
    // the word is one bit (bit 20) from the codeword of 0x4462 ("Db").
    const std::uint32_t damaged = e.groups[g].blocks[2] ^ (3u << 23);
    RdsDecoder probe;
    int bits = 0;
    std::uint32_t asCPrime = damaged;
    ASSERT_TRUE(probe.correctBlock(kOffsetCPrime, asCPrime, bits));
    ASSERT_EQ(bits, 1);
    ASSERT_EQ(asCPrime >> 10, 0x4462u);
    setBlock(r, g * 4 + 2, damaged);
    // And a lost block B in the next group: then both offsets are tried,
    // and a clean C' is C'.
    std::mt19937_64 rng(9);
    setBlock(r, (g + 1) * 4 + 1, uncorrectableWord(rng));
    setBlock(r, (g + 1) * 4 + 2, rdsCodeword(0xD312, kOffsetCPrime));
    RdsDecoder d;
    RecordingSink sink;
    d.setSink(&sink, 0);
    rds_test::feed(d, sink, r);
    ASSERT_EQ(sink.logged.size(), 8u);
    EXPECT_EQ(sink.logged[g].blocks[2], 0x2062);
    EXPECT_EQ(sink.logged[g].errors[2], 2);
    EXPECT_EQ(sink.logged[g].cPrime, 0);
    EXPECT_EQ(sink.logged[g + 1].cPrime, 1);
    EXPECT_EQ(sink.logged[g + 1].errors[2], 0);
}

// A slip of the bit clock by a few bits: burst corrections of up to 5 bits
// repaired just over half of the misaligned blocks into garbage, so the
// decoder never let go. Every slip must now lose synchronisation within 50
// blocks and find the right alignment again.
TEST(RdsBlockSync, SlippedAlignmentIsDropped) {
    Period p = plainStation(300);
    p.schedule = {"0A", "2A", "0A", "2A", "1A"};
    p.station.rt = "A RadioText long enough for all segments of the group cycle";
    p.station.ecc = 0xE0;
    const Encoded e = rds_test::encode({p});
    ASSERT_TRUE(e.ok) << e.error;
    constexpr std::size_t kSlipAt = 100 * kGroupBits;
    for (int burstLength = 1; burstLength <= 5; ++burstLength) {
        for (std::size_t slip = 1; slip < kBlockBits; ++slip) {
            Received r = rds_test::receive(e);
            r.value.erase(r.value.begin() + static_cast<std::ptrdiff_t>(kSlipAt),
                          r.value.begin() + static_cast<std::ptrdiff_t>(kSlipAt + slip));
            RdsDecoder d;
            d.burstLength = burstLength;
            RecordingSink sink;
            d.setSink(&sink, 0);
            rds_test::feed(d, sink, r, 0, kSlipAt);
            ASSERT_TRUE(d.synced());
            std::size_t bit = kSlipAt;
            while (bit < kSlipAt + 51 * kBlockBits && d.synced()) {
                sink.now = bit + 1;
                d.pushBit(r.bit(bit), r.soft(bit));
                ++bit;
            }
            EXPECT_FALSE(d.synced()) << "burst length " << burstLength << ", slip " << slip;
            rds_test::feed(d, sink, r, bit);
            EXPECT_TRUE(d.synced());
            EXPECT_EQ(d.pi(), 0xD312);
            EXPECT_EQ(d.station().psText, "RADIO 7");
        }
    }
}

}  // namespace
}  // namespace sdrdsp_fm
