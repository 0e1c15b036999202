// The audio readers (audio lock only) and the statistics record.
#include "sdrdsp/rx/Receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sdrdsp_rx {

namespace {

// Clamping first keeps the product inside 16 bits, where the cast could otherwise wrap a loud peak
// to the opposite sign. Full scale is symmetric: 1 gives 32767, -1 gives -32767, and 0.5 rounds to
// 16384.
std::int16_t toS16(float v) {
    return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

// Common core of the readers: it holds the audio lock and hands each frame to the converter with a
// running index from 0. A negative count is refused before the cast, which would turn it into a
// huge size.
template <typename Convert>
int Receiver::readAudio(int n, Convert convert) {
    if (n < 0) {
        return -1;
    }
    std::lock_guard<std::mutex> audio(audioMutex_);
    std::size_t k = 0;
    return static_cast<int>(audio_.read(static_cast<std::size_t>(n), [&](const float* main, const float* raw) {
        convert(k++, main, raw);
    }));
}

int Receiver::audioAvailable() {
    std::lock_guard<std::mutex> audio(audioMutex_);
    return static_cast<int>(audio_.unread());
}

int Receiver::readAudioF32(float* out, int n) {
    if (out == nullptr) {
        return -1;
    }
    // The mean of left and right, so a signal equal in both keeps its level.
    return readAudio(n, [out](std::size_t k, const float* m, const float*) { out[k] = (m[0] + m[1]) * 0.5f; });
}

int Receiver::readAudioS16(std::int16_t* out, int n) {
    if (out == nullptr) {
        return -1;
    }
    return readAudio(n, [out](std::size_t k, const float* m, const float*) { out[k] = toS16((m[0] + m[1]) * 0.5f); });
}

// The count is in frames, so the buffer needs room for 2 * n values, left first.
int Receiver::readAudioStereoF32(float* out, int n) {
    if (out == nullptr) {
        return -1;
    }
    return readAudio(n, [out](std::size_t k, const float* m, const float*) {
        out[2 * k] = m[0];
        out[2 * k + 1] = m[1];
    });
}

int Receiver::readAudioStereoS16(std::int16_t* out, int n) {
    if (out == nullptr) {
        return -1;
    }
    return readAudio(n, [out](std::size_t k, const float* m, const float*) {
        out[2 * k] = toS16(m[0]);
        out[2 * k + 1] = toS16(m[1]);
    });
}

// Both buffers are required and take 2 * n values each. They are filled from the same frames, so
// main and raw stay aligned.
int Receiver::readAudioBoth(float* main, float* raw, int n) {
    if (main == nullptr || raw == nullptr) {
        return -1;
    }
    return readAudio(n, [main, raw](std::size_t k, const float* m, const float* r) {
        main[2 * k] = m[0];
        main[2 * k + 1] = m[1];
        raw[2 * k] = r[0];
        raw[2 * k + 1] = r[1];
    });
}

void Receiver::fillStats(Stats& s) {
    std::memset(&s, 0, sizeof(s));
    std::lock_guard<std::mutex> lock(mainMutex_);
    s.input_rate_hz = inputRate_;
    s.channel_rate_hz = channelRate_;
    s.decimation = decimation_;
    s.stage_count = static_cast<std::int32_t>(chain_.size());
    // The record takes at most eight tap counts, while stage_count still reports the full number.
    for (std::size_t k = 0; k < chain_.size() && k < 8; ++k) {
        s.stage_taps[k] = chain_[k].tapCount;
    }
    s.channel_taps = channelFilter_.tapCount;
    s.resampler_taps_per_phase = audioResampler_.tapsPerPhase;
    s.mode = mode_;
    s.channel_bandwidth_hz = channelBandwidth_;
    s.offset_hz = offset_;
    // The floors keep the logarithms finite: silence reads -200 dB and a vanished gain -120 dB.
    s.channel_level_db = static_cast<float>(10.0 * std::log10(std::max(channelPower_, 1e-20)));
    s.audio_level_db = audioLevelDb_;
    s.agc_gain_db = static_cast<float>(20.0 * std::log10(std::max(agcGain_, 1e-6f)));
    s.squelch_open = squelchOpen_ ? 1 : 0;
    s.samples_fed = samplesFed_;
    s.audio_frames_made = framesMade_;
    s.spectrum_frames = spectrum_.framesComputed();
    // Taken while the main lock is held. Code needing both must use this order, or two threads
    // could block each other.
    std::lock_guard<std::mutex> audio(audioMutex_);
    s.audio_frames_dropped = audio_.dropped();
    s.audio_frames_missed = audio_.missed();
}

}  // namespace sdrdsp_rx
