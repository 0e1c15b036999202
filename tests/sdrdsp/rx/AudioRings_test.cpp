/*
 * Checks a pair of stereo rings that share one unread count, one mute and one fade-in. append
 * takes interleaved frames for both rings, while write takes separate channels. cut and
 * silenceAfterRetune reshape the frames still waiting and leave a mute and a ramp for what write
 * brings next. unreadSample(ring, frame, channel) looks at waiting frames without consuming them,
 * whereas read does consume them.
 */
#include "sdrdsp/rx/AudioRings.h"

#include <gtest/gtest.h>

#include <vector>

namespace sdrdsp_rx {
namespace {

// Ring 0 holds ones and ring 1 twos, so a sample read back shows the gain applied to it, directly
// or doubled.
AudioRings withFrames(std::size_t count) {
    AudioRings a;
    std::vector<float> first(2 * count, 1.0f), second(2 * count, 2.0f);
    a.append(first.data(), second.data(), count);
    return a;
}

TEST(AudioRings, CutFadesAtMost480AndMutes) {
    struct Case {
        std::size_t unread;
        std::size_t kept;
    };
    // The mute and fade-in are the same however little was waiting. With nothing kept the loop
    // below does not run, so the division by kept never sees zero.
    const Case cases[] = {{2000, 480}, {100, 100}, {0, 0}};
    for (const Case& c : cases) {
        AudioRings a = withFrames(c.unread);
        a.cut();
        EXPECT_EQ(a.unread(), c.kept);
        EXPECT_EQ(a.muteCount(), 5760u);
        EXPECT_EQ(a.fadeRemaining(), 960u);
        EXPECT_EQ(a.fadeLength(), 960u);
        for (std::size_t i = 1; i <= c.kept; ++i) {
            // The fade ends at exactly zero: with 480 kept, the first gain is 479/480 and the last
            // is 0.
            const float gain = 1.0f - static_cast<float>(i) / static_cast<float>(c.kept);
            ASSERT_FLOAT_EQ(a.unreadSample(0, i - 1, 0), gain);
            ASSERT_FLOAT_EQ(a.unreadSample(1, i - 1, 1), 2.0f * gain);
        }
    }
}

TEST(AudioRings, RetuneSilencesTheNewestAndRamps) {
    {
        AudioRings a = withFrames(2000);
        // The newest 960 of the 2000 frames go silent, from index 1040 on. The 240 before them,
        // indices 800 to 1039, form the ramp.
        a.silenceAfterRetune();
        EXPECT_EQ(a.unread(), 2000u);
        for (std::size_t k = 0; k < 800; ++k) {
            ASSERT_EQ(a.unreadSample(0, k, 0), 1.0f) << k;
        }
        for (std::size_t j = 1; j <= 240; ++j) {  // frames 801..1040
            // Dividing by 241 keeps the last ramp frame at 1/241, so zero is first reached in the
            // silent part.
            ASSERT_FLOAT_EQ(a.unreadSample(0, 799 + j, 1), 1.0f - static_cast<float>(j) / 241.0f) << j;
        }
        for (std::size_t k = 1040; k < 2000; ++k) {
            ASSERT_EQ(a.unreadSample(1, k, 0), 0.0f) << k;
        }
        EXPECT_EQ(a.muteCount(), 480u);
        EXPECT_EQ(a.fadeRemaining(), 240u);
        EXPECT_EQ(a.fadeLength(), 240u);
    }
    {
        AudioRings a = withFrames(1000);  // 40 frames before the newest 960
        a.silenceAfterRetune();
        // The ramp shrinks to the 40 frames there are, with 41 as its divisor.
        EXPECT_FLOAT_EQ(a.unreadSample(0, 0, 0), 1.0f - 1.0f / 41.0f);
        EXPECT_EQ(a.unreadSample(0, 40, 0), 0.0f);
    }
    {
        AudioRings a = withFrames(500);
        a.cut();  // a fade-in already runs: the retune keeps it
        // cut left 480 frames, fewer than 960, so all of them are silenced. The longer mute and
        // fade-in must not be shortened to 480 and 240.
        a.silenceAfterRetune();
        EXPECT_EQ(a.unreadSample(0, 0, 0), 0.0f);
        EXPECT_EQ(a.muteCount(), 5760u);
        EXPECT_EQ(a.fadeRemaining(), 960u);
    }
}

TEST(AudioRings, FullRingDropsTheOldest) {
    AudioRings a;
    std::vector<float> frames(2 * AudioRings::kFrames, 0.0f);
    a.append(frames.data(), frames.data(), AudioRings::kFrames);
    const float marked[2] = {7.0f, 8.0f};
    a.append(marked, marked, 1);
    EXPECT_EQ(a.unread(), AudioRings::kFrames);
    EXPECT_EQ(a.unreadSample(0, AudioRings::kFrames - 1, 1), 8.0f);
    a.dropUnread();
    EXPECT_EQ(a.unread(), 0u);
}

// The audio stage's write: frames numbered from 1 so that what survives shows.
void writeNumbered(AudioRings& a, std::size_t count, float first) {
    std::vector<float> left(count), right(count), raw(count);
    for (std::size_t k = 0; k < count; ++k) {
        left[k] = first + static_cast<float>(k);
        right[k] = -left[k];
        raw[k] = 0.5f * left[k];
    }
    a.write(left.data(), right.data(), raw.data(), raw.data(), count);
}

TEST(AudioRings, WriteKeepsTheNewestAndCountsDrops) {
    {
        AudioRings a;
        // 100000 - 96000 = 4000 frames are lost, which makes number 4001 the oldest one left.
        writeNumbered(a, 100000, 1.0f);
        EXPECT_EQ(a.unread(), 96000u);
        EXPECT_EQ(a.dropped(), 4000u);
        EXPECT_EQ(a.unreadSample(0, 0, 0), 4001.0f);
        EXPECT_EQ(a.unreadSample(0, 95999, 1), -100000.0f);
        EXPECT_EQ(a.unreadSample(1, 95999, 0), 50000.0f);
    }
    {
        AudioRings a;
        writeNumbered(a, 90000, 1.0f);
        // The same total in two writes must end in the same state, this time by pushing out frames
        // already stored.
        writeNumbered(a, 10000, 90001.0f);
        EXPECT_EQ(a.unread(), 96000u);
        EXPECT_EQ(a.dropped(), 4000u);
        EXPECT_EQ(a.unreadSample(0, 0, 0), 4001.0f);
        // The read index moved by 4,000: reading continues from there.
        std::vector<float> seen;
        EXPECT_EQ(a.read(2, [&](const float* m, const float*) { seen.push_back(m[0]); }), 2u);
        EXPECT_EQ(seen, (std::vector<float>{4001.0f, 4002.0f}));
        EXPECT_EQ(a.unread(), 95998u);
    }
}

TEST(AudioRings, MuteThenFadeIn) {
    AudioRings a;
    a.cut();  // 5760 silent frames, then a 960-frame fade-in
    ASSERT_EQ(a.muteCount(), 5760u);
    std::vector<float> ones(8000, 1.0f);
    // The 8000 frames cover 5760 muted, 960 fading and 1280 at full level. With no right channel
    // given, channel 1 must still carry the signal.
    a.write(ones.data(), nullptr, ones.data(), ones.data(), ones.size());
    for (std::size_t k = 0; k < 5760; ++k) {
        ASSERT_EQ(a.unreadSample(0, k, 0), 0.0f) << k;
        ASSERT_EQ(a.unreadSample(1, k, 1), 0.0f) << k;
    }
    for (std::size_t j = 0; j < 960; ++j) {
        // The ramp starts at 0, so frame 5760 is silent too, and full level comes at 5760 + 960 =
        // 6720.
        ASSERT_NEAR(a.unreadSample(0, 5760 + j, 1), static_cast<float>(j) / 960.0f, 1e-6f) << j;
    }
    EXPECT_NEAR(a.unreadSample(0, 5760 + 959, 0), 959.0f / 960.0f, 1e-6f);
    EXPECT_EQ(a.unreadSample(0, 6720, 0), 1.0f);
    EXPECT_EQ(a.muteCount(), 0u);
    EXPECT_EQ(a.fadeRemaining(), 0u);
}

TEST(AudioRings, ReadersCountTheShortfallAsMissed) {
    AudioRings a;
    writeNumbered(a, 300, 1.0f);
    std::size_t calls = 0;
    // The callback runs once per frame delivered, and the 1000 - 300 = 700 frames not available
    // count as missed.
    EXPECT_EQ(a.read(1000, [&](const float*, const float*) { ++calls; }), 300u);
    EXPECT_EQ(calls, 300u);
    EXPECT_EQ(a.missed(), 700u);
    EXPECT_EQ(a.unread(), 0u);
}

// Rings that never had audio (an engine that only makes spectra keeps none
// of their storage): every operation on them works on nothing, and the first
// write after them is read back as it was written, after the cut's mute.
TEST(AudioRings, RingsWithoutAudioYetTakeEveryOperation) {
    AudioRings a;
    a.dropUnread();
    a.silenceAfterRetune();
    a.cut();
    // Asking for a frame beyond the unread ones gives silence.
    EXPECT_EQ(a.unreadSample(0, 5, 1), 0.0f);
    EXPECT_EQ(a.read(10, [](const float*, const float*) { FAIL() << "no frame to read"; }), 0u);
    EXPECT_EQ(a.missed(), 10u);
    a.append(nullptr, nullptr, 0);
    EXPECT_EQ(a.unread(), 0u);
    const std::vector<float> one(2 * 8000, 0.25f);
    a.append(one.data(), one.data(), 8000);
    ASSERT_EQ(a.unread(), 8000u);
    // Frame 7999 lies beyond the 6720 frames of mute and fade-in that the cut asked for, so full
    // level is expected here.
    EXPECT_EQ(a.unreadSample(1, 7999, 1), 0.25f);
}

}  // namespace
}  // namespace sdrdsp_rx
