/*
 * Takes blocks of I/Q samples in several formats and drives the spectrum, the zoom and the
 * demodulator from them. Each feed call locks mainMutex_, cuts its block into chunks and sends
 * each down one of two paths: raw int16 straight into the spectrum schedule when nothing else
 * needs corrected samples, or converted floats through DC removal, spectrum, zoom and
 * demodulation. Setters take the same lock, so a change falls between feeds. Audio has a lock of
 * its own, taken after mainMutex_ where both are held.
 */
#include "sdrdsp/rx/Receiver.h"

#include "sdrdsp/rx/WorkBuffer.h"
#include <algorithm>
#include <bit>
#include <cmath>

namespace sdrdsp_rx {

namespace {

// Bounds the scratch buffers whatever the caller's block size: 40000 samples run as 16384, 16384
// and 7232.
constexpr std::size_t kChunk = 16384;
constexpr float kInt16Scale = 1.0f / 32768.0f;

// A value read under the lock that guards it; copied before the lock drops.
template <typename T>
T copyUnder(std::mutex& mutex, const T& value) {
    std::lock_guard<std::mutex> lock(mutex);
    return value;
}

// The direct path's view of the spectrum schedule over raw int16 samples:
// skipped samples only move the DC estimate, stored ones are converted and
// corrected one by one.
// The stored samples are corrected with the lane form of the one-pole rule,
// which gives the same values up to rounding and runs four recurrences at once.
// With a track of the block both steps take the estimate from it instead.
struct Int16Sink {
    const std::int16_t* i;
    const std::int16_t* q;
    DcRemover* dc;  // null when DC removal is off
    std::vector<float>& tmpI;
    std::vector<float>& tmpQ;
    const DcTrack* track;  // null: none; else sample 0 here is trackFrom there
    std::size_t trackFrom;
    RingRecord* record = nullptr;  // when set, told of every sample, sample 0 at position
    std::uint64_t position = 0;

    void skip(std::size_t start, std::size_t n) {
        if (record != nullptr) {
            record->skipped(position + start, n);
        }
        if (dc == nullptr) {
            return;
        }
        if (track != nullptr) {
            dc->advanceTracked(*track, trackFrom + start, n);
        } else {
            dc->advanceInt16(i + start, q + start, n);
        }
    }
    std::uint64_t positionOf(std::size_t start) const { return position + start; }
    // A frame's first store can be followed only where the record and the
    // block's track say how every sample is corrected.
    bool gridStart(std::size_t start, GridStart* begins) const {
        if (record == nullptr || dc == nullptr || track == nullptr) {
            return false;
        }
        begins->position = position + start;
        // The doubles are carried as their bit patterns, so the estimate is kept exactly, with no
        // rounding on the way.
        begins->estimateI = std::bit_cast<std::uint64_t>(dc->estimateI());
        begins->estimateQ = std::bit_cast<std::uint64_t>(dc->estimateQ());
        begins->dcAlpha = std::bit_cast<std::uint64_t>(dc->alpha());
        return true;
    }
    void note(std::size_t start, std::size_t n) {
        if (record != nullptr) {
            const bool tracked = dc != nullptr && track != nullptr;
            record->stored(position + start, n, tracked, tracked ? dc->estimateI() : 0.0,
                           tracked ? dc->estimateQ() : 0.0, tracked ? dc->alpha() : 0.0);
        }
    }
    // A run that a leader stored as this store would: the estimate moves
    // over it as the correction moves it (gridStart held, so dc and track
    // are set).
    void pass(std::size_t start, std::size_t n) {
        // Noted before the estimate advances, because the record takes the estimate that holds at
        // the run's first sample. The store below keeps the same order.
        note(start, n);
        dc->advanceTracked(*track, trackFrom + start, n);
    }
    void store(std::size_t start, std::size_t n, std::complex<float>* ring) {
        note(start, n);
        if (dc != nullptr && track != nullptr) {
            dc->correctTracked(*track, trackFrom + start, i + start, q + start, n, ring);
            return;
        }
        // A pending reseed or a run under 64 samples takes the slower route through float scratch
        // below. A null dc ends there too and is only scaled.
        if (dc != nullptr && !dc->reseedPending() && n >= 64) {
            dc->correctInt16(i + start, q + start, n, ring);
            return;
        }
        // The scratch is the receiver's own feed buffers, free here because a chunk on the direct
        // path never converts into them.
        grow(tmpI, n);
        grow(tmpQ, n);
        for (std::size_t k = 0; k < n; ++k) {
            tmpI[k] = static_cast<float>(i[start + k]) * kInt16Scale;
            tmpQ[k] = static_cast<float>(q[start + k]) * kInt16Scale;
        }
        if (dc != nullptr) {
            dc->removeBlockParallel(tmpI.data(), tmpQ.data(), n);
        }
        for (std::size_t k = 0; k < n; ++k) {
            ring[k] = {tmpI[k], tmpQ[k]};
        }
    }
};

// The same interface over samples that processBlock has already corrected, so skipping has no
// estimate to move. It keeps no record and refuses every grid start.
struct FloatSink {
    const float* i;
    const float* q;

