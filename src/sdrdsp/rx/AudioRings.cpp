/*
 * Keeps two rings of stereo frames under one read index and one unread count, so equal positions
 * in both belong to the same frame. New frames go in at the tail after the oldest unread ones have
 * given way, and readers take from the head. A cut or retune reshapes the audio already queued and
 * arms a mute and fade-in for what comes next. Only write applies that gain; append stores its
 * frames unscaled.
 */
#include "sdrdsp/rx/AudioRings.h"

#include <algorithm>

namespace sdrdsp_rx {

namespace {

constexpr std::size_t kCutFadeFrames = 480;
constexpr std::uint64_t kCutMuteFrames = 5760;
constexpr std::uint64_t kCutFadeInFrames = 960;
constexpr std::size_t kRetuneSilentFrames = 960;
constexpr std::size_t kRetuneRampFrames = 240;
constexpr std::uint64_t kRetuneMuteFrames = 480;
constexpr std::uint64_t kRetuneFadeInFrames = 240;

}  // namespace

AudioRings::AudioRings() = default;

// The rings are made with the first audio: an engine that only makes
// spectra (demodulation off) never holds their 1.5 MB.
void AudioRings::ensureStorage() {
    if (first_.empty()) {
        first_.assign(2 * kFrames, 0.0f);
        second_.assign(2 * kFrames, 0.0f);
    }
}

void AudioRings::makeRoom(std::size_t frames) {
    // Callers limit frames to kFrames first, so the excess never exceeds what is unread. With
    // 95000 unread and 2000 new, the oldest 1000 go.
    if (unread_ + frames > kFrames) {
        const std::size_t excess = unread_ + frames - kFrames;
        readIndex_ = (readIndex_ + excess) % kFrames;
        unread_ -= excess;
        dropped_ += excess;
    }
}

void AudioRings::append(const float* first, const float* second, std::size_t frames) {
    if (frames > kFrames) {
        dropped_ += frames - kFrames;
        first += 2 * (frames - kFrames);
        second += 2 * (frames - kFrames);
        frames = kFrames;
    }
    if (frames == 0) {
        return;
    }
    ensureStorage();
    makeRoom(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t at = (readIndex_ + unread_) % kFrames;
        first_[2 * at] = first[2 * f];
        first_[2 * at + 1] = first[2 * f + 1];
        second_[2 * at] = second[2 * f];
        second_[2 * at + 1] = second[2 * f + 1];
        ++unread_;
    }
}

float AudioRings::nextWriteGain() {
    // The mute runs out before the fade starts. The fade's first frame has gain 0 and its last
    // falls one step short of 1.
    if (muteCount_ > 0) {
        --muteCount_;
        return 0.0f;
    }
    if (fadeRemaining_ > 0) {
        const float f = 1.0f - static_cast<float>(fadeRemaining_) / static_cast<float>(fadeLength_);
        --fadeRemaining_;
        return f;
    }
    return 1.0f;
}

void AudioRings::write(const float* left, const float* right, const float* rawLeft, const float* rawRight,
                       std::size_t frames) {
    std::size_t skip = 0;
    if (frames > kFrames) {
        skip = frames - kFrames;
        dropped_ += skip;
        frames = kFrames;
    }
    if (frames > 0) {
        ensureStorage();
    }
    makeRoom(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t src = skip + f;
        const float g = nextWriteGain();
        const std::size_t at = (readIndex_ + unread_) % kFrames;
        first_[2 * at] = left[src] * g;
        first_[2 * at + 1] = (right != nullptr ? right[src] : left[src]) * g;
        second_[2 * at] = rawLeft[src] * g;
        second_[2 * at + 1] = rawRight[src] * g;
        ++unread_;
    }
}

void AudioRings::dropUnread() {
    // A pending mute or fade-in stays armed.
    readIndex_ = 0;
    unread_ = 0;
}

void AudioRings::scaleUnread(std::size_t k, float gain) {
    const std::size_t at = (readIndex_ + k) % kFrames;
    first_[2 * at] *= gain;
    first_[2 * at + 1] *= gain;
    second_[2 * at] *= gain;
    second_[2 * at + 1] *= gain;
}

void AudioRings::cut() {
    const std::size_t k = std::min(unread_, kCutFadeFrames);
    for (std::size_t i = 1; i <= k; ++i) {
        // For 480 frames the gain runs from 479/480 to exactly 0, so the muted frames join without
        // a click. With nothing unread the loop does not run.
        scaleUnread(i - 1, 1.0f - static_cast<float>(i) / static_cast<float>(k));
    }
    unread_ = k;
    muteCount_ = kCutMuteFrames;
    fadeRemaining_ = kCutFadeInFrames;
    fadeLength_ = kCutFadeInFrames;
}

void AudioRings::silenceAfterRetune() {
    const std::size_t u = unread_;
    if (u > kRetuneSilentFrames) {
        const std::size_t before = u - kRetuneSilentFrames;
        const std::size_t ramp = std::min(before, kRetuneRampFrames);
        for (std::size_t j = 1; j <= ramp; ++j) {
            // Dividing by ramp + 1 keeps the last ramp frame above zero, at 1/241 for a full ramp;
            // the silent frames follow it.
            scaleUnread(before - ramp + j - 1, 1.0f - static_cast<float>(j) / static_cast<float>(ramp + 1));
        }
        for (std::size_t k = before; k < u; ++k) {
            scaleUnread(k, 0.0f);
        }
    } else {
        for (std::size_t k = 0; k < u; ++k) {
            scaleUnread(k, 0.0f);
        }
    }
    // A longer mute left by cut is kept, and a fade already pending is not replaced.
    muteCount_ = std::max(muteCount_, kRetuneMuteFrames);
    if (fadeRemaining_ == 0) {
        fadeRemaining_ = kRetuneFadeInFrames;
        fadeLength_ = kRetuneFadeInFrames;
    }
}

float AudioRings::unreadSample(int ring, std::size_t k, int channel) const {
    const std::size_t at = (readIndex_ + k) % kFrames;
    const std::vector<float>& r = ring == 0 ? first_ : second_;
    // The rings are empty until the first audio, so reads then give silence. k is not checked
    // against the unread count.
    return r.empty() ? 0.0f : r[2 * at + static_cast<std::size_t>(channel)];
}

}  // namespace sdrdsp_rx
