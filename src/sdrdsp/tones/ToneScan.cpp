/*
 * Control and samples come in by separate calls that meet in the slots. update matches carriers to
 * tracks, ends listens that heard something or ran out of time, and gives free slots to tracks
 * that are due; feed drives the channelizer, whose blocks onBlock turns into phase steps for each
 * active slot's detector. plan must succeed first, since both return at once until then. Tracks
 * hold offsets and are dropped when the centre moves, while findings hold absolute frequencies and
 * outlive it. No locks are taken, so calls on one scan must not overlap.
 */
#include "sdrdsp/tones/ToneScan.h"

#include "sdrdsp/chan/Smooth235.h"
#include "sdrdsp/tones/ToneTables.h"

#include <algorithm>
#include <cmath>

namespace sdrdsp_tones {

namespace {

constexpr double kPlanResolutionHz = 2000.0;
constexpr unsigned kMaxPlanSize = 65536;
constexpr double kSameCarrierHz = 4000.0;
constexpr double kSameFindingHz = 3000.0;
constexpr double kListenSeconds = 4.0;
constexpr double kRecheckSeconds = 30.0;
constexpr double kStaleSeconds = 3.0;
constexpr double kFindingLifeSeconds = 3600.0;

}  // namespace

std::int32_t invertedEquivalent(std::int32_t code) {
    if (code <= 0) {
        return 0;
    }
    // A positive number that is no valid code gives the word 0, which matches no rotation, so the
    // answer is 0 again. Code 23 gives 47, and 47 gives 23.
    return invertedCodeWithWord(dcsWord(code));
}

bool ToneScan::plan(double inputRate) {
    ready_ = false;
    inputRate_ = inputRate;
    channelRate_ = 0.0;
    const double top = std::floor(inputRate / 20000.0);
    // A rate of 2.4 MHz starts the search at n = 120, a channel rate of 20 kHz; smaller n only
    // raise that rate. Below 40 kHz, or for NaN, n starts at 1 and the loop never runs. The cap at
    // 1e6 keeps the cast within int.
    for (int n = top >= 2.0 ? static_cast<int>(std::min(top, 1e6)) : 1; n >= 2; --n) {
        if (!sdrdsp_chan::isSmooth235(static_cast<std::int32_t>(n))) {
            continue;
        }
        const double rate = inputRate / n;
        const unsigned size = sdrdsp_chan::chooseChannelizerSize(&rate, 1, inputRate, kPlanResolutionHz);
        if (size >= 1 && size <= kMaxPlanSize && channelizer_.configure(static_cast<int>(size), inputRate)) {
            channelRate_ = rate;
            ready_ = true;
            break;
        }
    }
    // The slots were configured against the former channelizer setup, so they are freed even when
    // planning fails.
    freeSlots();
    tracks_.clear();
    feeding_ = false;
    return ready_;
}

void ToneScan::freeSlots() {
    for (Slot& s : slots_) {
        s.active = false;
        s.trackId = 0;
    }
}

int ToneScan::activeSlots() const {
    int n = 0;
    for (const Slot& s : slots_) {
        n += s.active ? 1 : 0;
    }
    return n;
}

std::int32_t ToneScan::slotTrack(int slot) const {
    const Slot& s = slots_[static_cast<std::size_t>(slot)];
    return s.active ? s.trackId : 0;
}

void ToneScan::feed(const float* i, const float* q, std::size_t count) {
    if (!ready_) {
        return;
    }
    if (activeSlots() == 0) {
        // The reset happens once, on the first idle block, so that the next listen does not start
        // on samples from before the pause.
        if (feeding_) {
            channelizer_.reset();
            feeding_ = false;
        }
        return;
    }
    feeding_ = true;
    if (interleaved_.size() < count) {
        interleaved_.resize(count);
    }
    for (std::size_t k = 0; k < count; ++k) {
        interleaved_[k] = {i[k], q[k]};
    }
    channelizer_.feed(interleaved_.data(), count,
                      [this](const sdrdsp_chan::Channelizer::Block& block) { onBlock(block); });
}

void ToneScan::onBlock(const sdrdsp_chan::Channelizer::Block& block) {
    for (Slot& s : slots_) {
        if (!s.active) {
            continue;
        }
        const int n = s.channel.extract(block, s.out.data());
        phaseSteps_.resize(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            const std::complex<float> z = s.out[static_cast<std::size_t>(k)];
            const std::complex<float> p = s.previous;
            // The product of z and the conjugate of p has the phase advance since the last sample
            // as its angle. A steady 3 kHz offset at 20 kHz gives 2π·3000/20000, about 0.94 rad
            // per sample, so the steps are the demodulated FM. Keeping previous in the slot joins
            // blocks without a jump.
            const float re = z.real() * p.real() + z.imag() * p.imag();
            const float im = z.imag() * p.real() - z.real() * p.imag();
            phaseSteps_[static_cast<std::size_t>(k)] = std::atan2(im, re);
            s.previous = z;
        }
        s.detector->process(phaseSteps_.data(), static_cast<std::size_t>(n), false);
    }
}

ToneScan::Track* ToneScan::trackWithId(std::int32_t id) {
    Track* found = nullptr;
    for (Track& t : tracks_) {
        if (t.id == id) {
            found = &t;  // the last one bearing the id
        }
    }
    return found;
}

void ToneScan::record(double frequencyHz, double toneHz, std::int32_t dcsCode, float levelDb, double now) {
    auto it = std::find_if(results_.begin(), results_.end(), [frequencyHz](const Result& r) {
        return std::fabs(r.frequencyHz - frequencyHz) <= kSameFindingHz;
    });
    Result r;
    r.frequencyHz = frequencyHz;
    r.since = now;
    if (it != results_.end()) {
        // The old entry's frequency is kept, so repeated findings do not drift, and since restarts
        // only when the tone or code differs.
        r = *it;
        results_.erase(it);
        if (r.toneHz != toneHz || r.dcsCode != dcsCode) {
            r.since = now;
        }
    }
    r.toneHz = toneHz;
    r.dcsCode = dcsCode;
    r.invertedEquivalent = invertedEquivalent(dcsCode);
    r.lastSeen = now;
    r.levelDb = levelDb;
    results_.push_back(r);
    // A call adds at most one entry, so removing one restores the limit.
    if (results_.size() > kMaxResults) {
        results_.erase(results_.begin());
    }
}

void ToneScan::report(std::int32_t dcsCode, double frequencyHz, double toneHz, float levelDb, double now) {
    record(frequencyHz, toneHz, dcsCode > 0 ? dcsCode : 0, levelDb, now);
}

void ToneScan::dropStaleTracks(double now) {
    std::erase_if(tracks_, [now](const Track& t) { return now - t.lastSeen > kStaleSeconds; });
}

// What a slot heard decides its track's next try.
void ToneScan::listen(const Slot& slot, Track& track, double now) {
    const std::int32_t c = slot.detector->ctcssResult();
    const std::int32_t d = slot.detector->dcsResult();
    if (c >= 0 || d > 0) {
        const double tone = c >= 0 ? ctcssTones[static_cast<std::size_t>(c)] : 0.0;
        record(centre_ + track.frequencyHz, tone, d > 0 ? d : 0, track.levelDb, now);
        track.hasResult = true;
        track.backoff = 10.0;
        track.nextTry = now + kRecheckSeconds;
        return;
    }
    // The waits after silent listens grow 10, 20, 40, then 60 s and stay there; a success sets the
    // next one back to 10.
    track.hasResult = false;
    track.nextTry = now + track.backoff;
    track.backoff = std::min(2.0 * track.backoff, 60.0);
}

void ToneScan::update(const std::vector<Carrier>& carriers, double centre, double now) {
    if (!ready_) {
        return;
    }
    if (!(centre == centre_)) {
        centre_ = centre;
        freeSlots();
        tracks_.clear();
    }
    for (const Carrier& c : carriers) {
        auto it = std::find_if(tracks_.begin(), tracks_.end(), [&c](const Track& t) {
            return std::fabs(t.frequencyHz - c.offsetHz) <= kSameCarrierHz;
        });
        if (it != tracks_.end()) {
            // The track keeps the frequency it was created with, so a carrier that wanders more
            // than 4 kHz from there becomes a new track.
            it->levelDb = c.levelDb;
            it->lastSeen = now;
            continue;
        }
        Track t;
        t.id = ++lastId_;
        t.frequencyHz = c.offsetHz;
        t.lastSeen = now;
        // Due at once, so this same pass can give it a slot.
        t.nextTry = now;
        t.levelDb = c.levelDb;
        tracks_.push_back(t);
    }
    for (const Track& t : tracks_) {
        // A carrier still present keeps its finding alive between rechecks without using a slot.
        // The exact comparison works because lastSeen was set from this same now.
        if (t.lastSeen != now || !t.hasResult) {
            continue;
        }
        for (Result& r : results_) {
            if (std::fabs(r.frequencyHz - (centre_ + t.frequencyHz)) <= kSameFindingHz) {
                r.lastSeen = now;
                r.levelDb = t.levelDb;
            }
        }
    }
    for (Slot& s : slots_) {
        if (!s.active) {
            continue;
        }
        Track* t = trackWithId(s.trackId);
        if (t == nullptr) {
            s.active = false;
            continue;
        }
        const bool heard = s.detector->ctcssResult() >= 0 || s.detector->dcsResult() > 0;
        if (heard || now - s.start > kListenSeconds) {
            // Runs before stale tracks go, so a listen that ends now is recorded even if its
            // carrier has just vanished.
            listen(s, *t, now);
            s.active = false;
        }
    }
    dropStaleTracks(now);
    // Frees the slots of tracks just dropped, in time for assignSlots to reuse them.
    for (Slot& s : slots_) {
        if (s.active && trackWithId(s.trackId) == nullptr) {
            s.active = false;
        }
    }
    assignSlots(now);
    while (!results_.empty() && now - results_.front().lastSeen > kFindingLifeSeconds) {
        results_.erase(results_.begin());
    }
}

void ToneScan::assignSlots(double now) {
    // These pointers stay valid because nothing in this method adds or removes tracks.
    std::vector<Track*> candidates;
    for (Track& t : tracks_) {
        const bool listened = std::any_of(slots_.begin(), slots_.end(),
                                          [&t](const Slot& s) { return s.active && s.trackId == t.id; });
        if (!listened && now >= t.nextTry && t.lastSeen == now) {
            candidates.push_back(&t);
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Track* a, const Track* b) { return a->levelDb > b->levelDb; });
    const sdrdsp_chan::ChannelConfig base{0.0, channelRate_, 6000.0, std::min(channelRate_ / 2.0, 10000.0), 60.0};
    for (Track* t : candidates) {
        auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.active; });
        if (free == slots_.end()) {
            break;
        }
        sdrdsp_chan::ChannelConfig cfg = base;
        cfg.centreHz = t->frequencyHz;
        // On failure the slot stays free for the next candidate, and the track, its nextTry
        // untouched, stays due.
        if (!free->channel.configure(channelizer_, cfg, nullptr)) {
            continue;
        }
        free->channel.clear();
        // A new detector starts with no result; otherwise update would take the last carrier's
        // tone for this one's.
        free->detector = std::make_unique<ToneDetector>(channelRate_);
        free->trackId = t->id;
        free->start = now;
        free->previous = {1.0f, 0.0f};
        free->out.assign(static_cast<std::size_t>(free->channel.size - free->channel.size / 4), {0.0f, 0.0f});
        free->active = true;
    }
}

}  // namespace sdrdsp_tones
