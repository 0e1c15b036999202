// A session's spectra through its messages and its binary queue: the page's
// messages reach the tuner's spectrum, blocks become binary frames, and a
// page that stops reading never has more than 8 spectrum frames waiting.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "server/session/SessionRig.h"
#include "server/spectrum/FrameReader.h"

namespace sarv::test {
namespace {

// Drives a whole session with synthetic IQ blocks and checks the spectrum frames that come out at
// the link. JSON messages set up a tuner's spectrum or zoom, blocks are fed on the test's thread,
// and writes are awaited, since they happen on another one. The tests know that the queue has
// drained when the payload bytes written equal the session's own spectrumBytes() count. Written
// frames are then decoded in order with one FrameReader per stream.
constexpr int kBlock = 16384;  // 8.2 ms at 2 MS/s, the rate without a receiver's own

// A tone at a tenth of the sample rate (200 kHz at 2 MS/s) over noise. The phase carries on from
// block to block, so the tone has no jumps at block edges, and the fixed seed makes every run the
// same.
struct Blocks {
    std::vector<short> i, q;
    double phase = 0;
    std::mt19937 rng{3};
    void next() {
        std::normal_distribution<double> noise(0.0, 100.0);
        i.resize(kBlock);
        q.resize(kBlock);
        for (int n = 0; n < kBlock; ++n) {
            i[n] = static_cast<short>(std::lround(5000 * std::cos(phase) + noise(rng)));
            q[n] = static_cast<short>(std::lround(5000 * std::sin(phase) + noise(rng)));
            phase = std::fmod(phase + 2 * M_PI * 0.1, 2 * M_PI);
        }
    }
};

// The high nibble of the first byte is the frame's kind. The cast comes before the shift because a
// plain char may be signed, which would make kinds from 8 up negative.
bool spectrumFrame(const Written& w) {
    return w.opcode == WsOpcode::Binary && !w.raw && !w.payload.empty() &&
           (static_cast<unsigned char>(w.payload[0]) >> 4) >= 2;
}

// Keeps the order of writing, which decoding and the indexing by earlier counts below rely on.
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
        // A refused message must still leave text() returning true.
        ASSERT_TRUE(rig.text(bad));
    }
    // 20 blocks are about 164 ms, time for some four frames at 25 a second, so a message wrongly
    // accepted would show up in the byte counts.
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
    // The count must be above zero as well, or 0 == 0 would pass with no frame made.
    ASSERT_TRUE(rig.link->waitFor([&](const std::vector<Written>& writes) {
        return rig.session->spectrumBytes(1) > 0 && spectrumBytesWritten(writes) == rig.session->spectrumBytes(1);
    }));
    EXPECT_EQ(rig.session->spectrumBytes(0), 0u);
    // One reader for the whole run, because inter frames need the row and the model left by the
    // frame before.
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
    // Only spectrum frames are held; other writes still go through.
    rig.link->holdWhen([](const Written& w) { return spectrumFrame(w); });
    ASSERT_TRUE(rig.text(R"({"type":"spectrum","tuner":0,"bins":512,"fft":1024,"fps":25})"));
    ASSERT_TRUE(rig.text(R"({"type":"zoom","tuner":0,"centre_hz":200000,"span_hz":20000,"bins":256})"));
    Blocks blocks;
    // Two seconds of signal: 50 spectrum frames if the page read them.
    for (int b = 0; b < 250; ++b) {
        blocks.next();
        rig.session->onIqBlock(0, blocks.i.data(), blocks.q.data(), nullptr, kBlock, 0);
    }
    // Makes sure that the link really stalled before it is released; otherwise the limit might
    // never have been tested.
    ASSERT_TRUE(rig.link->waitForHeld(1));
    rig.link->release();
    // Equality also requires that frames dropped during the stall are not counted in
    // spectrumBytes().
    ASSERT_TRUE(rig.link->waitFor([&](const std::vector<Written>& writes) {
        return spectrumBytesWritten(writes) == rig.session->spectrumBytes(0);
    }));
    // At most 8 taken by the send thread before it stalled, and 8 queued behind them.
    const size_t stalled = framesOf(*rig.link, 2).size();
    EXPECT_LE(stalled, 16u);
    // The lower bound shows that the queue was filled, not that frames merely failed to be made.
    EXPECT_GE(stalled, 8u);
    // The number of zooms before reading resumes is also the index of the first zoom after it.
    const size_t stalledZooms = framesOf(*rig.link, 3).size();
    // Reading again: the next frames of both kinds are key frames, and
    // everything written decodes in order.
    for (int b = 0; b < 40; ++b) {
        // 40 blocks are about 328 ms, enough for around eight more frames at 25 a second.
        blocks.next();
        rig.session->onIqBlock(0, blocks.i.data(), blocks.q.data(), nullptr, kBlock, 0);
    }
    ASSERT_TRUE(rig.link->waitFor([&](const std::vector<Written>& writes) {
        return spectrumBytesWritten(writes) == rig.session->spectrumBytes(0);
    }));
    const std::vector<std::string> spectra = framesOf(*rig.link, 2);
    const std::vector<std::string> zooms = framesOf(*rig.link, 3);
    // Guards the indexing below, which needs at least one frame after the stall.
    ASSERT_GT(spectra.size(), stalled);
    ASSERT_GT(zooms.size(), stalledZooms);
    // Byte 1 holds the flags; 1 is a key frame, which decodes without the dropped frames before
    // it.
    EXPECT_EQ(spectra[stalled][1], 1);
    EXPECT_EQ(zooms[stalledZooms][1], 1);
    for (const auto* frames : {&spectra, &zooms}) {
        // A fresh reader per kind: the two streams have rows of 512 and 256 bins and separate
        // models.
        spectrum_test::FrameReader reader;
        for (const std::string& f : *frames) {
            spectrum_test::DecodedFrame d;
            ASSERT_EQ(reader.decode(f, d), "");
        }
    }
}

}  // namespace
}  // namespace sarv::test
