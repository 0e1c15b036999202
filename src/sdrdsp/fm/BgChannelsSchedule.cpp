// Which frequencies are candidates and which of them hold one of the few
// station decoders: list stations first, then the band stations found by the
// scan, the never-reported before the longest-rested.
#include "sdrdsp/fm/BgChannels.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace sdrdsp_fm {

namespace {

// Keeps the set of candidates and shares the decoders out among them. rebuildList makes candidates
// from the settings' list, the scan adds its own, and prune drops those that neither claims.
// schedule serves due list stations first, if need be with a decoder taken from a band station,
// then fills what is left with band stations. startDecoder and releaseDecoder attach and detach.
// Candidates are held by unique_ptr, so the raw pointers in listCandidates_ survive growth and
// compaction of the vector while their candidates stay listed.
constexpr double kPassHz = 90000.0;
constexpr double kStopHz = 117000.0;
constexpr double kMaxBandwidthHz = 180000.0;

// Never reported beats reported; among reported the longer rested.
bool restedLonger(bool aReported, std::int64_t aTime, bool bReported,
                  std::int64_t bTime) {
    if (aReported != bReported) {
        return !aReported;
    }
    // Two that never reported tie and give false, so the one met first keeps its place.
    return aReported && aTime < bTime;
}

}  // namespace

BgChannels::Candidate* BgChannels::findCandidate(double frequencyHz) {
    for (const auto& c : candidates_) {
        // One hertz of tolerance lets the scan and the list share a candidate despite rounding.
        if (std::fabs(c->frequencyHz - frequencyHz) <= 1.0) {
            return c.get();
        }
    }
    return nullptr;
}

void BgChannels::rebuildList() {
    for (const auto& c : candidates_) {
        c->listed = 0;
    }
    listCandidates_.clear();
    for (std::size_t k = 0; k < applied_.list.size(); ++k) {
        const double x = applied_.list[k];
        // Looks at earlier entries only, so the first of several equal frequencies is the one
        // kept.
        const bool repeated = std::any_of(applied_.list.begin(), applied_.list.begin() + static_cast<std::ptrdiff_t>(k),
                                          [x](double y) { return std::fabs(y - x) <= 1.0; });
        if (repeated) {
            continue;
        }
        if (listCandidates_.size() >= kMaxListed) {
            break;
        }
        // Reusing the candidate keeps its reports and collected RadioText across a change of the
        // list.
        Candidate* c = findCandidate(x);
        if (c == nullptr) {
            auto fresh = std::make_unique<Candidate>();
            // usable is left alone here; applySettings runs refreshUsable after the rebuild.
            fresh->frequencyHz = x;
            fresh->offsetHz = x - applied_.centre;
            c = fresh.get();
            candidates_.push_back(std::move(fresh));
        }
        c->listed = 1;
        listCandidates_.push_back(c);
    }
    // Must follow the marking above, or stations that stay on the list would be dropped with the
    // others.
    prune();
}

bool BgChannels::isDue(const Candidate& c) const {
    if (!c.usable || c.decoding) {
        return false;
    }
    double rest = 0.0;
    if (c.listed) {
        rest = applied_.scan.listRevisitSeconds;
    } else {
        // A band station must have shown up in the latest scan; one that has faded gets no further
        // visits.
        if (!applied_.bandEnabled || !c.found || !c.inLastScan) {
            return false;
        }
        rest = c.summary.pi >= 0 ? applied_.band.revisitSeconds : applied_.band.revisitNoPiSeconds;
    }
    if (!c.hasReport) {
        return true;
    }
    // The rest is counted in samples: 60 s at a rate of 2400000 is 144000000.
    return static_cast<double>(sampleClock_ - c.lastReportTime) >= rest * applied_.rate;
}

// Tells workerLoop whether samples are needed although nothing is decoding. If not, push sends
// only the count of the time passed.
bool BgChannels::wantsSamples() const {
    if (holdOffSamples_ > 0 || scanDue()) {
        return true;
    }
    return std::any_of(candidates_.begin(), candidates_.end(), [this](const auto& c) { return isDue(*c); });
}

void BgChannels::schedule() {
    const int a = applied_.scan.channels;
    // The list's share is part of the total, not added to it: 1 list channel and 3 band channels
    // make 3 decoders, not 4.
    const int total = applied_.bandEnabled ? std::max(a, applied_.band.channels) : a;
    int attached = 0;
    int listedAttached = 0;
    for (const auto& c : candidates_) {
        attached += c->decoding;
        listedAttached += c->decoding && c->listed ? 1 : 0;
    }
    while (listedAttached < a) {
        Candidate* pick = nullptr;
        for (Candidate* c : listCandidates_) {
            if (isDue(*c) && (pick == nullptr || restedLonger(c->hasReport, c->lastReportTime, pick->hasReport,
                                                              pick->lastReportTime))) {
                pick = c;
            }
        }
        if (pick == nullptr) {
            break;
        }
        // With every decoder taken, the band visit with the shortest dwell is given up, since it
        // has the least to lose.
        if (attached >= total) {
            Candidate* shortest = nullptr;
            for (const auto& c : candidates_) {
                if (c->decoding && !c->listed && (shortest == nullptr || c->dwellSeconds < shortest->dwellSeconds)) {
                    shortest = c.get();
                }
            }
            if (shortest == nullptr) {
                return;
            }
            releaseDecoder(*shortest);
            --attached;
        }
        startDecoder(*pick);
        if (!pick->decoding) {
            if (!pick->usable) {
                continue;  // refused by the extractor: not due again until the settings change
            }
            break;  // out of memory: try again with the next block
        }
        ++listedAttached;
        ++attached;
    }
    if (!applied_.bandEnabled) {
        return;
    }
    while (attached < total) {
        Candidate* pick = nullptr;
        for (const auto& c : candidates_) {
            if (c->listed || !isDue(*c)) {
                continue;
            }
            // Never reported comes first, and among those the stronger scan level: -40 dB goes
            // before -55 dB. Among reported stations the oldest report wins.
            if (pick == nullptr) {
                pick = c.get();
            } else if (c->hasReport != pick->hasReport) {
                pick = c->hasReport ? pick : c.get();
            } else if (!c->hasReport ? c->scanLevelDb > pick->scanLevelDb
                                     : c->lastReportTime < pick->lastReportTime) {
                pick = c.get();
            }
        }
        if (pick == nullptr) {
            return;
        }
        startDecoder(*pick);
        if (!pick->decoding) {
            if (!pick->usable) {
                continue;
            }
            return;
        }
        ++attached;
    }
}

