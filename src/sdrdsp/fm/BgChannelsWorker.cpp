// The background channels' worker: takes the work entries in order, applies
// newer settings before the first entry written after them, feeds the
// channelizer and publishes what it learned after each batch.
#include "sdrdsp/fm/BgChannels.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace sdrdsp_fm {

// Runs the worker's thread. For each work entry workerLoop applies newer settings, restarts the
// decoders after a gap, advances the sample clock and passes the samples to process, which
// schedules and feeds the channelizer; its blocks reach onBlock and decodeBlock. After each batch
// the loop states whether it wants samples and publishes. With the ring empty it picks up waiting
// settings and sleeps. All intervals follow the sample clock, while cpuNow measures this thread's
// processor time for the load figure.
double BgChannels::cpuNow() const {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) {
        return 0.0;
    }
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double BgChannels::maxOffset() const {
    // At a rate of 2400000 the limit is 1080000 Hz. A setting of zero or less means no limit of
    // its own, and a larger one is cut to this.
    const double widest = 0.45 * applied_.rate;
    return applied_.scan.maxOffsetHz > 0.0f ? std::min(widest, static_cast<double>(applied_.scan.maxOffsetHz))
                                            : widest;
}

void BgChannels::workerLoop() {
    while (!stop_.load()) {
        if (pauseRequested_.load()) {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            // Set under wakeMutex_ and then announced, so whoever asked for the pause can wait
            // until the worker has stopped between batches. The predicate below covers spurious
            // wakes and a stop during the pause.
            parked_ = true;
            parkedCv_.notify_all();
            wake_.wait(lock, [this] { return !pauseRequested_.load() || stop_.load(); });
            parked_ = false;
            continue;
        }
        try {
            // Acquire pairs with the store in push: the entries up to this count, and their
            // samples, are visible from here on.
            const std::int64_t written = workWritten_.load(std::memory_order_acquire);
            std::int64_t read = workRead_.load(std::memory_order_relaxed);
            if (read == written) {
                const double cpu = cpuNow();
                // No entry is left that could bring a newer version, so whatever is published is
                // taken. Changes thus apply without any input.
                if (takeSettingsIfNewer(applied_.version, true)) {
                    publishResults();
                }
                cpuSeconds_ += cpuNow() - cpu;
                sleepUntilWork(read);
                continue;
            }
            const double cpu = cpuNow();
            for (; read != written && !stop_.load(); ++read) {
                // The mask replaces a remainder and needs kWorkEntries to be a power of two.
                const WorkEntry e = work_[read & (kWorkEntries - 1)];
                if (e.version != applied_.version) {
                    takeSettingsIfNewer(e.version, false);
                }
                if (e.discontinuity) {
                    // Samples were lost before this entry, so the decoders must not treat what
                    // follows as a continuation.
                    for (const auto& c : candidates_) {
                        if (c->decoder) {
                            c->decoder->restart();
                        }
                    }
                }
                // The skipped time lies before this entry's samples, so it is counted first.
                if (e.skipped > 0) {
                    sampleClock_ += e.skipped;
                    if (applied_.rate > 0.0) {
                        inputSeconds_ += e.skipped / applied_.rate;
                    }
                    // The minimum keeps the hold-off from falling below zero.
                    holdOffSamples_ -= std::min<std::int64_t>(holdOffSamples_, e.skipped);
                }
                if (e.samples > 0) {
                    const std::int64_t pos = ringReadPos_.load(std::memory_order_relaxed);
                    const std::int64_t start = pos & (kRingSamples - 1);
                    const std::complex<float>* block = ring_.get() + start;
                    // process needs one contiguous block. In a ring of 1024, 100 samples from
                    // position 1000 are copied as 24 from the end and 76 from the start.
                    if (start + e.samples > kRingSamples) {
                        const std::int64_t first = kRingSamples - start;
                        unwrap_.resize(e.samples);
                        std::copy_n(block, first, unwrap_.begin());
                        std::copy_n(ring_.get(), e.samples - first, unwrap_.begin() + first);
                        block = unwrap_.data();
                    }
                    // Caught here so that the entry still counts as read; otherwise the next batch
                    // would meet the same entry again.
                    try {
                        process(block, e.samples);
                    } catch (...) {
                        dropDecoders();
                    }
                    // Only now may the producer overwrite these samples, since block can point
                    // straight into the ring.
                    ringReadPos_.store(pos + e.samples, std::memory_order_release);
                }
                workRead_.store(read + 1, std::memory_order_release);
            }
            // Without a configured channelizer samples are useless, and push then only counts
            // time.
            const bool want = !channelizerReady_ ? false : (scanning_ || decodersAttached() || wantsSamples());
            wantSamples_.store(want ? 1 : 0, std::memory_order_relaxed);
            publishResults();
            cpuSeconds_ += cpuNow() - cpu;
        } catch (...) {
            // Nothing may leave the thread: a failure (memory, a lock) drops
            // the decoders and lets the next batch start afresh.
            dropDecoders();
        }
    }
}

