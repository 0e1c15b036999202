// A session's spectra through its messages and its binary queue: the page's
// messages reach the tuner's spectrum, blocks become binary frames, and a
// page that stops reading never has more than 8 spectrum frames waiting.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "server/session/SharedRxRig.h"
#include "server/spectrum/FrameReader.h"

namespace sarv::test {
namespace {

constexpr int kBlock = 16384;  // 8.2 ms at 2 MS/s, the rate without a receiver's own

struct Blocks {
    std::vector<short> i, q;
    double phase = 0;
    double cycles = 0.1;  // the tone's offset from the centre, per sample
    std::mt19937 rng{3};
    void next() {
        std::normal_distribution<double> noise(0.0, 100.0);
        i.resize(kBlock);
        q.resize(kBlock);
        for (int n = 0; n < kBlock; ++n) {
            i[n] = static_cast<short>(std::lround(5000 * std::cos(phase) + noise(rng)));
            q[n] = static_cast<short>(std::lround(5000 * std::sin(phase) + noise(rng)));
            phase = std::fmod(phase + 2 * M_PI * cycles, 2 * M_PI);
        }
    }
};

bool spectrumFrame(const Written& w) {
    return w.opcode == WsOpcode::Binary && !w.raw && !w.payload.empty() &&
           (static_cast<unsigned char>(w.payload[0]) >> 4) >= 2;
}

std::vector<std::string> framesOf(LinkRecord& link, int kind) {
    std::vector<std::string> out;
    for (const Written& w : link.writes()) {
        if (spectrumFrame(w) && (static_cast<unsigned char>(w.payload[0]) >> 4) == kind) out.push_back(w.payload);
    }
    return out;
}

uint64_t spectrumBytesWritten(const std::vector<Written>& writes) {
    uint64_t bytes = 0;
    for (const Written& w : writes) bytes += spectrumFrame(w) ? w.payload.size() : 0;
    return bytes;
}

TEST(SessionSpectrumFeed, MessagesReachTheTunersSpectrumAndFramesTheQueue) {
    SessionRig rig;
    rig.build();
    rig.hello();
    // Invalid messages first: none of them makes a frame.
    for (const char* bad : {R"({"type":"spectrum","tuner":2,"bins":256,"fft":1024,"fps":25})",
                            R"({"type":"spectrum","tuner":0,"bins":256,"fft":1000,"fps":25})",
                            R"({"type":"spectrum","tuner":"1","bins":256,"fft":1024,"fps":25})",
                            R"({"type":"spectrum","tuner":0,"bins":256,"fft":1024,"fps":25,"step":0.3})"}) {
        ASSERT_TRUE(rig.text(bad));
    }
    Blocks blocks;
    for (int b = 0; b < 20; ++b) {
        blocks.next();
        rig.session->onIqBlock(0, blocks.i.data(), blocks.q.data(), nullptr, kBlock, 0);
        rig.session->onIqBlock(1, blocks.i.data(), blocks.q.data(), nullptr, kBlock, 0);
    }
    EXPECT_EQ(rig.session->spectrumBytes(0) + rig.session->spectrumBytes(1), 0u);
    ASSERT_TRUE(rig.text(R"({"type":"spectrum","tuner":1,"bins":256,"fft":1024,"fps":25})"));
    for (int b = 0; b < 20; ++b) {
        blocks.next();
        rig.session->onIqBlock(1, blocks.i.data(), blocks.q.data(), nullptr, kBlock, 0);
    }
    ASSERT_TRUE(rig.link->waitFor([&](const std::vector<Written>& writes) {
        return rig.session->spectrumBytes(1) > 0 && spectrumBytesWritten(writes) == rig.session->spectrumBytes(1);
    }));
    EXPECT_EQ(rig.session->spectrumBytes(0), 0u);
    spectrum_test::FrameReader reader;
    for (const std::string& f : framesOf(*rig.link, 2)) {
        spectrum_test::DecodedFrame d;
        ASSERT_EQ(reader.decode(f, d), "");
        EXPECT_EQ(d.tuner, 1);
        EXPECT_EQ(d.n, 256);
        EXPECT_EQ(d.span, 2e6);
    }
}

TEST(SessionSpectrumFeed, APageThatStopsReadingHasAtMostEightFramesWaiting) {
    SessionRig rig;
    rig.build();
    rig.hello();
    rig.link->holdWhen([](const Written& w) { return spectrumFrame(w); });
    ASSERT_TRUE(rig.text(R"({"type":"spectrum","tuner":0,"bins":512,"fft":1024,"fps":25})"));
    ASSERT_TRUE(rig.text(R"({"type":"zoom","tuner":0,"centre_hz":200000,"span_hz":20000,"bins":256})"));
    Blocks blocks;
    // Two seconds of signal: 50 spectrum frames if the page read them.
    for (int b = 0; b < 250; ++b) {
        blocks.next();
        rig.session->onIqBlock(0, blocks.i.data(), blocks.q.data(), nullptr, kBlock, 0);
    }
    ASSERT_TRUE(rig.link->waitForHeld(1));
    rig.link->release();
    ASSERT_TRUE(rig.link->waitFor([&](const std::vector<Written>& writes) {
        return spectrumBytesWritten(writes) == rig.session->spectrumBytes(0);
    }));
    // At most 8 taken by the send thread before it stalled, and 8 queued behind them.
    const size_t stalled = framesOf(*rig.link, 2).size();
    EXPECT_LE(stalled, 16u);
    EXPECT_GE(stalled, 8u);
    const size_t stalledZooms = framesOf(*rig.link, 3).size();
    // Reading again: the next frames of both kinds are key frames, and
    // everything written decodes in order.
    for (int b = 0; b < 40; ++b) {
        blocks.next();
        rig.session->onIqBlock(0, blocks.i.data(), blocks.q.data(), nullptr, kBlock, 0);
    }
    ASSERT_TRUE(rig.link->waitFor([&](const std::vector<Written>& writes) {
        return spectrumBytesWritten(writes) == rig.session->spectrumBytes(0);
    }));
    const std::vector<std::string> spectra = framesOf(*rig.link, 2);
    const std::vector<std::string> zooms = framesOf(*rig.link, 3);
    ASSERT_GT(spectra.size(), stalled);
    ASSERT_GT(zooms.size(), stalledZooms);
    EXPECT_EQ(spectra[stalled][1], 1);
    EXPECT_EQ(zooms[stalledZooms][1], 1);
    for (const auto* frames : {&spectra, &zooms}) {
        spectrum_test::FrameReader reader;
        for (const std::string& f : *frames) {
            spectrum_test::DecodedFrame d;
            ASSERT_EQ(reader.decode(f, d), "");
        }
    }
}

// ---- cases that came from faults found

// A page's spectrum on a shared receiver fed by the test as the API's
// stream thread: the first block of every start flags the rate as changed,
// as the drivers do, and nothing else.
struct SharedSpectrum {
    SharedRxRig rig;
    Page* controller = nullptr;
    Page* watcher = nullptr;
    Blocks blocks;
    bool started = false;

