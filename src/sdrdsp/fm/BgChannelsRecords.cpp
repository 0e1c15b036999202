// What the worker publishes: a record per listed frequency, a record per
// station the band scan found with its status, and the status counters.
#include "sdrdsp/fm/BgChannels.h"

#include "sdrdsp/fm/Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sdrdsp_fm {

namespace {

// Turns the worker's candidates into plain records and hands them over under one lock.
// publishResults builds the station records and counters on every call, but the channel records
// only when resultsChanged_ was set since the last build. For those, fillChannelRecords sorts the
// found candidates by frequency, copies them, and grades them in a second pass, so that
// duplicateStatus compares finished records. Everything is built in local vectors first, so the
// mutex is held only for swaps and plain assignments.
constexpr std::int32_t kDuplicateKhz = 300;
constexpr std::int32_t kImageKhz = 60;
constexpr float kImageDb = 20.0f;

// Measures signal time, not wall time: 240000 samples at a rate of 2400000 give 100 ms. A negative
// time stands for an event that never happened and gives -1, as does a rate that is zero, negative
// or not a number.
std::int32_t msSinceSamples(std::int64_t clock, std::int64_t time, double rate) {
    if (time < 0 || !(rate > 0.0)) {
        return -1;
    }
    // The cap keeps the conversion to 32 bits in range; it is reached after about 23 days.
    return static_cast<std::int32_t>(std::min(static_cast<double>(clock - time) * 1000.0 / rate, 2.0e9));
}

template <typename Record>
void copySummary(Record& out, const BgChannels::VisitSummary& s) {
    out.powerDb = s.powerDb;
    out.offsetHz = s.offsetHz;
    out.pilotSeen = s.pilotSeen;
    out.rdsSeen = s.rdsSeen;
    out.blockErrorPercent = s.blockErrorPercent;
    out.pi = s.pi;
    // The length comes from the destination, so the summary's ps must be at least as large as the
    // record's.
    std::memcpy(out.ps, s.ps, sizeof out.ps);
    out.snrValid = s.snrValid;
    out.snrDb = s.snrDb;
    out.multipathValid = s.multipathValid;
    out.multipath = s.multipath;
}

// Statuses 3 and 4 for a good record with a PI: a stronger record of the same
// PI nearby, or one 20 dB stronger at the mirror frequency.
std::int32_t duplicateStatus(const std::vector<BgChannels::ChannelRecord>& all, std::size_t self, double centreHz) {
    const BgChannels::ChannelRecord& r = all[self];
    // With the centre at 100000 kHz, a record at 100300 kHz has its mirror at 99700 kHz.
    const double mirrorKhz = 2.0 * centreHz / 1000.0 - r.frequencyKhz;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const BgChannels::ChannelRecord& o = all[k];
        // The caller passes only records with a PI, so two stations without one never match here.
        if (k == self || !o.hasReport || o.pi != r.pi) {
            continue;
        }
        // On equal power the lower frequency counts as the stronger, so exactly one of two equal
        // neighbours is marked as the copy.
        const bool stronger = o.powerDb > r.powerDb || (o.powerDb == r.powerDb && o.frequencyKhz < r.frequencyKhz);
        if (std::abs(o.frequencyKhz - r.frequencyKhz) <= kDuplicateKhz && stronger) {
            return BgChannels::kWeakerCopy;
        }
        // The mirror depends on the present centre, so it is tested only for a record usable under
        // it. A record at -70 dB needs a partner of at least -50 dB.
        if (r.usable && std::fabs(o.frequencyKhz - mirrorKhz) <= kImageKhz && o.powerDb >= r.powerDb + kImageDb) {
            return BgChannels::kImage;
        }
    }
    return r.status;
}

}  // namespace

