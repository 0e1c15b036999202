#include "sdrdsp/fm/BgChannels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace sdrdsp_fm {

// Reads the hand-over between push and the worker.
class BgChannelsProbe {
public:
    struct Entry {
        std::uint32_t samples, skipped;
        bool discontinuity;
    };
    static std::int64_t written(const BgChannels& b) { return b.workWritten_.load(); }
    static std::int64_t waiting(const BgChannels& b) { return b.workWritten_.load() - b.workRead_.load(); }
    static Entry entry(const BgChannels& b, std::int64_t index) {
        const auto& e = b.work_[index & (BgChannels::kWorkEntries - 1)];
        return {e.samples, e.skipped, e.discontinuity != 0};
    }
    static void setWanted(BgChannels& b, bool on) { b.wantSamples_.store(on ? 1 : 0); }
    static std::int32_t publishedVersion(const BgChannels& b) { return b.publishedVersion_.load(); }
    // Before the worker starts.
    static void beforeSleep(BgChannels& b, std::function<void()> f) { b.beforeSleep_ = std::move(f); }
};

namespace {

using Probe = BgChannelsProbe;

// A background object with a started, paused worker that wants samples.
struct Paused {
    BgChannels b;
    std::vector<float> i, q;
    explicit Paused(double rate = 2048000.0) : i(BgChannels::kMaxBlock + 1, 0.5f), q(BgChannels::kMaxBlock + 1) {
        b.setRate(rate);
        const double f = 98.0e6;
        b.setFrequencyList(&f, 1);
        b.pause(true);
    }
    void push(int n) { b.push(i.data(), q.data(), n); }
    std::int64_t dropped() {
        BgChannels::Status s;
        b.copyStatus(s);
        return s.droppedSamples;
    }
};

TEST(BgChannelsPush, NothingWithoutListOrBand) {
    BgChannels b;
    std::vector<float> x(1000);
    b.push(x.data(), x.data(), 1000);  // no thread
    EXPECT_FALSE(b.threadStarted());
    const double f = 98.0e6;
    b.setFrequencyList(&f, 1);
    ASSERT_TRUE(b.threadStarted());
    b.pause(true);
    b.setFrequencyList(nullptr, 0);
    b.push(x.data(), x.data(), 1000);
    EXPECT_EQ(Probe::written(b), 0);
    b.pause(false);
}

TEST(BgChannelsPush, BlockSizeAndRingRoom) {
    Paused p;
    p.push(262145);
    EXPECT_EQ(p.dropped(), 262145);
    EXPECT_EQ(Probe::waiting(p.b), 0);
    for (int k = 0; k < 4; ++k) {
        p.push(262144);  // four fill the ring exactly
    }
    EXPECT_EQ(Probe::waiting(p.b), 4);
    EXPECT_EQ(p.dropped(), 262145);
    const auto first = Probe::entry(p.b, 0);
    EXPECT_EQ(first.samples, 262144u);
    EXPECT_EQ(first.skipped, 262145u);  // the dropped block's time is passed on
    EXPECT_TRUE(first.discontinuity);
    EXPECT_FALSE(Probe::entry(p.b, 1).discontinuity);
    p.push(1);
    EXPECT_EQ(p.dropped(), 262146);
    p.b.pause(false);
}

TEST(BgChannelsPush, FullWorkRingDropsAndMarksTheNextBlock) {
    Paused p;
    for (int k = 0; k < 8192; ++k) {
        p.push(4);
    }
    EXPECT_EQ(Probe::waiting(p.b), 8192);
    EXPECT_EQ(p.dropped(), 0);
    p.push(4);
    EXPECT_EQ(p.dropped(), 4);
    EXPECT_EQ(Probe::written(p.b), 8192);
    p.b.pause(false);
    p.b.waitForWorker();
    EXPECT_EQ(Probe::waiting(p.b), 0);
    p.b.pause(true);
    Probe::setWanted(p.b, true);
    p.push(4);
    const auto next = Probe::entry(p.b, 8192);
    EXPECT_EQ(next.samples, 4u);
    EXPECT_EQ(next.skipped, 4u);
    EXPECT_TRUE(next.discontinuity);
    p.b.pause(false);
}

TEST(BgChannelsPush, SkipOnlyEntriesEveryTenMilliseconds) {
    Paused p;  // 2.048 MHz: an entry per 20,480 samples at most
    Probe::setWanted(p.b, false);
    for (int k = 0; k < 100; ++k) {
        p.push(1000);
    }
    // 21 blocks make the first entry; then every 21 more.
    ASSERT_EQ(Probe::waiting(p.b), 4);
    for (int k = 0; k < 4; ++k) {
        const auto e = Probe::entry(p.b, k);
        EXPECT_EQ(e.samples, 0u);
        EXPECT_EQ(e.skipped, 21000u);
    }
    p.b.requestReset();
    for (int k = 0; k < 21; ++k) {
        p.push(1000);
    }
    EXPECT_TRUE(Probe::entry(p.b, 4).discontinuity);
    EXPECT_EQ(Probe::entry(p.b, 4).skipped, 21000u);
    EXPECT_EQ(p.dropped(), 0);
    p.b.pause(false);
}

// A worker on one listed station, fed by an engine thread of its own, whose
// sleeps a test can catch: each time the worker has found nothing to do and
// is about to sleep (its wake lock held) while the engine is idle, the engine
// is told to produce, and the worker goes on to its sleep only once the work
// is stored. The producer's wake-up thus falls between the worker's last look
// and its sleep, the one gap where a wake-up can be lost. A sleep that comes
// while the engine is busy (it could be waiting for that lock) is let go,
// and a third thread pauses and resumes the worker to bring it to the next
// one (never while a sleep is caught: its wake would hide a lost one).
class CaughtWorker {
public:
    explicit CaughtWorker(std::function<void(BgChannels&)> produce) : produce_(std::move(produce)) {
        Probe::beforeSleep(b_, [this] { atSleep(); });
        b_.setRate(2048000.0);
        b_.setCentre(98.0e6);
        const double f = 98.1e6;
        b_.setFrequencyList(&f, 1);
        b_.waitForWorker();
        engine_ = std::thread([this] { engineLoop(); });
        kicker_ = std::thread([this] { kickerLoop(); });
    }
    ~CaughtWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        engine_.join();
        kicker_.join();
    }

