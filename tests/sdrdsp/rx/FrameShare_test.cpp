// Spectrum frames shared by engines fed one stream: an engine that takes a
// frame's powers from the share publishes the frame it would have made on
// its own, float for float, whatever happens to it (a later start, a
// retune, a new rate or size); frames of other samples are never taken.
#include <gtest/gtest.h>

#include "sdrdsp/rx/FrameKernels.h"
#include "sdrdsp/rx/FrameShare.h"
#include "sdrdsp/rx/RingRecord.h"
#include "sdrdsp/rx/EngineHarness.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>

namespace {

using rx_test::Engine;
using rx_test::makeServerEngine;

constexpr double kRate = 1e6;
constexpr double kCentre = 100e6;
constexpr unsigned kFft = 4096;
constexpr float kFps = 25.0f;  // a frame every 40,000 samples
constexpr std::size_t kBlock = 9000;
constexpr int kBlocks = 200;
constexpr int kEventBlock = 100;

struct ShareDeleter {
    void operator()(sdrdsp_rx_frame_share* s) const { sdrdsp_rx_frame_share_destroy(s); }
};
using Share = std::unique_ptr<sdrdsp_rx_frame_share, ShareDeleter>;
struct TrackDeleter {
    void operator()(sdrdsp_rx_dc_track* t) const { sdrdsp_rx_dc_track_destroy(t); }
};

// The stream: a tone, noise and a drifting DC offset, the same samples at
// the same positions whoever asks.
rx_test::Iq16 streamBlock(std::size_t block) {
    rx_test::Iq16 s;
    s.i.resize(kBlock);
    s.q.resize(kBlock);
    std::mt19937 noise(static_cast<unsigned>(block) * 7919u + 1u);
    std::normal_distribution<double> g(0.0, 300.0);
    for (std::size_t k = 0; k < kBlock; ++k) {
        const double n = static_cast<double>(block * kBlock + k);
        const double ph = 2.0 * std::numbers::pi * 123456.0 * n / kRate;
        const double dc = 500.0 + 200.0 * std::sin(n / 3e5);
        s.i[k] = static_cast<std::int16_t>(std::lround(4000.0 * std::cos(ph) + g(noise) + dc));
        s.q[k] = static_cast<std::int16_t>(std::lround(4000.0 * std::sin(ph) + g(noise) - dc / 2));
    }
    return s;
}

// A page's engine: fed from block `from` on, through `share`.
struct Page {
    Engine rx;
    sdrdsp_rx_frame_share* share;
    int from;
    int until = kBlocks;  // fed blocks from..until-1
    double rate = kRate;
    std::vector<std::vector<float>> frames;
};

Page makePage(sdrdsp_rx_frame_share* share, int from) {
    Page p{makeServerEngine(kRate), share, from, kBlocks, kRate, {}};
    sdrdsp_rx_set_frequency(p.rx.get(), kCentre, 0.0);
    sdrdsp_rx_set_spectrum(p.rx.get(), kFft, kFps, 0.5f);
    return p;
}

void feedBlock(Page& page, const rx_test::Iq16& s, std::size_t block, sdrdsp_rx_dc_track* track) {
    sdrdsp_rx_dc_track_process(track, s.i.data(), s.q.data(), static_cast<int>(kBlock), page.rate);
    ASSERT_EQ(sdrdsp_rx_feed_iq16_shared(page.rx.get(), s.i.data(), s.q.data(), static_cast<int>(kBlock), track,
                                         block * kBlock, page.share),
              0);
    if (sdrdsp_rx_spectrum_ready(page.rx.get())) page.frames.push_back(rx_test::readSpectrum(page.rx.get()));
}

// The first page runs from the start; the page under test joins at block
// `from`, sharing the first page's share; its twin is fed the same but
// through a share of its own, so it computes every frame itself.
struct Trio {
    explicit Trio(int from)
        : shared(sdrdsp_rx_frame_share_create()),
          own(sdrdsp_rx_frame_share_create()),
          track(sdrdsp_rx_dc_track_create()),
          first(makePage(shared.get(), 0)),
          page(makePage(shared.get(), from)),
          twin(makePage(own.get(), from)) {}
    // Feeds every block; before block b, beforeBlock(b).
    void run(const std::function<void(int)>& beforeBlock) {
        for (int b = 0; b < kBlocks; ++b) {
            beforeBlock(b);
            const rx_test::Iq16 s = streamBlock(static_cast<std::size_t>(b));
            for (Page* p : {&first, &page, &twin}) {
                if (b >= p->from && b < p->until) feedBlock(*p, s, static_cast<std::size_t>(b), track.get());
            }
        }
    }
    std::uint64_t sharedHits() const { return sdrdsp_rx_frame_share_hits(shared.get()); }
    std::uint64_t followed() const { return sdrdsp_rx_frame_share_samples_followed(shared.get()); }