    void feedUntilWritten(size_t frames) {
        for (int b = 0; b < 400 && framesOf(*watcher->link, 2).size() < frames; ++b) block();
        // The spectra run on the receiver's worker: every block fed has made
        // its frames before their bytes are compared.
        if (SessionReceiver* rx = watcher->session->rxPointer()) {
            if (SpectrumFeed* feed = rx->spectrumFeed(0)) feed->waitDelivered();
        }
        ASSERT_TRUE(watcher->link->waitFor([&](const std::vector<Written>& writes) {
            return spectrumBytesWritten(writes) == watcher->session->spectrumBytes(0);
        }));
        ASSERT_GE(framesOf(*watcher->link, 2).size(), frames);
    }
    void block() {
        blocks.next();
        zovizid_api_StreamCbParamsT p{};
        p.fsChanged = started ? 0 : 1;
        p.numSamples = kBlock;
        started = true;
        ASSERT_TRUE(rig.api.block(0, blocks.i.data(), blocks.q.data(), &p, kBlock, 0));
    }
};

// A restart of the receiver at the same rate and a new centre (Uninit, then
// Init at rf + 1 MHz: from a stopped receiver, or as the controller's Init
// that restarts a receiver a listener keeps running) reports only a rate
// change. Every page's spectrum, full band or band off, must name the new
// centre from the first frame made of the new stream, start with a key
// frame, and show the tone, which stays at 100.2 MHz, where it is: none of
// what the spectrum saw before the restart goes out under the new centre.
TEST(SessionSpectrumFeed, ARestartAtTheSameRateGivesEverySpectrumTheNewCentre) {
    const struct {
        const char* name;
        bool listener;
        bool bandOff;
        bool setUpAfterRestart;  // the page asks for its spectrum only at the new centre
    } cases[] = {
        {"the controller's own, full band", false, false, false},
        {"the controller's own, band off", false, true, false},
        {"a listener's, full band", true, false, false},
        {"a listener's, band off", true, true, false},
        {"a listener's, full band, set up after the restart", true, false, true},
        {"a listener's, band off, set up after the restart", true, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SharedSpectrum s;
        s.rig.build();
        s.controller = &s.rig.page();
        EXPECT_EQ(s.controller->outcome(1, kSelect), "0 ");
        EXPECT_EQ(s.controller->outcome(2, "\"fn\":\"GetDeviceParams\""), "0 ");
        EXPECT_EQ(s.controller->outcome(3, initAt(s.rig, 2e6, 100e6)), "0 ");
        s.watcher = s.controller;
        if (k.listener) {
            s.watcher = &s.rig.page();
            EXPECT_EQ(s.watcher->outcome(1, kSelect), "0 ");
            EXPECT_EQ(s.watcher->outcome(2, "\"fn\":\"Init\""), "0 ");
        }
        if (k.bandOff) {
            ASSERT_TRUE(s.watcher->send(R"({"type":"channels","tuner":0,"list":[],"band":false})"));
        }
        const char* spectrum = R"({"type":"spectrum","tuner":0,"bins":1000,"fft":2048,"fps":25})";
        if (k.setUpAfterRestart) {
            for (int b = 0; b < 20; ++b) s.block();
        } else {
            ASSERT_TRUE(s.watcher->send(spectrum));
            s.feedUntilWritten(3);
        }
        const size_t before = framesOf(*s.watcher->link, 2).size();

        EXPECT_EQ(s.controller->outcome(4, "\"fn\":\"Uninit\""), "0 ");
        EXPECT_EQ(s.controller->outcome(5, initAt(s.rig, 2e6, 101e6)), "0 ");
        s.started = false;
        s.blocks.cycles = -0.4;  // 100.2 MHz seen from 101 MHz at 2 MS/s
        if (k.setUpAfterRestart) {
            // Blocks at the new centre before the page asks: its spectrum
            // has only followed the tuner meanwhile.
            for (int b = 0; b < 20; ++b) s.block();
            ASSERT_TRUE(s.watcher->send(spectrum));
        }
        s.feedUntilWritten(before + 3);

        const std::vector<std::string> frames = framesOf(*s.watcher->link, 2);
        spectrum_test::FrameReader reader;
        for (size_t f = 0; f < frames.size(); ++f) {
            spectrum_test::DecodedFrame d;
            ASSERT_EQ(reader.decode(frames[f], d), "") << f;
            const double centre = f < before ? 100e6 : 101e6;
            EXPECT_EQ(d.centre, centre) << "frame " << f;
            EXPECT_NEAR(spectrum_test::peakHz(d), 100.2e6, d.span / d.n) << "frame " << f;
            if (f == before) {
                EXPECT_EQ(d.flags & 1, 1) << "the first frame of the new stream is a key frame";
            }
        }
    }
}

}  // namespace
}  // namespace sarv::test