    // Catches `rounds` sleeps one after the other; true once the worker has
    // taken the work of each and come back to its sleep.
    bool catchSleeps(int rounds) {
        std::unique_lock<std::mutex> lock(mutex_);
        roundsLeft_ = rounds;
        missed_ = true;  // the worker sleeps already: wake it
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done_ == rounds; });
    }
    std::int64_t waiting() const { return Probe::waiting(b_); }

private:
    // Worker thread, with the worker's wake lock held.
    void atSleep() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (caught_) {
            // Back at its sleep: the loop that led here left only once the
            // work stored in the gap was there to take.
            caught_ = false;
            ++done_;
            changed_.notify_all();
        }
        if (roundsLeft_ == 0) {
            return;
        }
        if (engineBusy_ || !queue_.empty()) {
            missed_ = true;
            changed_.notify_all();
            return;
        }
        --roundsLeft_;
        const std::int64_t written = Probe::written(b_);
        const std::int32_t version = Probe::publishedVersion(b_);
        queue_.push_back(produce_);
        changed_.notify_all();
        lock.unlock();
        // The engine stores before it wakes, and cannot finish the wake
        // while this thread holds the wake lock.
        while (Probe::written(b_) == written && Probe::publishedVersion(b_) == version) {
            std::this_thread::yield();
        }
        lock.lock();
        caught_ = true;
    }
    void engineLoop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) {
                return;
            }
            const std::function<void(BgChannels&)> job = queue_.front();
            queue_.erase(queue_.begin());
            engineBusy_ = true;
            lock.unlock();
            job(b_);
            lock.lock();
            engineBusy_ = false;
        }
    }
    void kickerLoop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || missed_; });
            if (stop_) {
                return;
            }
            missed_ = false;
            lock.unlock();
            b_.pause(true);
            b_.pause(false);
            lock.lock();
        }
    }

    std::function<void(BgChannels&)> produce_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::vector<std::function<void(BgChannels&)>> queue_;
    int roundsLeft_ = 0;  // sleeps still to catch
    int done_ = 0;        // caught sleeps whose work the worker took
    bool engineBusy_ = false, missed_ = false, caught_ = false, stop_ = false;
    std::thread engine_, kicker_;
    BgChannels b_;  // last: its worker stops before the rest goes
};