    Share shared, own;
    std::unique_ptr<sdrdsp_rx_dc_track, TrackDeleter> track;
    Page first, page, twin;
};

struct Case {
    const char* name;
    // What happens to the page under test (and its twin) at block 100 (by when its DC estimate has caught up).
    std::function<void(Page&)> event;
    // Frames taken from the share after the event.
    std::uint64_t leastHits, mostHits;
};

void expectSameFrames(const Page& page, const Page& twin, const char* name) {
    ASSERT_GE(page.frames.size(), 20u) << name;
    ASSERT_EQ(page.frames.size(), twin.frames.size()) << name;
    for (std::size_t f = 0; f < page.frames.size(); ++f) {
        ASSERT_EQ(0, std::memcmp(page.frames[f].data(), twin.frames[f].data(),
                                 page.frames[f].size() * sizeof(float)))
            << name << " frame " << f;
    }
}

// The page under test joins at block 13 (its spectrum starts on the
// stream's frame grid). Its frames are its twin's, bit for bit; the page takes frames from the share once its DC estimate has
// caught up with the first page's, and after the event only where the
// frames are still made of the same samples in the same way.
TEST(FrameShare, ASharedFrameIsTheFrameThePageMakesAlone) {
    const Case cases[] = {
        {"nothing", [](Page&) {}, 20, 100},
        {"retune", [](Page& p) { sdrdsp_rx_retune(p.rx.get(), 1, kCentre + 30e3, 0.0); }, 20, 100},
        {"new rate",
         [](Page& p) {
             p.rate = 2 * kRate;
             sdrdsp_rx_set_sample_rate(p.rx.get(), p.rate);
             sdrdsp_rx_reset(p.rx.get());
         },
         0, 0},
        {"new size", [](Page& p) { sdrdsp_rx_set_spectrum(p.rx.get(), 2 * kFft, kFps, 0.5f); }, 0, 0},
        // Every 50,000 samples from then on: only every fourth frame can
        // end where one of the first page's every 40,000 does.
        {"new frame rate", [](Page& p) { sdrdsp_rx_set_spectrum(p.rx.get(), kFft, 20.0f, 0.5f); }, 0, 5},
    };
    for (const Case& c : cases) {
        Trio trio(13);
        std::uint64_t hitsAtEvent = 0;
        trio.run([&](int b) {
            if (b != kEventBlock) return;
            c.event(trio.page);
            c.event(trio.twin);
            hitsAtEvent = trio.sharedHits();
        });
        expectSameFrames(trio.page, trio.twin, c.name);
        EXPECT_GT(hitsAtEvent, 5u) << c.name;
        const std::uint64_t hitsAfter = trio.sharedHits() - hitsAtEvent;
        EXPECT_GE(hitsAfter, c.leastHits) << c.name;
        EXPECT_LE(hitsAfter, c.mostHits) << c.name;
        EXPECT_EQ(sdrdsp_rx_frame_share_hits(trio.own.get()), 0u) << c.name;
    }
}

// The page under test follows the first page's frames, storing none of
// their samples, until one of them departs in the middle of a frame: the
// first page leaves, or its spectrum is set up afresh or at another frame
// rate, or it is fed a block without the share; or the page itself (and its
// twin) takes a higher frame rate. The page goes on with what it followed
// and makes the frames its twin makes alone, bit for bit; the one that
// stays on the first page's frames follows them again.
TEST(FrameShare, AFollowerWhoseLeaderDepartsMidFrameMakesItsOwnFrames) {
    const struct {
        const char* name;
        std::function<void(Page&, const rx_test::Iq16&)> event;
        bool followsAgain;
        bool onPage = false;  // the event is the page's and its twin's, not the first page's
    } cases[] = {
        {"the page's frame rate rises",
         [](Page& p, const rx_test::Iq16&) { sdrdsp_rx_set_spectrum(p.rx.get(), kFft, 30.0f, 0.5f); }, false, true},
        {"leaves", [](Page& p, const rx_test::Iq16&) { p.until = 0; }, false},
        {"new size", [](Page& p, const rx_test::Iq16&) { sdrdsp_rx_set_spectrum(p.rx.get(), 2 * kFft, kFps, 0.5f); },
         false},
        {"new frame rate",
         [](Page& p, const rx_test::Iq16&) { sdrdsp_rx_set_spectrum(p.rx.get(), kFft, 20.0f, 0.5f); }, false},
        {"a block without the share",
         [](Page& p, const rx_test::Iq16& s) {
             ASSERT_EQ(sdrdsp_rx_feed_iq16(p.rx.get(), s.i.data(), s.q.data(), static_cast<int>(kBlock)), 0);
             p.until = 0;
         },
         false},
        {"nothing", [](Page&, const rx_test::Iq16&) {}, true},
    };
    // A frame's 4096 samples from 1,115,904 on, stored in two blocks: the
    // event comes between them.
    constexpr int kMidFrameBlock = 124;
    static_assert(kMidFrameBlock * kBlock % 40000 > 40000 - kFft, "the event falls within a frame's samples");
    for (const auto& c : cases) {
        Trio trio(13);
        std::uint64_t followedAtEvent = 0;
        trio.run([&](int b) {
            if (b != kMidFrameBlock) return;
            const rx_test::Iq16 block = streamBlock(static_cast<std::size_t>(b));
            if (c.onPage) {
                c.event(trio.page, block);
                c.event(trio.twin, block);
            } else {
                c.event(trio.first, block);
            }
            followedAtEvent = trio.followed();
        });
        expectSameFrames(trio.page, trio.twin, c.name);
        EXPECT_GT(followedAtEvent, 5u * kFft) << c.name;
        EXPECT_EQ(trio.followed() - followedAtEvent > 5u * kFft, c.followsAgain) << c.name;
        EXPECT_EQ(sdrdsp_rx_frame_share_samples_followed(trio.own.get()), 0u) << c.name;
    }
}

// A page whose frames fall one sample after the first page's (its spectrum
// began on a block fed without the share, one sample into it) takes none of
// them, and still makes its own.
TEST(FrameShare, FramesOneSampleApartAreNeverShared) {
    Trio trio(1);
    const rx_test::Iq16 s0 = streamBlock(0);
    for (Page* p : {&trio.page, &trio.twin}) {
        ASSERT_EQ(sdrdsp_rx_feed_iq16(p->rx.get(), s0.i.data() + 1, s0.q.data() + 1, static_cast<int>(kBlock - 1)),
                  0);
    }
    trio.run([](int) {});
    ASSERT_GE(trio.first.frames.size(), 30u);
    expectSameFrames(trio.page, trio.twin, "one sample apart");
    EXPECT_EQ(trio.sharedHits(), 0u);
}

// ---- the record of what a ring holds, and the key it gives

struct Store {
    std::uint64_t position;
    std::size_t n;
    bool tracked;
    double estimateI;
};

bool keyOf(std::initializer_list<Store> stores, sdrdsp_rx::FrameKey* key, std::size_t n = 8) {
    sdrdsp_rx::RingRecord record;
    for (const Store& s : stores) record.stored(s.position, s.n, s.tracked, s.estimateI, 0.25, 1e-4);
    return record.key(n, key);
}

// Every difference in what the frame is made of gives another key, or none.
TEST(FrameShare, TheKeyTellsEveryDifferenceInTheRing) {
    sdrdsp_rx::FrameKey base;
    ASSERT_TRUE(keyOf({{100, 8, true, 0.5}}, &base));
    EXPECT_EQ(base.end, 108u);
    sdrdsp_rx::FrameKey same;
    ASSERT_TRUE(keyOf({{100, 8, true, 0.5}}, &same));
    EXPECT_EQ(same, base);
    const double nextUp = std::nextafter(0.5, 1.0);
    const struct {
        const char* name;
        std::initializer_list<Store> stores;
        bool keyed;
    } cases[] = {
        {"one sample later", {{101, 8, true, 0.5}}, true},
        {"estimate one bit apart", {{100, 8, true, nextUp}}, true},
        {"stored in two runs", {{100, 3, true, 0.5}, {103, 5, true, 0.5}}, true},
        {"a gap", {{100, 3, true, 0.5}, {104, 5, true, 0.5}}, false},
        {"a run not corrected from the track", {{100, 3, true, 0.5}, {103, 5, false, 0.5}}, false},
        {"too few", {{100, 7, true, 0.5}}, false},
        {"too many", {{100, 9, true, 0.5}}, false},
    };
    for (const auto& c : cases) {
        sdrdsp_rx::FrameKey key;
        const bool keyed = keyOf(c.stores, &key);
        EXPECT_EQ(keyed, c.keyed) << c.name;
        if (keyed) {
            EXPECT_FALSE(key == base) << c.name;
        }
    }
    sdrdsp_rx::RingRecord record;
    record.stored(100, 4, true, 0.5, 0.25, 1e-4);
    record.skipped(104, 1);
    record.stored(105, 4, true, 0.5, 0.25, 1e-4);
    sdrdsp_rx::FrameKey key;
    EXPECT_FALSE(record.key(8, &key)) << "a skip between stores";

    // Samples of two streams: positions of one say nothing of the other's.
    sdrdsp_rx::FrameShare one, other;
    record.clear();
    record.feedThrough(&one);
    record.stored(100, 4, true, 0.5, 0.25, 1e-4);
    record.feedThrough(&other);
    record.stored(104, 4, true, 0.5, 0.25, 1e-4);
    EXPECT_FALSE(record.key(8, &key)) << "two streams";
    record.clear();
    record.stored(200, 8, true, 0.5, 0.25, 1e-4);
    EXPECT_TRUE(record.key(8, &key)) << "one stream after the clear";
}

// Folding shared powers gives the average foldPowers makes of the bins,
// in place or into another place.
TEST(FrameShare, FoldingPowersIsFoldingTheirBins) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::size_t n : {1u, 5u, 64u, 1027u}) {
        std::vector<std::complex<float>> bins(n);
        std::vector<float> average(n), powers(n);
        for (std::size_t k = 0; k < n; ++k) {
            bins[k] = {u(gen), u(gen)};
            average[k] = k % 7 == 0 ? -1.0f : std::fabs(u(gen));
        }
        std::vector<float> folded = average;
        std::vector<float> direct = average;
        sdrdsp_rx::foldPowers(bins.data(), n, 0.37f, 0.3f, direct.data(), powers.data());
        sdrdsp_rx::foldPowerAverage(powers.data(), n, 0.3f, folded.data());
        EXPECT_EQ(0, std::memcmp(folded.data(), direct.data(), n * sizeof(float))) << n;
        // Into another place: the same floats there, the average read untouched.
        const std::vector<float> before = average;
        std::vector<float> apart(n, 9.0f);
        sdrdsp_rx::foldPowerAverageFrom(powers.data(), n, 0.3f, average.data(), apart.data());
        EXPECT_EQ(0, std::memcmp(apart.data(), direct.data(), n * sizeof(float))) << n;
        EXPECT_EQ(average, before) << n;
    }
}

}  // namespace