// The three vectors run in parallel: index k means the same station in each.
void BgChannels::fillChannelRecords(std::vector<ChannelRecord>& records, std::vector<std::int64_t>& reportTimes,
                                    std::vector<std::int64_t>& textTimes) const {
    std::vector<const Candidate*> found;
    for (const auto& c : candidates_) {
        if (c->found) {
            found.push_back(c.get());
        }
    }
    // Only pointers are sorted; candidates_ keeps its own order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate* a, const Candidate* b) { return a->frequencyHz < b->frequencyHz; });
    records.resize(found.size());
    reportTimes.resize(found.size());
    textTimes.resize(found.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
        const Candidate& c = *found[k];
        ChannelRecord& r = records[k];
        r = ChannelRecord{};
        r.frequencyKhz = static_cast<std::int32_t>(std::lround(c.frequencyHz / 1000.0));
        r.usable = c.usable;
        r.inLastScan = c.inLastScan;
        r.decoding = c.decoding;
        r.hasReport = c.hasReport;
        r.reportCount = c.reportCount;
        r.scanLevelDb = c.scanLevelDb;
        if (c.hasReport) {
            copySummary(r, c.summary);
            r.pty = c.summary.pty;
            r.tp = c.summary.tp;
        }
        copyToCString(r.radioText, sizeof r.radioText, c.radioText);
        copyToCString(r.rtPlusArtist, sizeof r.rtPlusArtist, c.rtPlusArtist);
        copyToCString(r.rtPlusTitle, sizeof r.rtPlusTitle, c.rtPlusTitle);
        // A visit that brought neither a PI nor a pilot, at an acceptable offset, counts as no
        // report although hasReport is set.
        if (!c.hasReport || (!c.summary.offsetBad && c.summary.pi < 0 && !c.summary.pilotSeen)) {
            r.status = kNoReport;
        } else if (c.summary.offsetBad) {
            r.status = kOffsetBad;
        } else {
            r.status = kGood;
        }
        reportTimes[k] = c.hasReport ? c.lastReportTime : -1;
        textTimes[k] = c.textTime;
    }
    // The grades go to a separate array, so the records stay unchanged while they are compared
    // with one another.
    std::vector<std::int32_t> statuses(records.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        const ChannelRecord& r = records[k];
        statuses[k] = r.status == kGood && r.pi >= 0 ? duplicateStatus(records, k, applied_.centre) : r.status;
    }
    for (std::size_t k = 0; k < records.size(); ++k) {
        records[k].status = statuses[k];
    }
}

void BgChannels::publishResults() {
    std::vector<StationRecord> stations(listCandidates_.size());
    std::int32_t usable = 0;
    for (std::size_t k = 0; k < listCandidates_.size(); ++k) {
        const Candidate& c = *listCandidates_[k];
        StationRecord& r = stations[k];
        r.frequencyHz = c.frequencyHz;
        r.usable = c.usable;
        r.decoding = c.decoding;
        r.hasReport = c.hasReport;
        r.reportCount = c.reportCount;
        r.msSinceReport = c.hasReport ? msSinceSamples(sampleClock_, c.lastReportTime, applied_.rate) : -1;
        if (c.hasReport) {
            copySummary(r, c.summary);
            r.offsetBad = c.summary.offsetBad;
        }
        usable += c.usable;
    }
    std::int32_t decoders = 0;
    for (const auto& c : candidates_) {
        decoders += c->decoding;
    }
    std::vector<ChannelRecord> channels;
    std::vector<std::int64_t> reportTimes, textTimes;
    const bool rebuild = resultsChanged_ != 0;
    if (rebuild) {
        // Should the build throw, workerLoop's handler calls dropDecoders, which sets the flag
        // again, so the rebuild is not lost.
        resultsChanged_ = 0;
        fillChannelRecords(channels, reportTimes, textTimes);
    }
    {
        std::lock_guard<std::mutex> lock(resultsMutex_);
        // The old records leave with the local vector and are freed after the lock is released.
        stationRecords_.swap(stations);
        // Counts the entries as requested; rebuildList skips repeats, so there can be fewer
        // station records.
        status_.listCount = static_cast<std::int32_t>(applied_.list.size());
        status_.listUsable = usable;
        status_.decoders = decoders;
        status_.inputSeconds = inputSeconds_;
        status_.processedFraction = inputSeconds_ > 0.0 ? static_cast<float>(processedSeconds_ / inputSeconds_) : 0.0f;
        status_.cpuLoad = inputSeconds_ > 0.0 ? static_cast<float>(cpuSeconds_ / inputSeconds_) : 0.0f;
        status_.bandEnabled = applied_.bandEnabled;
        status_.scanCount = scanCount_;
        status_.stationsFound = stationsFound_;
        status_.noiseFloorDb = noiseFloorDb_;
        // Stored under the same lock as the results, so a reader can tell how far into the work
        // ring they reach.
        publishedWorkRead_ = workRead_.load(std::memory_order_relaxed);
        statusVersion_ = applied_.version;
        resultsRate_ = applied_.rate;
        resultsClock_ = sampleClock_;
        if (rebuild) {
            channelRecords_.swap(channels);
            channelReportTimes_.swap(reportTimes);
            channelTextTimes_.swap(textTimes);
        }
    }
    published_cv_.notify_all();
}

}  // namespace sdrdsp_fm
