// Channels under stress: pages of one shared receiver ask for channel lists
// (fresh ones among them), set up their spectra (alike, so that the spectrum
// workers share frames between them, or not), retune it, change its rate,
// stop and start it, leave and come back, each on its own thread with its
// own seed, while a thread plays the receiver's stream. Built for the thread
// sanitizers; the checks are what every page must be able to rely on
// whatever interleaving came: each channel stream starts once, is retuned
// and ended only while it runs, and no bank outlives the pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "server/session/SharedRxRig.h"
#include "server/text/Base64.h"

namespace sarv::test {
namespace {

constexpr unsigned kBlock = 4096;
constexpr int kSeats = 3;
constexpr int kActionsPerSeat = 70;

// Counts the blocks the stream thread played, so a page can wait for the
// receiver to move on after it asked for something.
class BlockCount {
public:
    void add() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // Idle: the stream found no receiver running (or was stopped), so no
    // block is coming until someone starts it.
    void setIdle(bool idle) {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_ = idle;
        changed_.notify_all();
    }
    // Waits for n more blocks, or until the stream goes idle; false when
    // neither came within a generous bound (the stream thread is stuck).
    bool waitMore(uint64_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t target = count_ + n;
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= target || idle_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;  // guarded by mutex_
    bool idle_ = false;   // guarded by mutex_
};

// What a page saw of its channel streams, checked message by message.
struct StreamLedger {
    std::map<uint32_t, int> running;  // stream -> channel id
    std::set<uint32_t> seen;
    std::vector<std::string> faults;

    void fault(const std::string& why, const std::string& text) { faults.push_back(why + ": " + text); }

    void read(const std::string& text) {
        JsonValue v;
        if (!parseJsonObject(text, v)) return;
        const std::string type = v.getString("type");
        if (v.getInt("tuner", -1) != 0 || (type != "chan" && type != "end")) return;
        if (type == "end" && v.get("id").kind == JsonValue::kNull) return;  // the wide stream's
        const uint32_t stream = static_cast<uint32_t>(v.getInt("stream", -1));
        const int id = v.getInt("id", -1);
        const auto at = running.find(stream);
        if (type == "chan" && v.get("sample_rate").kind != JsonValue::kNull) {
            if (!seen.insert(stream).second) fault("stream number started twice", text);
            for (const auto& [s, other] : running) {
                if (other == id) fault("a channel id started while it runs", text);
            }
            running[stream] = id;
        } else if (at == running.end() || at->second != id) {
            fault(type == "chan" ? "retune of a stream not running" : "end of a stream not running", text);
        } else if (type == "end") {
            const std::string reason = v.getString("reason");
            if (reason != "retuned" && reason != "removed" && reason != "stopped") fault("end reason", text);
            running.erase(at);
        }
    }
};

struct Seat {
    int index = 0;
    std::mt19937 rng;
    std::unique_ptr<Page> page;
    int nextCall = 1;
    std::vector<std::string> faults;
};

class ChannelStress {
public:
    ChannelStress() {
        Options options;
        options.maxMargin = {0.0, 0.0};
        rig_.build(options);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0.0, 800.0);
        for (unsigned k = 0; k < kBlock; ++k) {
            i_[k] = static_cast<short>(std::lround(noise(rng)));
            q_[k] = static_cast<short>(std::lround(noise(rng)));
        }
    }
    ~ChannelStress() { stopStream(); }

    // The first page starts the receiver; its blocks, as selected, are the
    // template of every later Init and Update.
    void start() {
        seats_.resize(kSeats);
        for (int s = 0; s < kSeats; ++s) {
            seats_[s].index = s;
            seats_[s].rng.seed(static_cast<uint32_t>(1000 + s));
        }
        seats_[0].page = connect();
        Page& first = *seats_[0].page;
        ASSERT_EQ(first.outcome(seats_[0].nextCall++, kSelect), "0 ");
        ASSERT_EQ(first.outcome(seats_[0].nextCall++, "\"fn\":\"GetDeviceParams\""), "0 ");
        dev_ = rig_.api.dev;
        a_ = rig_.api.a;
        noteReceiver(first);
        ASSERT_EQ(first.outcome(seats_[0].nextCall++, initCall(2e6, 100e6)), "0 ");
        for (int s = 1; s < kSeats; ++s) join(seats_[s]);
        streamStop_.store(false);
        stream_ = std::thread([this] { playStream(); });
    }

    void run() {
        std::vector<std::thread> threads;
        for (Seat& seat : seats_) {
            threads.emplace_back([this, &seat] {
                for (int k = 0; k < kActionsPerSeat; ++k) act(seat);
            });
        }
        for (std::thread& t : threads) t.join();
    }

    // Every page leaves; the faults each page's ledger found.
    std::vector<std::string> finish() {
        stopStream();
        std::vector<std::string> faults;
        for (Seat& seat : seats_) {
            leave(seat);
            faults.insert(faults.end(), seat.faults.begin(), seat.faults.end());
        }
        return faults;
    }