    void skip(std::size_t, std::size_t) {}
    std::uint64_t positionOf(std::size_t start) const { return start; }
    bool gridStart(std::size_t, GridStart*) const { return false; }
    void pass(std::size_t, std::size_t) {}
    void store(std::size_t start, std::size_t n, std::complex<float>* ring) {
        for (std::size_t k = 0; k < n; ++k) {
            ring[k] = {i[start + k], q[start + k]};
        }
    }
};

}  // namespace

// The spectrum gets its size before resetPublishedSpectrum reads it, and the default bandwidth and
// rate are in place before the chain is first configured.
Receiver::Receiver() {
    channelBandwidth_ = modeDefaultBandwidth(0);
    spectrum_.rebuild(1024);
    resetPublishedSpectrum();
    bg_.setRate(inputRate_);
    reconfigure(false);
}

void Receiver::resetPublishedSpectrum() {
    const std::size_t n = static_cast<std::size_t>(spectrum_.size());
    std::lock_guard<std::mutex> out(outputMutex_);
    publishedSlot_ = -1;
    // The frame holds linear powers; the conversion to decibels lifts zero to 1e-20, hence -200.
    spectrumFrame_.assign(n, 0.0f);  // -200 dB
    spectrumNew_ = false;
    spectrumLength_ = static_cast<std::int32_t>(n);
}

// The direct callback is asked first for every chunk, and true means it has dealt with the
// samples. Otherwise they are converted into scratch, which processBlock may then overwrite while
// the caller's block stays untouched.
template <typename Convert, typename Direct>
void Receiver::feedChunks(std::size_t count, Convert convert, Direct direct) {
    for (std::size_t start = 0; start < count; start += kChunk) {
        const std::size_t n = std::min(kChunk, count - start);
        if (direct(start, n)) {
            continue;
        }
        grow(feedI_, n);
        grow(feedQ_, n);
        for (std::size_t k = 0; k < n; ++k) {
            convert(start + k, feedI_[k], feedQ_[k]);
        }
        processBlock(feedI_.data(), feedQ_.data(), n);
    }
}

namespace {

constexpr auto kNoDirectPath = [](std::size_t, std::size_t) { return false; };

}  // namespace

int Receiver::feedIq16(const std::int16_t* i, const std::int16_t* q, int count) {
    return feedIq16Tracked(i, q, count, nullptr);
}

// An empty block is valid and returns 0; only null pointers and negative counts are refused. The
// locked variant checks nothing and expects mainMutex_ to be held.
int Receiver::feedIq16Tracked(const std::int16_t* i, const std::int16_t* q, int count, const DcTrack* track) {
    if (i == nullptr || q == nullptr || count < 0) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    feedIq16TrackedLocked(i, q, count, track);
    return 0;
}

void Receiver::feedIq16TrackedLocked(const std::int16_t* i, const std::int16_t* q, int count, const DcTrack* track) {
    spectrum_.feedFrom(nullptr);
    // A track of another length or coefficient would give wrong estimates, so it is dropped and
    // the estimate is worked out from the samples.
    if (!trackFits(track, count)) {
        track = nullptr;
    }
    feedChunks(
        static_cast<std::size_t>(count),
        [&](std::size_t k, float& outI, float& outQ) {
            outI = static_cast<float>(i[k]) * kInt16Scale;
            outQ = static_cast<float>(q[k]) * kInt16Scale;
        },
        [&](std::size_t start, std::size_t n) {
            if (feedsDirect()) {
                // The sample pointers move with the chunk but the track spans the whole call, so
                // start is handed on as the offset into it.
                feedChunkDirect(i + start, q + start, n, track, start);
                return true;
            }
            return false;
        });
}

int Receiver::feedIq16Shared(const std::int16_t* i, const std::int16_t* q, int count, const DcTrack* track,
                             std::uint64_t position, FrameShare* share) {
    if (i == nullptr || q == nullptr || count < 0) {
        return -1;
    }
    // Declared before shareFor and so destroyed after it: the share is withdrawn while the lock is
    // still held.
    std::lock_guard<std::mutex> lock(mainMutex_);
    // The share and its work area for this call only, also when memory
    // runs out within it.
    struct ShareFor {
        Receiver& rx;
        ~ShareFor() {
            rx.lendTransformWork(nullptr);
            rx.spectrum_.shareThrough(nullptr);
        }
    } shareFor{*this};
    lendTransformWork(share != nullptr ? &share->work() : nullptr);
    // The fallback passes the track on, since it may still serve this receiver alone when only the
    // share is missing.
    if (share == nullptr || !feedsDirect() || !trackFits(track, count)) {
        // Frames that cannot be shared: the record loses track of the ring.
        spectrum_.ringRecord().lose();
        feedIq16TrackedLocked(i, q, count, track);
        return 0;
    }
    spectrum_.ringRecord().feedThrough(share);
    spectrum_.feedFrom(share);
    const std::size_t first = frameGridStart(position, static_cast<std::size_t>(count));
    spectrum_.shareThrough(share);
    feedChunks(
        static_cast<std::size_t>(count) - first, [](std::size_t, float&, float&) {},
        [&](std::size_t start, std::size_t n) {
            // Chunks count from first, while samples, track and position count from the start of
            // the call. With first at 100, the second chunk begins at 16484.
            const std::size_t at = first + start;
            // A reseed moves the estimate away from the one the recorded samples were corrected
            // with, so the record is given up before the chunk is fed.
            if (dc_.reseedPending() && !spectrum_.ringRecord().empty()) {
                spectrum_.ringRecord().lose();
            }
            feedChunkDirect(i + at, q + at, n, track, at, &spectrum_.ringRecord(), position + at);
            return true;
        });
    return 0;
}

void Receiver::lendTransformWork(TransformWork* work) {
    spectrum_.lendWork(work);
    zoom_.lendWork(work);
}

// Blocks corrected by the block's DC track go straight into the spectrum:
// no demodulation and no running zoom need the corrected samples.
bool Receiver::feedsDirect() const {
    // The zoom counts only while the spectrum runs, because processBlock runs it only then.
    // Without dcBlockParallel_ the samples need the one-pole form, which the float path applies.
    return dcBlockParallel_ && !demodEnabled_ && !(spectrum_.fps > 0.0f && zoom_.on());
}

bool Receiver::trackFits(const DcTrack* track, int count) const {
    // The coefficients are compared for exact equality, since even a slightly different one yields
    // another sequence of estimates.
    return track != nullptr && track->size() == static_cast<std::size_t>(count) && track->alpha() == dc_.alpha();
}

int Receiver::feedIq16Interleaved(const std::int16_t* iq, int count) {
    if (iq == nullptr || count < 0) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    spectrum_.feedFrom(nullptr);
    feedChunks(
        static_cast<std::size_t>(count),
        [&](std::size_t k, float& outI, float& outQ) {
            outI = static_cast<float>(iq[2 * k]) * kInt16Scale;
            outQ = static_cast<float>(iq[2 * k + 1]) * kInt16Scale;
        },
        kNoDirectPath);
    return 0;
}

int Receiver::feedCf32(const float* iq, int count) {
    if (iq == nullptr || count < 0) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    spectrum_.feedFrom(nullptr);
    feedChunks(
        static_cast<std::size_t>(count),
        [&](std::size_t k, float& outI, float& outQ) {
            // Already in float, so taken over unscaled. The copy is still needed, as DC removal
            // works in place.
            outI = iq[2 * k];
            outQ = iq[2 * k + 1];
        },
        kNoDirectPath);
    return 0;
}

void Receiver::feedChunkDirect(const std::int16_t* i, const std::int16_t* q, std::size_t count,
                               const DcTrack* track, std::size_t trackFrom, RingRecord* record,
                               std::uint64_t position) {
    samplesFed_ += count;
    secondsFed_ += static_cast<double>(count) / inputRate_;
    if (dcRemoval_) {
        dc_.seedFromInt16(i, q, count);
    }
    // With the spectrum off nothing is stored, yet the estimate keeps following the signal, so it
    // is current when frames start again.
    if (spectrum_.fps <= 0.0f) {
        if (dcRemoval_ && track != nullptr) {
            dc_.advanceTracked(*track, trackFrom, count);
        } else if (dcRemoval_) {
            dc_.advanceInt16(i, q, count);
        }
        return;
    }
    Int16Sink sink{i, q, dcRemoval_ ? &dc_ : nullptr, feedI_, feedQ_, track, trackFrom, record, position};
    spectrum_.schedule(count, inputRate_, sink, [this] { afterSpectrumFrame(); });
}

void Receiver::removeDc(float* i, float* q, std::size_t count) {
    // The block-parallel form differs from the one-pole form by rounding, so it is used only while
    // no audio is made from the samples.
    if (dcBlockParallel_ && !demodEnabled_) {
        dc_.removeBlockParallel(i, q, count);
    } else {
        dc_.removeOnePole(i, q, count);
    }
}

void Receiver::processBlock(float* i, float* q, std::size_t count) {
    if (count == 0) {
        return;
    }
    samplesFed_ += count;
    secondsFed_ += static_cast<double>(count) / inputRate_;
    // Runs first and in place, so that spectrum, zoom and demodulator all see the same corrected
    // samples.
    if (dcRemoval_) {
        removeDc(i, q, count);
    }
    if (spectrum_.fps > 0.0f) {
        runSpectrum(i, q, count);
        if (zoom_.on()) {
            runZoom(i, q, count);
        }
    }
    if (!demodEnabled_) {
        return;
    }
    demodulate(i, q, count);
}

void Receiver::runSpectrum(const float* i, const float* q, std::size_t count) {
    FloatSink sink{i, q};
    spectrum_.schedule(count, inputRate_, sink, [this] { afterSpectrumFrame(); });
}

void Receiver::afterSpectrumFrame() {
    if (autoSquelch_) {
        updateNoiseEstimate();
    }
    if (mode_ == 1) {
        // About twice a second.
        const int every = std::max(static_cast<int>(0.5f * spectrum_.fps), 1);
        // At 25 frames a second the scan runs every 12 frames; below 2 the product truncates to 0
        // and is raised to 1, a scan on each frame.
        if (++bandActivityFrames_ >= every) {
            bandActivityFrames_ = 0;
            scanBandActivity();
        }
    }
    publishSpectrum();
}

int Receiver::setDemodEnabled(unsigned on) {
    if (on > 1) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    const bool want = on != 0;
    // Asking for the present state does nothing, so a repeated call does not interrupt running
    // audio.
    if (want == demodEnabled_) {
        return 0;
    }
    demodEnabled_ = want;
    if (!want) {
        releaseChain();
        // Unread audio is dropped so that old sound does not play when demodulation is switched on
        // again. The order, mainMutex_ and then audioMutex_, matches withAudio.
        std::lock_guard<std::mutex> audio(audioMutex_);
        audio_.dropUnread();
        return 0;
    }
    if (chainReleased_) {
        // The clean restart with the chain designed anew. Memory that cannot
        // be had for it leaves demodulation off (the handle reports the
        // call's failure), not on with half a chain.
        try {
            reconfigure(false);
        } catch (...) {
            // Set back before the rethrow; left on, the next attempt to enable would return early
            // as no change.
            demodEnabled_ = false;
            releaseChain();
            throw;
        }
        levelReseed_ = true;
        if (mode_ == 2) {
            wfmFill_ = 0;
            forgetStation();
        }
        return 0;
    }
    // The chain was kept, so its filters stay as designed and only their contents are cleared.
    restartChainClean();
    return 0;
}

// Empties every filter history and abandons a running crossfade along with any queued update, so
// no sample from before the restart reaches the audio. Expects mainMutex_ to be held.
void Receiver::restartChainClean() {
    levelReseed_ = true;
    for (sdrdsp_blocks::DecimatingFir& stage : chain_) {
        stage.reset();
    }
    channelFilter_.reset();
    nextChain_.clear();
    crossfadeActive_ = false;
    updatePending_ = false;
    crossfade_.oldI.clear();
    crossfade_.oldQ.clear();
    crossfade_.newI.clear();
    crossfade_.newQ.clear();
    chainOutputs_ = 0;
    // Outputs count from zero again, and the present input count becomes the point they are
    // counted from.
    chainStart_ = chainInputCount_;
    audioResampler_.resetHistory();
    restartDemodState();
    if (mode_ == 6 || mode_ == 2) {
        rightResampler_.resetHistory();
    }
    if (mode_ == 2) {
        wfmFill_ = 0;
        forgetStation();
    }
}

// In broadcast FM, whatever was decoded of the station listened to so far
// (PI, names, text, the analyser's view of its multiplex) belongs to it
// alone: a clean restart or a move to another frequency starts afresh.
void Receiver::forgetStation() {
    station_->reset();
    analyser_->resetIfNeeded();
}

int Receiver::setDcRemoval(int on) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    const bool want = on != 0;
    // The estimate stands still while removal is off, so it may be stale when switched on; a call
    // that leaves it on keeps the running estimate.
    if (want && !dcRemoval_) {
        dc_.requestReseed();
    }
    dcRemoval_ = want;
    return 0;
}