TEST(BgChannelsWake, EveryProducerWakesAWorkerCaughtJustBeforeItsSleep) {
    static std::vector<float> x(20480, 0.25f);
    struct Source {
        const char* name;
        std::function<void(BgChannels&)> produce;
    };
    const Source sources[] = {
        {"a block of samples",
         [](BgChannels& b) {
             Probe::setWanted(b, true);
             b.push(x.data(), x.data(), 1000);
         }},
        // The worker's clock moves with these alone: one that slept through
        // them would never see a scan or a visit fall due.
        {"a skip-only entry",
         [](BgChannels& b) {
             Probe::setWanted(b, false);
             b.push(x.data(), x.data(), 20480);
         }},
        {"a setting", [](BgChannels& b) { b.setScan({3, 3.0f, 20.0f, 0.0f}); }},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        CaughtWorker w(source.produce);
        // A lost wake-up leaves the worker asleep with the work waiting.
        ASSERT_TRUE(w.catchSleeps(12));
        EXPECT_EQ(w.waiting(), 0);
    }
}

TEST(BgChannelsSettings, ScanValidation) {
    struct Case {
        BgChannels::ScanSettings in, out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {{2, 3.0f, 20.0f, 0.0f}, {2, 3.0f, 20.0f, 0.0f}},
        {{0, 0.5f, -1.0f, -5.0f}, {1, 1.5f, 20.0f, 0.0f}},
        {{129, 12.0f, 0.0f, 300000.0f}, {128, 10.0f, 0.0f, 300000.0f}},
        {{-4, nan, nan, nan}, {1, 1.5f, 20.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        BgChannels b;
        b.setScan(c.in);
        const BgChannels::ScanSettings& s = b.scanSettings();
        EXPECT_EQ(s.channels, c.out.channels);
        EXPECT_EQ(s.dwellSeconds, c.out.dwellSeconds);
        EXPECT_EQ(s.listRevisitSeconds, c.out.listRevisitSeconds);
        EXPECT_EQ(s.maxOffsetHz, c.out.maxOffsetHz);
    }
}

TEST(BgChannelsSettings, BandValidation) {
    struct Case {
        BgChannels::BandPlan in, out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {{88000, 90000, 200, 10.0f, 2.0f, 0.0f, 0.0f, 0.0f, 5}, {88000, 90000, 200, 10.0f, 2.0f, 0.0f, 0.0f, 0.0f, 5}},
        // A raster that cannot be walked takes the default raster, the rest stays.
        {{90000, 88000, 200, 10.0f, 2.0f, 1.0f, 1.0f, 1.0f, 5}, {87500, 108000, 100, 10.0f, 2.0f, 1.0f, 1.0f, 1.0f, 5}},
        {{0, 88000, 100, 6.0f, 5.0f, 10.0f, 60.0f, 8.0f, 3}, {87500, 108000, 100, 6.0f, 5.0f, 10.0f, 60.0f, 8.0f, 3}},
        {{88000, 88000, 0, 6.0f, 5.0f, 10.0f, 60.0f, 8.0f, 3}, {87500, 108000, 100, 6.0f, 5.0f, 10.0f, 60.0f, 8.0f, 3}},
        {{88000, 89000, 100, 1.9f, 0.5f, -1.0f, -1.0f, -1.0f, 0},
         {88000, 89000, 100, 6.0f, 5.0f, 10.0f, 60.0f, 0.0f, 1}},
        {{88000, 89000, 100, nan, nan, nan, nan, nan, 200}, {88000, 89000, 100, 6.0f, 5.0f, 10.0f, 60.0f, 0.0f, 128}},
        {{88000, 89000, 100, 2.0f, 1.0f, 0.0f, 0.0f, 25.0f, 128}, {88000, 89000, 100, 2.0f, 1.0f, 0.0f, 0.0f, 20.0f, 128}},
        // Found as faults (the engine's API refuses these; set directly they
        // are bounded): an infinite period reached a conversion to a count,
        // and a raster of two thousand million channels was walked at every scan.
        {{88000, 89000, 100, 6.0f, inf, 10.0f, 60.0f, 8.0f, 3}, {88000, 89000, 100, 6.0f, 86400.0f, 10.0f, 60.0f, 8.0f, 3}},
        {{1, 2147483647, 1, 6.0f, 5.0f, 10.0f, 60.0f, 8.0f, 3}, {87500, 108000, 100, 6.0f, 5.0f, 10.0f, 60.0f, 8.0f, 3}},
    };
    for (const Case& c : cases) {
        BgChannels b;
        b.setBand(false, c.in);
        const BgChannels::BandPlan& p = b.bandPlan();
        EXPECT_EQ(p.lowKhz, c.out.lowKhz);
        EXPECT_EQ(p.highKhz, c.out.highKhz);
        EXPECT_EQ(p.stepKhz, c.out.stepKhz);
        EXPECT_EQ(p.thresholdDb, c.out.thresholdDb);
        EXPECT_EQ(p.scanPeriodSeconds, c.out.scanPeriodSeconds);
        EXPECT_EQ(p.revisitSeconds, c.out.revisitSeconds);
        EXPECT_EQ(p.revisitNoPiSeconds, c.out.revisitNoPiSeconds);
        EXPECT_EQ(p.textWaitSeconds, c.out.textWaitSeconds);
        EXPECT_EQ(p.channels, c.out.channels);
        EXPECT_FALSE(b.threadStarted());  // a disabled band starts nothing
    }
}

TEST(BgChannelsSettings, ChannelDecimation) {
    struct Case {
        double rate;
        int d;
    };
    const Case cases[] = {{2048000.0, 8}, {960000.0, 4}, {400000.0, 0}, {2400000.0, 10}, {0.0, 0}, {-1.0, 0}};
    for (const Case& c : cases) {
        int size = 0;
        EXPECT_EQ(BgChannels::channelDecimation(c.rate, &size), c.d) << c.rate;
        if (c.d > 0) {
            EXPECT_GT(size, 0);
            EXPECT_LE(size, 16384);
        }
    }
    EXPECT_EQ(BgChannels::channelDecimation(std::nan(""), nullptr), 0);
}

TEST(BgChannelsSettings, PendingCountsAnUnpublishedSetting) {
    BgChannels b;
    const double f = 98.0e6;
    b.setFrequencyList(&f, 1);
    b.waitForWorker();
    BgChannels::Status s;
    b.copyStatus(s);
    EXPECT_EQ(s.pendingBlocks, 0);
    EXPECT_EQ(s.listCount, 1);
    b.pause(true);
    b.setCentre(98.1e6);
    b.copyStatus(s);
    EXPECT_EQ(s.pendingBlocks, 1);
    b.pause(false);
    b.waitForWorker();
    b.copyStatus(s);
    EXPECT_EQ(s.pendingBlocks, 0);
}

TEST(BgChannelsSettings, FreshObjectPublishesNothing) {
    BgChannels b;
    BgChannels::Status s;
    b.copyStatus(s);
    EXPECT_EQ(s.noiseFloorDb, -999.0f);
    EXPECT_EQ(s.listCount, 0);
    BgChannels::ChannelRecord r[4];
    EXPECT_EQ(b.copyChannels(r, 4), 0);
    BgChannels::StationRecord st[4];
    EXPECT_EQ(b.copyStations(st, 4), 0);
    EXPECT_FALSE(b.threadStarted());
}

}  // namespace
}  // namespace sdrdsp_fm