    // Banks still held by the stages of every receiver the pages used.
    size_t banksLeft() {
        std::lock_guard<std::mutex> lock(receiversLock_);
        size_t banks = 0;
        for (const std::shared_ptr<SessionReceiver>& rx : receivers_) {
            for (int tuner = 0; tuner < 2; ++tuner) banks += rx->chanStage(tuner)->bankCount();
        }
        return banks;
    }
    size_t receiversUsed() {
        std::lock_guard<std::mutex> lock(receiversLock_);
        return receivers_.size();
    }
    uint64_t channelStarts() const { return starts_.load(); }
    uint64_t spectrumBytes() const { return spectrumBytes_.load(); }

private:
    std::unique_ptr<Page> connect() {
        auto p = std::make_unique<Page>();
        p->session = std::make_unique<Session>(*rig_.hub, std::make_unique<FakeLink>(p->link, peerAt("192.0.2.1")));
        rig_.hub->addSession(p->session.get());
        EXPECT_TRUE(p->send("{\"type\":\"hello\",\"protocol\":\"vantrel-iq\"}"));
        EXPECT_TRUE(p->waitForType("devices"));
        return p;
    }
    void noteReceiver(Page& page) {
        std::shared_ptr<SessionReceiver> rx = page.session->sharedRx();
        if (!rx) return;
        std::lock_guard<std::mutex> lock(receiversLock_);
        receivers_.insert(std::move(rx));
    }
    std::string initCall(double fs, double rf) {
        zovizid_api_DevParamsT dev = dev_;
        zovizid_api_RxChannelParamsT a = a_;
        dev.fsFreq.fsHz = fs;
        a.tunerParams.rfFreq.rfHz = rf;
        return "\"fn\":\"Init\"" + blocks(dev, a);
    }
    // A page arrives, selects the receiver and starts or joins its stream
    // (its outcome is whatever the receiver's state allows).
    void join(Seat& seat) {
        seat.page = connect();
        seat.nextCall = 1;
        (void)seat.page->outcome(seat.nextCall++, kSelect);
        noteReceiver(*seat.page);
        (void)seat.page->outcome(seat.nextCall++, initCall(2e6, 100e6));
    }
    void leave(Seat& seat) {
        if (!seat.page) return;
        seat.page->session->finish();
        spectrumBytes_.fetch_add(seat.page->session->spectrumBytes(0));
        rig_.hub->removeSession(seat.page->session.get());
        seat.page->session.reset();
        StreamLedger ledger;
        for (const std::string& text : seat.page->link->texts()) ledger.read(text);
        starts_.fetch_add(ledger.seen.size());
        for (const std::string& f : ledger.faults) seat.faults.push_back("page " + std::to_string(seat.index) + ": " + f);
        seat.page.reset();
    }

    std::string channelList(Seat& seat) {
        std::uniform_int_distribution<int> count(0, 9), id(0, 40), rate(0, 2);
        std::uniform_real_distribution<double> offset(-0.9e6, 0.9e6);
        static constexpr int kRates[] = {12000, 25000, 48000};
        std::set<int> ids;
        const int n = count(seat.rng);
        while (static_cast<int>(ids.size()) < n) ids.insert(id(seat.rng));
        std::string list = "[";
        for (int k : ids) {
            if (list.size() > 1) list += ",";
            list += "{\"id\":" + std::to_string(k) + ",\"rf_hz\":" + jsonNumber(std::round(100e6 + offset(seat.rng))) +
                    ",\"rate\":" + std::to_string(kRates[rate(seat.rng)]) + "}";
        }
        return list + "]";
    }

    enum class Action { List, FreshList, FreshBurst, EmptyBandOff, Spectrum, Retune, NewRate, Restart, StopStart, Leave };
    struct Weighted {
        Action action;
        int weight;
    };
    static constexpr Weighted kActions[] = {
        {Action::List, 10},    {Action::FreshList, 5}, {Action::FreshBurst, 2},
        {Action::EmptyBandOff, 2}, {Action::Spectrum, 3}, {Action::Retune, 4},    {Action::NewRate, 3},
        {Action::Restart, 2},  {Action::StopStart, 2}, {Action::Leave, 2},
    };

    Action pick(Seat& seat) {
        int total = 0;
        for (const Weighted& w : kActions) total += w.weight;
        int r = std::uniform_int_distribution<int>(0, total - 1)(seat.rng);
        for (const Weighted& w : kActions) {
            if (r < w.weight) return w.action;
            r -= w.weight;
        }
        return Action::List;
    }

    void sendList(Seat& seat, bool fresh) {
        (void)seat.page->send("{\"type\":\"channels\",\"tuner\":0,\"list\":" + channelList(seat) +
                              (fresh ? ",\"fresh\":true" : "") + "}");
    }
    std::string call(Seat& seat, const std::string& fields) { return seat.page->outcome(seat.nextCall++, fields); }

