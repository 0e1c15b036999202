// The two rings of stereo audio frames (the final audio and the raw audio
// before volume and squelch), their write with mute and fade-in, their
// readers, and the cuts that a retune or a large move of the listening
// frequency makes in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_rx {

class AudioRings {
public:
    static constexpr std::size_t kFrames = 96000;

    AudioRings();

    // Appends frames (interleaved left/right) to both rings as they are; when
    // a ring is full the oldest unread frames give way (counted as dropped).
    void append(const float* first, const float* second, std::size_t frames);

    // The audio stage's write: left and right (right null for mono) to the
    // main ring, rawLeft and rawRight to the raw ring, every frame scaled by
    // the pending mute (0) or fade-in. A block longer than the ring keeps its
    // newest frames; the oldest unread frames give way to new ones.
    void write(const float* left, const float* right, const float* rawLeft, const float* rawRight,
               std::size_t frames);

    // Copies up to n unread frames (oldest first) as fn(main, raw) with two
    // pointers to a stereo frame each, consumes them and counts the shortfall
    // as missed. Returns the frames copied.
    template <typename Fn>
    std::size_t read(std::size_t n, Fn&& fn);

    // Drops the unread audio.
    void dropUnread();

    // Fades out at most 480 of the oldest unread frames, drops the rest, then
    // 5760 silent frames and a 960-frame fade-in follow.
    void cut();

    // After a retune that does not keep the audio: the newest 960 unread
    // frames are silenced and up to 240 before them ramped down.
    void silenceAfterRetune();

    // Frame k (0 = oldest unread) of ring 0 or 1, left or right channel.
    float unreadSample(int ring, std::size_t k, int channel) const;

    std::size_t unread() const { return unread_; }
    std::uint64_t muteCount() const { return muteCount_; }
    std::uint64_t fadeRemaining() const { return fadeRemaining_; }
    std::uint64_t fadeLength() const { return fadeLength_; }
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t missed() const { return missed_; }

private:
    void scaleUnread(std::size_t k, float gain);
    // Makes room for `frames` new frames by dropping the oldest unread ones.
    void makeRoom(std::size_t frames);
    float nextWriteGain();
    void ensureStorage();

    std::vector<float> first_;   // kFrames stereo frames once audio came, else empty
    std::vector<float> second_;  // kFrames stereo frames once audio came, else empty
    std::uint64_t muteCount_ = 0;
    std::uint64_t fadeRemaining_ = 0;
    std::uint64_t fadeLength_ = 960;
    std::size_t readIndex_ = 0;
    std::size_t unread_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t missed_ = 0;
};

template <typename Fn>
std::size_t AudioRings::read(std::size_t n, Fn&& fn) {
    const std::size_t k = n < unread_ ? n : unread_;
    for (std::size_t f = 0; f < k; ++f) {
        const std::size_t at = (readIndex_ + f) % kFrames;
        fn(&first_[2 * at], &second_[2 * at]);
    }
    readIndex_ = (readIndex_ + k) % kFrames;
    unread_ -= k;
    missed_ += n - k;
    return k;
}

}  // namespace sdrdsp_rx
