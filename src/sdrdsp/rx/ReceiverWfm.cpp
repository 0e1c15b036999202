// Broadcast FM in the engine: the channel samples go to the station decoder
// in its block length, its mid and side outputs to 48 kHz and through its
// stereo matrix to the audio stage; the input blocks go to the background
// channels; the station heard is offered to the learned stations.
#include "sdrdsp/rx/Receiver.h"

#include "sdrdsp/rx/WorkBuffer.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace sdrdsp_rx {

namespace {

constexpr double kAudioRateHz = 48000.0;
constexpr double kLearnStepSeconds = 0.25;
// How far the stamps counted from the signal may stray from the wall clock before they are tied to
// it again.
constexpr std::int64_t kClockSlackSeconds = 120;
constexpr std::int64_t kExpireEverySeconds = 600;

}  // namespace

// The station decoder is configured first because its block length sizes the four buffers.
// Resetting the fill drops a partly collected block, whose samples belong to the former setup.
void Receiver::configureWfm() {
    station_->configure(channelRate_, channelBandwidth_, deemphasisTau_);
    const std::size_t length = station_->blockLength();
    wfmI_.assign(length, 0.0f);
    wfmQ_.assign(length, 0.0f);
    wfmMono_.assign(length, 0.0f);
    wfmDifference_.assign(length, 0.0f);
    wfmFill_ = 0;
    if (analyserOn_ && analyserRate_ != inputRate_) {
        analyser_->setRate(inputRate_);
        analyserRate_ = inputRate_;
    }
}

void Receiver::feedBackground(const float* i, const float* q, std::size_t count) {
    const bool wanted = bg_.threadStarted();
    if (!wanted) {
        return;
    }
    bg_.setRdsStandard(rdsRegion_);
    // Cuts the input into pieces of at most kMaxBlock samples; the last one takes the remainder.
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min<std::size_t>(count - done, sdrdsp_fm::BgChannels::kMaxBlock);
        bg_.push(i + done, q + done, static_cast<int>(n));
        done += n;
    }
}

// Collects samples across calls until a block is full, so m need not match the block length. If
// that were 1024, a call with 1500 samples would run one block and leave 476 waiting for the next
// call.
void Receiver::demodulateWfm(const float* i, const float* q, std::size_t m) {
    const std::size_t length = station_->blockLength();
    // With no block length the buffers are empty and the first store would fall outside them.
    if (length == 0) {
        return;
    }
    for (std::size_t k = 0; k < m; ++k) {
        wfmI_[wfmFill_] = i[k];
        wfmQ_[wfmFill_] = q[k];
        if (++wfmFill_ == length) {
            wfmFill_ = 0;
            runWfmBlock(length);
        }
    }
}

void Receiver::runWfmBlock(std::size_t length) {
    station_->process(wfmI_.data(), wfmQ_.data(), length, wfmMono_.data(), wfmDifference_.data());
    wfmMid_.clear();
    wfmSide_.clear();
    audioResampler_.processIq(rightResampler_, wfmMono_.data(), wfmDifference_.data(), length, wfmMid_, wfmSide_);
    // The left and right outputs need both signals, so the shorter one sets the count.
    const std::size_t k = std::min(wfmMid_.size(), wfmSide_.size());
    grow(audioLeft_, k);
    grow(audioRight_, k);
    station_->audioLowpass(wfmMid_.data(), wfmSide_.data(), audioLeft_.data(), audioRight_.data(), k, kAudioRateHz);
    observeLearned(length);
    processAudio(audioLeft_.data(), audioRight_.data(), k);
}

// A clock set in wallClock_ takes precedence over the system time. The import of learned stations
// uses this method too, so both kinds of stamp share one clock.
std::int64_t Receiver::wallSeconds() const {
    return wallClock_ != nullptr ? wallClock_() : static_cast<std::int64_t>(std::time(nullptr));
}

// Runs once per block but acts only after a quarter second of signal, measured in channel samples.
// It then offers the station to the learned ones, provided learning and RDS are on, the tuner
// centre is known and a station code was received.
void Receiver::observeLearned(std::size_t length) {
    learnElapsed_ += static_cast<double>(length) / channelRate_;
    if (learnElapsed_ < kLearnStepSeconds) {
        return;
    }
    learnElapsed_ = 0.0;
    const unsigned pi = station_->rds().record().stationPi;
    if (!learning_ || !(tunerCentre_ > 0.0) || !station_->rdsEnabled || pi == 0) {
        return;
    }
    const std::int64_t now = wallSeconds();
    learnClock_ += kLearnStepSeconds;
    const auto steady = static_cast<std::int64_t>(std::floor(learnClock_));
    std::int64_t stamp = now;
    // Stamps advance with the signal as long as they stay near the wall clock. With base 1000 and
    // steady 50, a wall time of 1100 gives stamp 1050; at 1200 the gap exceeds 120, so the stamp
    // is 1200 and the base becomes 1150. Gaps without a station, during which learnClock_ stands
    // still, are caught up this way.
    if (learnBase_ != 0 && learnBase_ + steady >= now - kClockSlackSeconds &&
        learnBase_ + steady <= now + kClockSlackSeconds) {
        stamp = learnBase_ + steady;
    } else {
        learnBase_ = now - steady;
    }
    const sdrdsp_fm::NameStabiliser& names = station_->nameStabiliser();
    // The stabiliser may still hold the name of another station, so a name counts only if its code
    // matches the one just received.
    const bool named = static_cast<unsigned>(names.pi()) == pi && !names.shownName().empty();
    // A country hint decides alone when there is one; the region setting matters only without it.
    const bool rbds = station_->countryHint[0] != '\0' ? (station_->countryHint[0] == 'U' && station_->countryHint[1] == 'S')
                                                      : rdsRegion_ == 1;
    learned_.observe(static_cast<int>(pi), named ? names.shownName() : std::string{}, stamp, rbds,
                     tunerCentre_ + offset_);
    // Limits the expiry to once in more than 600 seconds of stamp time, rather than at each
    // observation.
    if (stamp - lastExpire_ > kExpireEverySeconds) {
        lastExpire_ = stamp;
        learned_.expire(stamp);
    }
}

}  // namespace sdrdsp_rx