// Tests everything that workerLoop reacts to. Anything missing here could leave the worker asleep
// with work waiting.
bool BgChannels::workArrived(std::int64_t read) const {
    return stop_.load() != 0 || pauseRequested_.load() != 0 ||
           workWritten_.load(std::memory_order_seq_cst) != read ||
           publishedVersion_.load(std::memory_order_seq_cst) != applied_.version;
}

void BgChannels::sleepUntilWork(std::int64_t read) {
    // Announced before the last look at the counters: a producer that stores
    // after that look sees the announcement and wakes the sleep (wakeWorker).
    workerWaiting_.store(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> lock(wakeMutex_);
        // A loop, because a condition variable may wake without a signal.
        while (!workArrived(read)) {
            if (beforeSleep_) {
                beforeSleep_();
            }
            wake_.wait(lock);
        }
    }
    workerWaiting_.store(0, std::memory_order_seq_cst);
}

void BgChannels::wakeWorker() {
    // push stores its count and then reads this flag; the worker sets the flag and then reads the
    // count. Sequential consistency rules out that both miss the other's store.
    if (!workerWaiting_.load(std::memory_order_seq_cst)) {
        return;
    }
    // Taking the lock orders this wake after the worker's last look at the
    // counters: it either saw the new work or is asleep and gets the signal.
    { std::lock_guard<std::mutex> lock(wakeMutex_); }
    wake_.notify_one();
}

// Called from the exception handlers, so it must not throw. Candidates and reports stay, and an
// interrupted scan is still due because nextScanTime_ is untouched.
void BgChannels::dropDecoders() noexcept {
    for (const auto& c : candidates_) {
        c->decoder.reset();
        c->decoding = 0;
    }
    scanning_ = 0;
    resultsChanged_ = 1;
}

bool BgChannels::takeSettingsIfNewer(std::int32_t version, bool anyVersion) {
    Settings fresh;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        // The signed distance survives a wrap of the counter: -2147483648 after 2147483647 is a
        // distance of 1 and counts as newer.
        const bool newer = anyVersion ? published_.version != applied_.version
                                      : static_cast<std::int32_t>(static_cast<std::uint32_t>(version) -
                                                                  static_cast<std::uint32_t>(applied_.version)) > 0;
        if (!newer) {
            return false;
        }
        // Takes the latest settings, which may be ahead of the entry's version. Later entries up
        // to that version are then not newer and change nothing.
        fresh = published_;
    }
    // Applied outside the lock, so whoever publishes settings does not wait for the rebuild.
    applySettings(fresh);
    return true;
}

void BgChannels::applySettings(const Settings& fresh) {
    // The comparisons need the old settings and must precede the assignment; the steps after it
    // read applied_.
    const bool listSame = fresh.list == applied_.list;
    const bool rateChanged = !(fresh.rate == applied_.rate);
    const bool centreChanged = !(fresh.centre == applied_.centre);
    const bool retuneChanged = fresh.retuneCount != applied_.retuneCount;
    const bool bandChanged = fresh.bandEnabled != applied_.bandEnabled;
    applied_ = fresh;

    if (rateChanged) {
        int size = 0;
        // A result of zero or less leaves the channelizer not ready. With 8, a rate of 2400000
        // gives channels at 300000.
        const int d = channelDecimation(applied_.rate, &size);
        channelizerReady_ = 0;
        if (d > 0) {
            channelRate_ = applied_.rate / d;
            channelizerReady_ = channelizer_.configure(size, applied_.rate) ? 1 : 0;
        }
    }
    if (!listSame) {
        rebuildList();
    }
    if (bandChanged) {
        scanning_ = 0;
        scanCount_ = 0;
        stationsFound_ = 0;
        // Makes the first scan after the change due at once.
        nextScanTime_ = sampleClock_;
        noiseFloorDb_ = -999.0f;
        if (!applied_.bandEnabled) {
            for (const auto& c : candidates_) {
                // Listed stations lose the found mark as well but keep their decoders; the others
                // are removed by prune.
                c->found = 0;
                if (!c->listed) {
                    releaseDecoder(*c);
                    c->inLastScan = 0;
                }
            }
            prune();
        }
    }
    if (rateChanged || centreChanged) {
        releaseAll();
        nextScanTime_ = sampleClock_;
        // Holds off for 0.1 s of input, 240000 samples at a rate of 2400000. A retune with the
        // same rate and centre releases everything but sets no new hold-off.
        holdOffSamples_ = static_cast<std::int64_t>(0.1 * std::max(applied_.rate, 0.0));
    } else if (retuneChanged) {
        releaseAll();
        nextScanTime_ = sampleClock_;
    }
    // Runs on every change, since a new offset limit alone can alter what is usable. It must
    // follow the rebuild so that new list entries are judged too.
    refreshUsable();
    const int limit = applied_.bandEnabled ? std::max(applied_.scan.channels, applied_.band.channels)
                                           : applied_.scan.channels;
    int attached = 0;
    for (const auto& c : candidates_) {
        // Only decoding candidates are counted. When the limit was lowered, those later in
        // candidates_ lose their decoder.
        if (c->decoding && ++attached > limit) {
            releaseDecoder(*c);
        }
    }
    resultsChanged_ = 1;
}