    void act(Seat& seat) {
        std::uniform_int_distribution<int> coin(0, 1);
        switch (pick(seat)) {
            case Action::List:
                sendList(seat, false);
                break;
            case Action::FreshList:
                sendList(seat, true);
                break;
            case Action::FreshBurst:
                for (int k = 0; k < 8; ++k) sendList(seat, true);
                break;
            case Action::EmptyBandOff:
                (void)seat.page->send("{\"type\":\"channels\",\"tuner\":0,\"list\":[]" +
                                      std::string(coin(seat.rng) ? ",\"band\":false" : "") + "}");
                break;
            case Action::Spectrum: {
                // Mostly the same transform, whose frames the pages on one
                // spectrum worker share; now and then another, or a key.
                const int fft = std::uniform_int_distribution<int>(0, 3)(seat.rng) == 0 ? 2048 : 1024;
                (void)seat.page->send("{\"type\":\"spectrum\",\"tuner\":0,\"bins\":" +
                                      std::string(coin(seat.rng) ? "256" : "512") + ",\"fft\":" + std::to_string(fft) +
                                      ",\"fps\":25}");
                if (coin(seat.rng)) (void)seat.page->send("{\"type\":\"spectrum_key\",\"tuner\":0}");
                break;
            }
            case Action::Retune: {
                zovizid_api_RxChannelParamsT a = a_;
                a.tunerParams.rfFreq.rfHz = coin(seat.rng) ? 100.2e6 : 100e6;
                (void)call(seat, "\"fn\":\"Update\",\"tuner\":1,\"reason\":131072,\"a\":" + base64Encode(&a, sizeof a));
                break;
            }
            case Action::NewRate: {
                zovizid_api_DevParamsT dev = dev_;
                dev.fsFreq.fsHz = coin(seat.rng) ? 3e6 : 2e6;
                (void)call(seat, "\"fn\":\"Update\",\"tuner\":1,\"reason\":1,\"dev\":" + base64Encode(&dev, sizeof dev));
                break;
            }
            case Action::Restart:
                (void)call(seat, initCall(coin(seat.rng) ? 3e6 : 2e6, coin(seat.rng) ? 100.2e6 : 100e6));
                break;
            case Action::StopStart:
                (void)call(seat, "\"fn\":\"Uninit\"");
                (void)call(seat, initCall(2e6, 100e6));
                break;
            case Action::Leave:
                leave(seat);
                join(seat);
                break;
        }
        if (!blocks_.waitMore(std::uniform_int_distribution<int>(0, 3)(seat.rng)))
            seat.faults.push_back("page " + std::to_string(seat.index) +
                                  ": the stream thread played no block for 30 s while a receiver ran");
    }

    // Plays the receiver's stream thread: blocks as fast as they are taken,
    // some flagged as the receiver flags a change, the clock moved by each
    // block's length so the lists' and centres' delays pass as they would.
    void playStream() {
        std::mt19937 rng(99);
        std::uniform_int_distribution<int> flag(0, 15);
        uint32_t sampleNum = 0;
        while (!streamStop_.load()) {
            zovizid_api_StreamCbParamsT p{};
            p.firstSampleNum = sampleNum;
            p.numSamples = kBlock;
            p.rfChanged = flag(rng) == 0;
            p.fsChanged = flag(rng) == 0;
            sampleNum += kBlock;
            if (rig_.api.block(0, i_.data(), q_.data(), &p, kBlock, flag(rng) == 0 ? 1 : 0)) {
                rig_.clock->fetch_add(static_cast<int64_t>(1e9 * kBlock / 2e6));
                blocks_.add();
                continue;
            }
            blocks_.setIdle(true);
            if (!rig_.api.waitForStream(streamStop_)) break;
            blocks_.setIdle(false);
        }
        blocks_.setIdle(true);
    }
    void stopStream() {
        if (!stream_.joinable()) return;
        streamStop_.store(true);
        rig_.api.wakeStreamWaiters();
        stream_.join();
    }

    SharedRxRig rig_;
    std::vector<short> i_ = std::vector<short>(kBlock), q_ = std::vector<short>(kBlock);
    zovizid_api_DevParamsT dev_{};
    zovizid_api_RxChannelParamsT a_{};
    std::vector<Seat> seats_;
    BlockCount blocks_;
    std::atomic<bool> streamStop_{false};
    std::thread stream_;
    std::atomic<uint64_t> starts_{0};
    std::atomic<uint64_t> spectrumBytes_{0};
    std::mutex receiversLock_;
    std::set<std::shared_ptr<SessionReceiver>> receivers_;  // guarded by receiversLock_
};

TEST(SessionChannelsStress, ListsRetunesRestartsAndLeavingPagesKeepEveryStreamConsistent) {
    ChannelStress stress;
    stress.start();
    stress.run();
    const std::vector<std::string> faults = stress.finish();
    for (const std::string& f : faults) ADD_FAILURE() << f;
    EXPECT_GT(stress.channelStarts(), 0u);
    EXPECT_GT(stress.spectrumBytes(), 0u);
    EXPECT_GE(stress.receiversUsed(), 1u);
    EXPECT_EQ(stress.banksLeft(), 0u);
}

}  // namespace
}  // namespace sarv::test
