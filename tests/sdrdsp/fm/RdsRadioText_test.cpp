/*
 * Drives the RDS decoder with encoded group streams and checks how it builds, keeps and replaces
 * radio text under bit errors, flag changes and segments handed over from another decoder. Each
 * test encodes one or more periods, turns them into received bits, damages chosen bits where
 * needed and feeds them to a listener. Feeding in slices that end on group boundaries lets a test
 * inspect the station state between two groups. The listener's sink keeps the reports in order, so
 * intermediate texts can be checked as well as the final one.
 */
#include "sdrdsp/fm/RdsCode.h"
#include "sdrdsp/fm/RdsDecoder.h"

#include "RdsFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace sdrdsp_fm {
namespace {

// The encoded streams, the receiving channel and the listener of the fixture.
using namespace rds_test;

Period textStation(const std::string& rt, int ab, int groups) {
    Period p;
    p.station.pi = 0xD312;
    p.station.pty = 10;
    p.station.ps = "RADIO 7 ";
    p.station.rt = rt;
    p.station.rtAb = ab;
    p.groups = groups;
    p.schedule = {"0A", "2A", "2A"};
    return p;
}

TEST(RdsRadioText, VersionsAAndBAndTheCarriageReturn) {
    {
        const Encoded e = rds_test::encode({textStation("HELLO", 0, 30)});
        ASSERT_TRUE(e.ok) << e.error;
        Listener rx;
        rx.feed(rds_test::receive(e));
        const RdsStationData& st = rx.d.station();
        EXPECT_EQ(st.rtText, "HELLO");
        EXPECT_EQ(st.rtLength, 5);
        // The range includes kRdsRtChars itself, so the buffer needs one more element than the
        // longest text. Index 5 being zero also shows that the end marker is not kept as a
        // character.
        for (int k = 5; k <= kRdsRtChars; ++k) {
            EXPECT_EQ(st.rtBuffer[k], 0) << k;
        }
        EXPECT_TRUE(rx.d.rtIsComplete());
        EXPECT_TRUE(st.rtComplete);
    }
    {
        Period p = textStation("", 1, 60);
        // Without version A text the result can only come from the 2B groups, which carry two
        // characters each, so these 12 characters need six segments.
        p.station.rt.reset();
        p.station.rt2b = "Short B text";
        p.schedule = {"0B", "2B", "2B"};
        const Encoded e = rds_test::encode({p});
        ASSERT_TRUE(e.ok) << e.error;
        Listener rx;
        rx.feed(rds_test::receive(e));
        EXPECT_EQ(rx.d.station().rtText, "Short B text");
        EXPECT_EQ(rx.d.station().rtLength, 12);
        EXPECT_TRUE(rx.d.station().rtComplete);
        ASSERT_FALSE(rx.sink.rt.empty());
        EXPECT_EQ(rx.sink.rt.back().ab, 1);
        // The name was sent as eight characters with a trailing space, which psText drops.
        EXPECT_EQ(rx.d.station().psText, "RADIO 7");
    }
}

TEST(RdsRadioText, OldTextStaysUntilTheNewOneDiffers) {
    const std::string first = "Morning show with Anna and the news at eight";
    const std::string second = "Morning show with Bob and the news at nine";
    const Encoded e = rds_test::encode({textStation(first, 0, 60), textStation(first, 1, 60),
                                        textStation(second, 0, 60)});
    ASSERT_TRUE(e.ok) << e.error;
    Listener rx;
    const Received r = rds_test::receive(e);
    // Each period is 60 groups long, so the slices at 60 and 120 line up exactly with the text
    // changes.
    rx.feed(r, 0, 60 * kGroupBits);
    ASSERT_EQ(rx.d.station().rtText, first);
    const std::size_t before = rx.sink.rt.size();
    // The same words re-sent under the other flag: the whole text throughout.
    rx.feed(r, 60 * kGroupBits, 120 * kGroupBits);
    // Without a new report the loop below would check nothing and still pass.
    ASSERT_GT(rx.sink.rt.size(), before);
    for (std::size_t i = before; i < rx.sink.rt.size(); ++i) {
        EXPECT_EQ(rx.sink.rt[i].text, first) << i;
    }
    EXPECT_EQ(rx.d.station().abFlag, 1);
    // A new text: the old one until a character differs, then only the new
    // one (as far as it has arrived).
    const std::size_t mid = rx.sink.rt.size();
    rx.feed(r, 120 * kGroupBits);
    bool switched = false;
    for (std::size_t i = mid; i < rx.sink.rt.size(); ++i) {
        const std::string& t = rx.sink.rt[i].text;
        if (!switched && t == first) {
            continue;
        }
        switched = true;
        // Searching backwards from position 0 makes this a prefix test. The two texts share their
        // first 18 characters, so segment 4 (characters 16 to 19) is the first that can reveal the
        // new one. After the switch the old text no longer passes, because it is not a prefix of
        // the second.
        EXPECT_EQ(second.rfind(t, 0), 0u) << "report " << i << ": " << t;
    }
    EXPECT_TRUE(switched);
    EXPECT_EQ(rx.d.station().rtText, second);
}

TEST(RdsRadioText, UnconfirmedFlagChangeKeepsTheText) {
    const Encoded e = rds_test::encode({textStation("First text", 0, 40), textStation("Second text", 1, 6)});
    ASSERT_TRUE(e.ok) << e.error;
    Received r = rds_test::poorReception(e);
    // The new text's first 2A group: one corrected bit in block B.
    std::size_t g = 40;
    // The last period must hold two 2A groups for this search and the next one to stop; its six
    // groups follow a schedule with two in every three.
    while (e.groups[g].code != rdsTypeCode(2, 0)) {
        ++g;
    }
    // Bit 1 of block B belongs to the group type, not to the text flag. The flag itself arrives
    // right, but in a block that needed correction, which is not enough to act on.
    r.flip(g * kGroupBits + kBlockBits + 1, 0.2f);
    Listener rx;
    rx.feed(r, 0, 40 * kGroupBits);
    ASSERT_EQ(rx.d.station().rtText, "First text");
    rx.feed(r, 40 * kGroupBits, (g + 1) * kGroupBits);
    EXPECT_EQ(rx.d.station().abFlag, 0);
    EXPECT_EQ(rx.d.station().rtText, "First text");
    // The next 2A of the new text repeats the flag: now it is believed.
    std::size_t next = g + 1;
    while (e.groups[next].code != rdsTypeCode(2, 0)) {
        ++next;
    }
    rx.feed(r, (g + 1) * kGroupBits, (next + 1) * kGroupBits);
    EXPECT_EQ(rx.d.station().abFlag, 1);
}

// Three wrong decisions spread over a block: beyond any burst correction.
std::uint32_t spreadErrors(int first) { return (1u << first) | (1u << (first + 9)) | (1u << (first + 17)); }

TEST(RdsRadioText, SoftSumsRecoverASegmentByItsThirdReception) {
    const Encoded e = rds_test::encode({textStation("Soft segment text!", 0, 120)});
    ASSERT_TRUE(e.ok) << e.error;
    Received r = rds_test::receive(e);
    // Segment 1 ("segm") never arrives whole: blocks C and D of each of its
    // receptions carry three unsure wrong decisions at new places.
    std::vector<std::size_t> receptions;
    for (std::size_t g = 0; g < e.groups.size(); ++g) {
        // The low four bits of block B are the segment address; segment 1 holds characters 4 to 7.
        if (e.groups[g].code == rdsTypeCode(2, 0) && (e.groups[g].words[1] & 15) == 1) {
            receptions.push_back(g);
        }
    }
    ASSERT_GE(receptions.size(), 4u);
    RdsDecoder probe;
    for (std::size_t n = 0; n < receptions.size(); ++n) {
        const std::size_t g = receptions[n];
        for (int blk = 2; blk < 4; ++blk) {
            // The shift stays within 0 to 7, so the highest bit touched is 7 + 17 = 24, inside the
            // 26-bit block. The patterns of eight successive receptions share no bit, so among the
            // first three each bit is wrong at most once and the sums can outvote it.
            const std::uint32_t pattern = spreadErrors(static_cast<int>(n % 8));
            // All three offsets are tried, so the damaged block cannot pass as corrected under
            // another block's offset either.
            for (int kind : {kOffsetC, kOffsetCPrime, kOffsetD}) {
                std::uint32_t w = e.groups[g].blocks[blk] ^ pattern;
                int corrected = 0;
                ASSERT_FALSE(probe.correctBlock(kind, w, corrected));
            }
            for (int k = 0; k < 26; ++k) {
                // Blocks are sent highest bit first, so pattern bit 25 - k is the k-th bit on air.
                // Shift 0 sets bits 0, 9 and 17, which flips positions 25, 16 and 8.
                if ((pattern >> (25 - k)) & 1) {
                    r.flip(g * kGroupBits + static_cast<std::size_t>(blk) * kBlockBits + static_cast<std::size_t>(k),
                           0.2f);
                }
            }
        }
    }
    Listener rx;
    // rtReceived has one bit per character. The mask 0xF0 stands for characters 4 to 7, and all
    // four must be present.
    auto held = [&] { return (rx.d.station().rtReceived & 0xF0) == 0xF0; };
    // Each slice ends right after a reception of segment 1, so the change can be pinned to the
    // third one.
    rx.feed(r, 0, (receptions[1] + 1) * kGroupBits);
    EXPECT_FALSE(held()) << "two receptions";
    rx.feed(r, (receptions[1] + 1) * kGroupBits, (receptions[2] + 1) * kGroupBits);
    EXPECT_TRUE(held()) << "three receptions";
    rx.feed(r, (receptions[2] + 1) * kGroupBits);
    EXPECT_EQ(rx.d.station().rtText, "Soft segment text!");
}

TEST(RdsRadioText, DamagedBlockBFoundByCorrelation) {
    const Encoded e = rds_test::encode({textStation("Block B lost here", 0, 150)});
    ASSERT_TRUE(e.ok) << e.error;
    Received r = rds_test::receive(e);
    // Segment 2's block B never survives hard decoding; its C and D are clean.
    std::vector<std::size_t> receptions;
    RdsDecoder probe;
    for (std::size_t g = 0; g < e.groups.size(); ++g) {
        if (e.groups[g].code != rdsTypeCode(2, 0) || (e.groups[g].words[1] & 15) != 2) {
            continue;
        }
        // The count is taken before this group is added, so the first reception gets shift 0 and
        // each later one a different place until the shifts repeat after eight.
        const std::uint32_t pattern = spreadErrors(static_cast<int>(receptions.size() % 8));
        std::uint32_t w = e.groups[g].blocks[1] ^ pattern;
        int corrected = 0;
        ASSERT_FALSE(probe.correctBlock(kOffsetB, w, corrected));
        for (int k = 0; k < 26; ++k) {
            if ((pattern >> (25 - k)) & 1) {
                r.flip(g * kGroupBits + kBlockBits + static_cast<std::size_t>(k), 0.2f);
            }
        }
        receptions.push_back(g);
    }
    ASSERT_GE(receptions.size(), 4u);
    Listener rx;
    rx.feed(r);
    // Segment 2 is "lost". The full text can only appear if those characters were placed from
    // groups whose block B could not be corrected.
    EXPECT_EQ(rx.d.station().rtText, "Block B lost here");
}

TEST(RdsRadioText, SegmentsSharedBetweenDecoders) {
    const Encoded e = rds_test::encode({textStation("Shared", 1, 20)});
    ASSERT_TRUE(e.ok) << e.error;
    const Received r = rds_test::receive(e);
    Listener rx;
    rx.feed(r, 0, 12 * kGroupBits);
    // Offered segments are matched against the station and the current flag, so both must be
    // settled before the offers below mean anything.
    ASSERT_TRUE(rx.d.station().abKnown);
    ASSERT_EQ(rx.d.station().abFlag, 1);
    const std::size_t reports = rx.sink.rt.size();
    // The first character goes into the highest byte.
    const std::uint32_t chars = ('W' << 24) | ('X' << 16) | ('Y' << 8) | 'Z';
    rx.d.offerSegment(0xD312, 0, 5, chars);  // other flag
    rx.d.offerSegment(0xC201, 1, 5, chars);  // other station
    // Segment 5 starts at character 5 * 4 = 20, well past the end of "Shared", so a refused offer
    // leaves a zero there.
    EXPECT_EQ(rx.d.station().rtBuffer[20], 0);
    EXPECT_EQ(rx.sink.rt.size(), reports);
    const std::size_t shared = rx.sink.shared.size();
    rx.d.offerSegment(0xD312, 1, 5, chars);
    EXPECT_EQ(std::string(rx.d.station().rtBuffer + 20, 4), "WXYZ");
    EXPECT_EQ(rx.sink.rt.size(), reports + 1);
    // Passing a received segment on again would let decoders send it back and forth.
    EXPECT_EQ(rx.sink.shared.size(), shared) << "a shared segment is not shared again";
    // Segments this decoder accepts itself are offered on.
    ASSERT_FALSE(rx.sink.shared.empty());
    EXPECT_EQ(rx.sink.shared.back().pi, 0xD312);
    EXPECT_EQ(rx.sink.shared.back().ab, 1);
}

TEST(RdsRadioText, RadioTextPlusItemsFollowTheText) {
    const std::string first = "Blue Monday by New Order";
    const std::string second = "Heroes by David Bowie";
    // A tag is content type, start and character count. In the first text {1, 0, 11} covers "Blue
    // Monday" and {4, 15, 9} covers "New Order". The toggle changes between the periods along with
    // the text flag, marking a new item.
    auto station = [](const std::string& rt, int ab, int toggle, std::array<int, 3> title, std::array<int, 3> artist) {
        Period p = textStation(rt, ab, 200);
        p.schedule = {"0A", "3A", "11A", "3A", "11A", "11A", "2A", "2A", "2A"};
        p.station.rtPlus = rds_test::RtPlus{};
        p.station.rtPlus->toggle = toggle;
        p.station.rtPlus->tag1 = title;
        p.station.rtPlus->tag2 = artist;
        return p;
    };
    const Encoded e = rds_test::encode({station(first, 0, 0, {1, 0, 11}, {4, 15, 9}),
                                        station(second, 1, 1, {1, 0, 6}, {4, 10, 11})});
    ASSERT_TRUE(e.ok) << e.error;
    const Received r = rds_test::receive(e);
    Listener rx;
    // Tags come (and repeat) before the text they point at: the title waits
    // for it.
    std::size_t firstText = 0;
    while (e.groups[firstText].code != rdsTypeCode(2, 0)) {
        ++firstText;
    }
    rx.feed(r, 0, firstText * kGroupBits);
    // The group code is twice the type number plus the version, so 11A gives 11 * 2 + 0 = 22.
    EXPECT_EQ(rx.d.station().rtPlusGroup, 22);
    EXPECT_EQ(rx.d.station().rtPlusRunning, 1);
    EXPECT_STREQ(rx.d.station().rtPlusTitle, "");
    // From then on every group: the items are only ever what was sent.
    for (std::size_t g = firstText; g < e.groups.size(); ++g) {
        rx.feed(r, g * kGroupBits, (g + 1) * kGroupBits);
        const std::string title = rx.d.station().rtPlusTitle;
        const std::string artist = rx.d.station().rtPlusArtist;
        // Empty is allowed while tags and text do not yet belong together. Mixing them would show
        // here: the new title tag on the old text gives "Blue M", and the old tag on the new text
        // gives "Heroes by D".
        ASSERT_TRUE(title.empty() || title == "Blue Monday" || title == "Heroes") << g << " " << title;
        ASSERT_TRUE(artist.empty() || artist == "New Order" || artist == "David Bowie") << g << " " << artist;
        // Group 199 is the last of the first period, so by then both items must have been found.
        if (g == 199) {
            EXPECT_EQ(title, "Blue Monday");
            EXPECT_EQ(artist, "New Order");
        }
    }
    EXPECT_STREQ(rx.d.station().rtPlusTitle, "Heroes");
    EXPECT_STREQ(rx.d.station().rtPlusArtist, "David Bowie");
}

}  // namespace
}  // namespace sdrdsp_fm