void BgChannels::refreshUsable() {
    const double m = maxOffset();
    for (const auto& c : candidates_) {
        c->offsetHz = c->frequencyHz - applied_.centre;
        const double a = std::fabs(c->offsetHz);
        // Both limits must hold: at a rate of 2400000 with channels at 300000, the channel's width
        // allows 1050000 Hz even where maxOffset gives 1080000.
        c->usable = channelizerReady_ && applied_.centre > 0.0 && a <= m &&
                    a + channelRate_ / 2.0 <= applied_.rate / 2.0;
        if (!c->usable) {
            releaseDecoder(*c);
            c->inLastScan = 0;
        }
    }
}

bool BgChannels::decodersAttached() const {
    for (const auto& c : candidates_) {
        if (c->decoding) {
            return true;
        }
    }
    return false;
}

void BgChannels::process(const std::complex<float>* samples, std::int64_t n) {
    // The clock moves before any decision, so due times are checked against the end of this block.
    sampleClock_ += n;
    if (applied_.rate > 0.0) {
        inputSeconds_ += static_cast<double>(n) / applied_.rate;
    }
    if (!channelizerReady_) {
        return;
    }
    // A block that begins within the hold-off is dropped whole, even if only a few samples of it
    // remained.
    if (holdOffSamples_ >= 1) {
        holdOffSamples_ -= std::min(holdOffSamples_, n);
        return;
    }
    if (scanDue()) {
        startScan();
    }
    // Comes before feeding, so a decoder attached now already receives this block.
    schedule();
    if (scanning_ || decodersAttached()) {
        channelizerFed_ = 1;
        processedSeconds_ += static_cast<double>(n) / applied_.rate;
        channelizer_.feed(samples, static_cast<std::size_t>(n), blockCallback_);
    } else if (channelizerFed_) {
        // Done once on going idle, so old samples do not run into those of a later visit.
        channelizer_.reset();
        channelizerFed_ = 0;
    }
}

void BgChannels::onBlock(const sdrdsp_chan::Channelizer::Block& block) {
    // The scan goes first: if it ends with this block, the decoders it starts still get the block
    // below.
    if (scanning_) {
        accumulateSpectrum(block);
    }
    for (const auto& c : candidates_) {
        if (c->decoder) {
            decodeBlock(*c, block);
        }
    }
}

void BgChannels::decodeBlock(Candidate& c, const sdrdsp_chan::Channelizer::Block& block) {
    const int m = c.extractor.extract(block, c.extracted.data());
    const std::size_t length = c.i.size();
    // reportVisit may end the visit and release the decoder, so it is tested each time; the
    // remaining samples are then discarded.
    for (int k = 0; k < m && c.decoder; ++k) {
        const std::complex<float> x = c.extracted[static_cast<std::size_t>(k)];
        if (!(c.dwellSeconds <= 0.002 && c.fill == 0)) {
            c.powerSum += static_cast<double>(std::norm(x));
            c.powerCount += 1.0;
        }
        c.i[static_cast<std::size_t>(c.fill)] = x.real();
        c.q[static_cast<std::size_t>(c.fill)] = x.imag();
        // Extracted samples are gathered until the decoder's block is full; a partial block waits
        // in c.i and c.q for the next call.
        if (static_cast<std::size_t>(++c.fill) < length) {
            continue;
        }
        c.fill = 0;
        c.decoder->process(c.i.data(), c.q.data(), length, c.mono.data(), c.difference.data());
        c.dwellSeconds += static_cast<double>(length) / channelRate_;
        if (c.nextCheck <= c.dwellSeconds) {
            // Advances by a fixed step rather than from the present dwell, so the checks do not
            // drift.
            c.nextCheck += 0.05;
            reportVisit(c);
        }
    }
}

}  // namespace sdrdsp_fm