int Receiver::setDcBlockParallel(unsigned on) {
    if (on > 1) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    dcBlockParallel_ = on != 0;
    return 0;
}

int Receiver::selectMode(int mode) {
    if (mode < 0 || mode > 6) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    mode_ = mode;
    // A bandwidth set for the previous mode is not carried over, so a caller wanting one must call
    // setBandwidth after this.
    userBandwidth_ = 0.0;
    deemphasisTau_ = mode == 2 ? 50.0f : 0.0f;
    reconfigure(false);
    return 0;
}

int Receiver::setBandwidth(double hz) {
    // The negated comparison also catches NaN, for which every ordering is false; isfinite then
    // rejects infinity. Zero is accepted.
    if (!(hz >= 0.0) || !std::isfinite(hz)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    userBandwidth_ = hz;
    reconfigure(true);
    return 0;
}

// All fields are read under one lock and so describe the same moment. The two stage lists run in
// parallel: entry k of each belongs to stage k.
ChainSummary Receiver::chainSummary() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    ChainSummary s;
    s.channelRateHz = channelRate_;
    s.decimation = decimation_;
    s.bandwidthHz = channelBandwidth_;
    s.passbandLowHz = passbandLow_;
    s.passbandHighHz = passbandHigh_;
    for (const sdrdsp_blocks::DecimatingFir& stage : chain_) {
        s.stageFactors.push_back(stage.decimation());
        s.stageTaps.push_back(stage.tapCount);
    }
    s.channelTaps = channelFilter_.tapCount;
    s.channelComplex = channelFilter_.isComplex();
    s.delaySamples = chainDelay_;
    s.crossfadeActive = crossfadeActive_;
    s.updatePending = updatePending_;
    return s;
}

