// The two rings of stereo audio frames and the cuts that a retune or a large
// move of the listening frequency makes in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_rx {

class AudioRings {
public:
    static constexpr std::size_t kFrames = 96000;

    AudioRings();

    // Appends frames (interleaved left/right) to both rings; when a ring is
    // full the oldest unread frames give way.
    void append(const float* first, const float* second, std::size_t frames);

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

private:
    void scaleUnread(std::size_t k, float gain);

    std::vector<float> first_;   // kFrames stereo frames
    std::vector<float> second_;  // kFrames stereo frames
    std::uint64_t muteCount_ = 0;
    std::uint64_t fadeRemaining_ = 0;
    std::uint64_t fadeLength_ = 960;
    std::size_t readIndex_ = 0;
    std::size_t unread_ = 0;
};

}  // namespace sdrdsp_rx