// Callers read the outcome from two flags: decoding is set on success, and usable is cleared only
// when the extractor refuses the channel. Neither change means the decoder could not be allocated.
void BgChannels::startDecoder(Candidate& c) {
    // The stop edge may not pass half the channel rate: at 200000 it is 100000, at 300000 it stays
    // at 117000.
    const sdrdsp_chan::ChannelConfig cfg{c.offsetHz, channelRate_, kPassHz, std::min(channelRate_ / 2.0, kStopHz),
                                         70.0};
    if (!c.extractor.configure(channelizer_, cfg, nullptr)) {
        c.usable = 0;
        return;
    }
    c.extractor.clear();
    std::unique_ptr<StationDecoder> decoder(new (std::nothrow) StationDecoder());
    if (!decoder) {
        return;
    }
    // Only RDS matters here: no stereo, no blanker, no adaptive filters.
    decoder->stereoEnabled = 0;
    decoder->rdsEnabled = 1;
    decoder->impulseBlankerEnabled = 0;
    decoder->adaptiveIfEnabled = 0;
    decoder->equaliserEnabled = 0;
    decoder->adaptiveAudioEnabled = 0;
    decoder->multipathStereoEnabled = 0;
    decoder->rdsBurstLength = 2;
    decoder->rbds = applied_.rdsStandard;
    decoder->configure(channelRate_, kMaxBandwidthHz, 0.0f);
    // Known only after configure; decodeBlock gathers exactly this many samples before each call
    // of the decoder.
    const std::size_t length = decoder->blockLength();
    c.decoder = std::move(decoder);
    c.i.assign(length, 0.0f);
    c.q.assign(length, 0.0f);
    c.mono.assign(length, 0.0f);
    c.difference.assign(length, 0.0f);
    c.extracted.assign(static_cast<std::size_t>(3 * c.extractor.size / 4), {});
    // Only the state of a single visit is cleared. The RadioText assembly stays, so this visit
    // continues where the last one stopped.
    c.rtComplete = 0;
    c.pilotLatch = 0;
    c.rdsLatch = 0;
    c.fill = 0;
    c.dwellSeconds = 0.0;
    c.nextCheck = 0.05;
    c.powerSum = 0.0;
    c.powerCount = 0.0;
    // Set last, so an allocation that throws above does not leave the candidate marked as
    // decoding.
    c.decoding = 1;
    resultsChanged_ = 1;
}

void BgChannels::releaseDecoder(Candidate& c) {
    // May be called without a decoder attached; the channel records are then not rebuilt for
    // nothing.
    if (c.decoding) {
        resultsChanged_ = 1;
    }
    c.decoder.reset();
    c.decoding = 0;
}

// The candidates and their reports stay; only the running work ends.
void BgChannels::releaseAll() {
    for (const auto& c : candidates_) {
        releaseDecoder(*c);
    }
    channelizer_.reset();
    channelizerFed_ = 0;
    scanning_ = 0;
}

// Works in two steps: found marks beyond kMaxFound are withdrawn, then every candidate neither
// listed nor found is removed.
void BgChannels::prune() {
    std::size_t found = 0;
    for (const auto& c : candidates_) {
        found += c->found && !c->listed ? 1 : 0;
    }
    while (found > kMaxFound) {
        Candidate* forget = nullptr;
        for (const auto& c : candidates_) {
            // Stations from the last scan or with a running visit are not forgotten. If only such
            // remain, the number may stay above the limit.
            if (!c->found || c->listed || c->inLastScan || c->decoding) {
                continue;
            }
            if (forget == nullptr ||
                restedLonger(c->hasReport, c->lastReportTime, forget->hasReport, forget->lastReportTime)) {
                forget = c.get();
            }
        }
        if (forget == nullptr) {
            break;
        }
        forget->found = 0;
        --found;
    }
    bool anyDecoding = false;
    std::vector<std::unique_ptr<Candidate>> kept;
    kept.reserve(candidates_.size());
    for (auto& c : candidates_) {
        if (c->listed || c->found) {
            anyDecoding = anyDecoding || c->decoding;
            kept.push_back(std::move(c));
        } else if (c->decoding) {
            // The decoder goes with its candidate, without releaseDecoder, so the change is
            // flagged here.
            resultsChanged_ = 1;
        }
    }
    candidates_ = std::move(kept);
    if (!scanning_ && !anyDecoding) {
        channelizer_.reset();
        channelizerFed_ = 0;
    }
}

}  // namespace sdrdsp_fm