double Receiver::dcEstimateI() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    return dc_.estimateI();
}

double Receiver::dcEstimateQ() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    return dc_.estimateQ();
}

std::uint64_t Receiver::samplesFed() { return copyUnder(mainMutex_, samplesFed_); }

std::uint64_t Receiver::spectrumFramesComputed() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    return spectrum_.framesComputed();
}

bool Receiver::demodPartsMade() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    return station_.made() || analyser_.made() || noiseReducer_.made();
}

int Receiver::frameTag() { return copyUnder(mainMutex_, frameTag_); }

double Receiver::tunerCentre() { return copyUnder(mainMutex_, tunerCentre_); }

double Receiver::offset() { return copyUnder(mainMutex_, offset_); }

double Receiver::inputRate() { return copyUnder(mainMutex_, inputRate_); }

double Receiver::stationBandwidth() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    return station_->bandwidth();
}

// Takes only audioMutex_, so a reader need not wait for mainMutex_, which a feed holds for its
// whole length.
std::size_t Receiver::audioUnread() {
    std::lock_guard<std::mutex> audio(audioMutex_);
    return audio_.unread();
}

// The callback runs with both locks held and must not call back into methods that take either, as
// std::mutex is not recursive. It should be brief, since feeds wait meanwhile.
void Receiver::withAudio(void (*fn)(AudioRings&, void*), void* user) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    std::lock_guard<std::mutex> audio(audioMutex_);
    fn(audio_, user);
}

}  // namespace sdrdsp_rx
