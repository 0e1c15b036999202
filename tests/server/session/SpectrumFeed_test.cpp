// A tuner's spectrum worker: every block handed off reaches the sessions it
// was handed to, whole and in order with what the stream thread saw, also
// when the stream thread outruns the worker; a forgotten sink is never
// called again; stop joins with blocks still waiting.
#include "server/session/SpectrumFeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sarv {
namespace {

struct Seen {
    int count;
    short firstI, lastQ;
    double rateHz;
    bool rfChanged, started;
    uint64_t position;  // the conditioning's: samples of the blocks before
};

// Records each block; optionally holds the worker in its first call until
// released, so that the stream thread fills every slot meanwhile.
class RecordingSink : public SpectrumSink {
public:
    explicit RecordingSink(bool gated = false) : gated_(gated) {}
    void spectrumBlock(const SpectrumBlock& block, BlockConditioning& conditioning) override {
        EXPECT_FALSE(forgotten.load()) << "called after forget";
        std::unique_lock<std::mutex> lock(lock_);
        if (gated_) {
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            gated_ = false;
        }
        bool whole = true;
        for (int k = 0; k < block.count; ++k) {
            whole = whole && block.i[k] == static_cast<short>(block.i[0] + k) &&
                    block.q[k] == static_cast<short>(-block.i[k]);
        }
        EXPECT_TRUE(whole) << "block at " << block.i[0];
        seen.push_back({block.count, block.count > 0 ? block.i[0] : short{0},
                        block.count > 0 ? block.q[block.count - 1] : short{0}, block.view.rateHz,
                        block.rfChanged, block.streamStarted, conditioning.position()});
        EXPECT_FALSE(forgotten.load()) << "still running when forget returned";
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(lock_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<Seen> seen;  // read once the feed delivered everything
    std::atomic<bool> forgotten{false};

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool gated_;
    bool entered_ = false;
    bool released_ = false;
};

// Block b: count 100 + b samples, I = 1000·b + k, Q = −I; rate 1e6·(b + 1).
struct Blocks {
    std::vector<short> i, q;
    void make(int b) {
        const int n = 100 + b;
        i.resize(static_cast<size_t>(n));
        q.resize(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            i[static_cast<size_t>(k)] = static_cast<short>(1000 * b + k);
            q[static_cast<size_t>(k)] = static_cast<short>(-(1000 * b + k));
        }
    }
};

// With one worker and with several (each sink served by one of them).
constexpr int kWorkerCounts[] = {1, 3};

TEST(SpectrumFeed, EveryBlockReachesItsSinksInOrderWithWhatTheStreamThreadSaw) {
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        SpectrumFeed feed(1, workers);
        RecordingSink first(true), second, late;
        const int kBlocks = 3 * static_cast<int>(SpectrumFeed::kSlots) + 5;
        const int kLateFrom = 20;
        std::thread stream([&] {
            Blocks blocks;
            for (int b = 0; b < kBlocks; ++b) {
                blocks.make(b);
                TunerView view;
                view.rateHz = 1e6 * (b + 1);
                std::vector<SpectrumSink*> sinks{&first, &second};
                if (b >= kLateFrom) sinks.push_back(&late);
                std::vector<SpectrumSink*> started;
                if (b == 0) started.push_back(&first);
                if (b == kLateFrom) started.push_back(&late);
                feed.handOff(blocks.i.data(), blocks.q.data(), static_cast<unsigned>(blocks.i.size()), view,
                             b % 7 == 3, sinks, started);
            }
        });
        first.waitEntered();
        first.release();
        stream.join();
        feed.waitDelivered();
        struct Expect {
            RecordingSink* sink;
            int from;
            int startedAt;  // −1: never
        } const expects[] = {{&first, 0, 0}, {&second, 0, -1}, {&late, kLateFrom, kLateFrom}};
        for (const Expect& e : expects) {
            ASSERT_EQ(e.sink->seen.size(), static_cast<size_t>(kBlocks - e.from)) << "from " << e.from;
            for (int b = e.from; b < kBlocks; ++b) {
                const Seen& s = e.sink->seen[static_cast<size_t>(b - e.from)];
                EXPECT_EQ(s.count, 100 + b);
                EXPECT_EQ(s.firstI, static_cast<short>(1000 * b));
                EXPECT_EQ(s.lastQ, static_cast<short>(-(1000 * b + 99 + b)));
                EXPECT_EQ(s.rateHz, 1e6 * (b + 1));
                EXPECT_EQ(s.rfChanged, b % 7 == 3);
                EXPECT_EQ(s.started, b == e.startedAt) << "block " << b;
                // Blocks 0..b-1 of 100 + k samples each.
                EXPECT_EQ(s.position, static_cast<uint64_t>(100 * b + b * (b - 1) / 2)) << "block " << b;
            }
        }
    }
}

// forget, while the worker is inside a call of another sink and blocks that
// list the forgotten one still wait: once it returns, the forgotten sink is
// never called again, and the others get every block.
TEST(SpectrumFeed, AForgottenSinkIsNotCalledAgain) {
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        SpectrumFeed feed(0, workers);
        RecordingSink holder(true), leaving;
        Blocks blocks;
        const std::vector<SpectrumSink*> sinks{&holder, &leaving};
        for (int b = 0; b < 6; ++b) {
            blocks.make(b);
            feed.handOff(blocks.i.data(), blocks.q.data(), static_cast<unsigned>(blocks.i.size()),
                         TunerView{}, false, sinks, {});
        }
        holder.waitEntered();
        std::thread leave([&] {
            feed.forget(&leaving);
            leaving.forgotten.store(true);
        });
        holder.release();
        leave.join();
        feed.waitDelivered();
        // How many blocks the leaving sink had depends on when forget got in;
        // that none came after it, the sink checks itself.
        EXPECT_EQ(holder.seen.size(), 6u);
        blocks.make(6);
        feed.handOff(blocks.i.data(), blocks.q.data(), static_cast<unsigned>(blocks.i.size()), TunerView{},
                     false, {&holder}, {});
        feed.waitDelivered();
        EXPECT_EQ(holder.seen.size(), 7u);
    }
}

// Stopping while a worker is held inside a call and every slot is full:
// the stream thread waiting for a slot is let go at once (it returns before
// the worker does), the worker is joined after its call, and the blocks
// still waiting are not delivered.
TEST(SpectrumFeed, StopLetsAWaitingStreamThreadGoAndJoinsTheWorker) {
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        auto feed = std::make_unique<SpectrumFeed>(0, workers);
        RecordingSink holder(true);
        Blocks blocks;
        blocks.make(1);
        const std::vector<SpectrumSink*> sinks{&holder};
        std::atomic<int> handed{0};
        std::thread stream([&] {
            for (size_t b = 0; b < SpectrumFeed::kSlots + 3; ++b) {
                feed->handOff(blocks.i.data(), blocks.q.data(), static_cast<unsigned>(blocks.i.size()),
                              TunerView{}, false, sinks, {});
                handed.fetch_add(1);
            }
        });
        holder.waitEntered();
        std::thread stopper([&] { feed->stop(); });
        // Only the stop can end the handing off: the worker holds a slot, the
        // rest are full, and the last blocks have nowhere to go.
        stream.join();
        EXPECT_EQ(handed.load(), static_cast<int>(SpectrumFeed::kSlots) + 3);
        holder.release();
        stopper.join();
        EXPECT_EQ(holder.seen.size(), 1u);
        feed.reset();
    }
}

// How many workers a feed gets from the processors the server may use.
TEST(SpectrumFeed, WorkersFollowTheUsableProcessors) {
    const struct {
        unsigned processors;
        int workers;
    } cases[] = {{0, 1}, {1, 1}, {3, 1}, {4, 2}, {7, 3}, {8, 4}, {15, 4}, {64, 4}};
    for (const auto& c : cases) EXPECT_EQ(spectrumWorkersFor(c.processors), c.workers) << c.processors;
    EXPECT_GE(usableProcessors(), 1u);
}

}  // namespace
}  // namespace sarv
