// One tuner's session spectrum on the real receiver engine, fed a tone over
// noise: the frames it makes, decoded by the tests' own decoders.
#include "server/spectrum/SessionSpectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/spectrum/BlockConditioning.h"
#include "server/spectrum/FrameReader.h"
#include "support/ReferencePython.h"

namespace {

using sarv::SessionSpectrum;
using sarv::SpectrumSettings;
using sarv::ZoomSettings;
using spectrum_test::DecodedFrame;
using spectrum_test::FrameReader;
using spectrum_test::peakHz;

constexpr double kRate = 250e3;
constexpr double kCentre = 100e6;
constexpr double kToneOffset = 62.5e3 + 300.0;  // between bins of most grids
constexpr int kBlock = 4096;

// A tone over noise as int16 IQ, block after block, like the emulated receiver's.
class ToneSource {
public:
    explicit ToneSource(double offsetHz) : step_(2 * M_PI * offsetHz / kRate) {}
    void next(std::vector<int16_t>& i, std::vector<int16_t>& q) {
        i.resize(kBlock);
        q.resize(kBlock);
        for (int n = 0; n < kBlock; ++n) {
            i[n] = static_cast<int16_t>(std::lround(8000 * std::cos(phase_) + noise_(rng_)));
            q[n] = static_cast<int16_t>(std::lround(8000 * std::sin(phase_) + noise_(rng_)));
            phase_ = std::fmod(phase_ + step_, 2 * M_PI);
        }
    }

private:
    double step_;
    double phase_ = 0;
    std::mt19937 rng_{7};
    std::normal_distribution<double> noise_{0.0, 200.0};
};

struct Frame {
    std::string bytes;
    DecodedFrame decoded;
};

// A spectrum on a hand-turned clock, with the frames of each kind decoded.
class Rig {
public:
    Rig() : spectrum(0, [this] { return nowNs; }) { spectrum.setRate(kRate, kCentre); }

    // Feeds blocks until `want` frames of `kind` came, or maxBlocks went by.
    std::vector<Frame> run(int kind, size_t want, int maxBlocks = 400) {
        std::vector<Frame> got;
        for (int b = 0; b < maxBlocks && got.size() < want; ++b) {
            const size_t made = block().size();
            for (size_t f = frames.size() - made; f < frames.size(); ++f) {
                if (frames[f].decoded.kind == kind) got.push_back(frames[f]);
            }
        }
        return got;
    }
    // One block; every frame decoded and kept.
    std::vector<std::string> block() {
        source.next(i, q);
        std::vector<std::string> made;
        spectrum.process(i.data(), q.data(), kBlock, backlog, made);
        for (const std::string& bytes : made) {
            Frame f{bytes, {}};
            const int kind = static_cast<unsigned char>(bytes[0]) >> 4;
            EXPECT_EQ(readers[kind].decode(bytes, f.decoded), "") << "kind " << kind;
            frames.push_back(f);
        }
        return made;
    }

    int64_t nowNs = 1'000'000'000;
    int backlog = 0;
    SessionSpectrum spectrum;
    ToneSource source{kToneOffset};
    std::vector<int16_t> i, q;
    std::map<int, FrameReader> readers;
    std::vector<Frame> frames;
};

SpectrumSettings settings(unsigned bins, double fps, unsigned fft = 2048) {
    SpectrumSettings s;
    s.bins = bins;
    s.fft = fft;
    s.fps = fps;
    return s;
}

TEST(SessionSpectrum, ToneFallsInItsBinInSpectrumWindowAndZoom) {
    Rig rig;
    SpectrumSettings s = settings(1024, 25);
    s.windowBins = 16384;
    s.loHz = kCentre + kToneOffset - 5e3;
    s.hiHz = kCentre + kToneOffset + 5e3;
    ASSERT_TRUE(rig.spectrum.configure(s));
    rig.spectrum.setZoom({kCentre + kToneOffset, 20e3, 1024});
    const std::vector<Frame> spectra = rig.run(2, 5);
    ASSERT_EQ(spectra.size(), 5u);
    const std::vector<Frame> zooms = rig.run(3, 5);
    ASSERT_EQ(zooms.size(), 5u);
    const Frame& sp = spectra.back();
    EXPECT_EQ(sp.decoded.n, 1024);
    EXPECT_EQ(sp.decoded.centre, kCentre);
    EXPECT_EQ(sp.decoded.span, kRate);
    EXPECT_NEAR(peakHz(sp.decoded), kCentre + kToneOffset, kRate / 1024);
    const Frame& z = zooms.back();
    EXPECT_NEAR(z.decoded.centre, kCentre + kToneOffset, z.decoded.span / z.decoded.n);
    EXPECT_NEAR(peakHz(z.decoded), kCentre + kToneOffset, z.decoded.span / z.decoded.n);
    const std::vector<Frame> windows = rig.run(4, 1);
    ASSERT_EQ(windows.size(), 1u);
    const DecodedFrame& w = windows.back().decoded;
    // The grid bins that hold the asked range, and the tone in the right one.
    const double binHz = kRate / 16384;
    EXPECT_LE(w.centre - w.span / 2, s.loHz);
    EXPECT_GE(w.centre + w.span / 2, s.hiHz);
    EXPECT_LT(w.span, 10e3 + 2 * binHz + 1e-6);
    EXPECT_EQ(w.n, static_cast<int>(std::lround(w.span / binHz)));
    EXPECT_NEAR(peakHz(w), kCentre + kToneOffset, 2 * kRate / 2048);
}

TEST(SessionSpectrum, WindowIsCutAtTheBandEdges) {
    struct Case {
        double lo, hi;       // offsets from the centre
        bool frames;
        double wantLo, wantHi;  // the covered range, offsets from the centre
    } cases[] = {
        {-200e3, -100e3, true, -125e3, -100e3},
        {100e3, 300e3, true, 100e3, 125e3},
        {-300e3, 300e3, true, -125e3, 125e3},  // the whole band: at most 8192 bins of 8192
        {130e3, 200e3, false, 0, 0},
        {-400e3, -126e3, false, 0, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        SpectrumSettings s = settings(256, 25);
        s.windowBins = 8192;
        s.loHz = kCentre + c.lo;
        s.hiHz = kCentre + c.hi;
        ASSERT_TRUE(rig.spectrum.configure(s));
        ASSERT_EQ(rig.run(2, 3).size(), 3u);
        std::vector<const Frame*> seen;
        for (const Frame& f : rig.frames)
            if (f.decoded.kind == 4) seen.push_back(&f);
        EXPECT_EQ(!seen.empty(), c.frames) << c.lo << ".." << c.hi;
        if (seen.empty()) continue;
        const DecodedFrame& w = seen.back()->decoded;
        const double binHz = kRate / 8192;
        EXPECT_NEAR(w.centre - w.span / 2 - kCentre, c.wantLo, binHz) << c.lo;
        EXPECT_NEAR(w.centre + w.span / 2 - kCentre, c.wantHi, binHz) << c.lo;
    }
}

TEST(SessionSpectrum, SettingsApplyAtMostEvery50ms) {
    Rig rig;
    ASSERT_TRUE(rig.spectrum.configure(settings(256, 25)));
    ASSERT_EQ(rig.run(2, 1).back().decoded.n, 256);  // applied at t0
    rig.nowNs += 10'000'000;
    ASSERT_TRUE(rig.spectrum.configure(settings(512, 25)));
    EXPECT_EQ(rig.run(2, 2).back().decoded.n, 256);
    rig.nowNs += 39'999'999;  // 49.999999 ms after the first application
    EXPECT_EQ(rig.run(2, 2).back().decoded.n, 256);
    rig.nowNs += 1;
    const std::vector<Frame> after = rig.run(2, 1);
    EXPECT_EQ(after.back().decoded.n, 512);
    EXPECT_EQ(after.back().decoded.flags, 1);
}

TEST(SessionSpectrum, FpsZeroStopsAndAPositiveFpsResumesWithKeyFrames) {
    Rig rig;
    ASSERT_TRUE(rig.spectrum.configure(settings(256, 25)));
    rig.spectrum.setZoom({kCentre, 10e3, 256});
    ASSERT_EQ(rig.run(3, 2).size(), 2u);
    rig.nowNs += 60'000'000;
    ASSERT_TRUE(rig.spectrum.configure(settings(256, 0)));
    rig.frames.clear();
    for (int b = 0; b < 100; ++b) rig.block();
    EXPECT_TRUE(rig.frames.empty());
    rig.nowNs += 60'000'000;
    ASSERT_TRUE(rig.spectrum.configure(settings(256, 25)));
    rig.run(2, 1);
    rig.run(3, 1);
    std::map<int, int> firstFlags;
    for (const Frame& f : rig.frames) firstFlags.emplace(f.decoded.kind, f.decoded.flags);
    EXPECT_EQ(firstFlags, (std::map<int, int>{{2, 1}, {3, 1}}));
}

// Fault found: a rate below one frame a second passed the message's checks
// but not the engine's, which kept its own rate, so the page got the
// engine's 25 frames a second, every one a key frame. Such a rate is kept:
// the engine runs at a multiple of it and every k-th frame goes out, its
// averaging kept to what the page asked per frame sent.
TEST(SessionSpectrum, RatesBelowOneFrameASecondAreKept) {
    constexpr double kSeconds = 12.0;
    for (const double fps : {0.5, 0.3, 1.0}) {
        SCOPED_TRACE(fps);
        Rig rig;
        ASSERT_TRUE(rig.spectrum.configure(settings(512, fps)));
        rig.spectrum.setZoom({kCentre + kToneOffset, 20e3, 256});
        const int blocks = static_cast<int>(kSeconds * kRate / kBlock);
        for (int b = 0; b < blocks; ++b) rig.block();
        std::map<int, std::vector<const Frame*>> kinds;
        for (const Frame& f : rig.frames) kinds[f.decoded.kind].push_back(&f);
        for (const int kind : {2, 3}) {
            SCOPED_TRACE(kind);
            EXPECT_NEAR(static_cast<double>(kinds[kind].size()), fps * kSeconds, 1.0);
            ASSERT_FALSE(kinds[kind].empty());
            EXPECT_NEAR(peakHz(kinds[kind].back()->decoded), kCentre + kToneOffset,
                        kinds[kind].back()->decoded.span / kinds[kind].back()->decoded.n);
        }
        // A key frame at least every two seconds, as at every rate.
        const size_t keyInterval = std::max<size_t>(1, static_cast<size_t>(std::lround(2.0 * fps)));
        size_t sinceKey = 0;
        for (const Frame* f : kinds[2]) {
            sinceKey = (f->decoded.flags & 1) != 0 ? 0 : sinceKey + 1;
            EXPECT_LT(sinceKey, keyInterval);
        }
    }
}

TEST(SessionSpectrum, AFullQueueDropsFramesAndTheNextOnesAreKeys) {
    Rig rig;
    SpectrumSettings s = settings(256, 25);
    s.windowBins = 4096;
    s.loHz = kCentre - 10e3;
    s.hiHz = kCentre + 10e3;
    ASSERT_TRUE(rig.spectrum.configure(s));
    rig.spectrum.setZoom({kCentre, 10e3, 256});
    ASSERT_EQ(rig.run(3, 3).size(), 3u);
    ASSERT_GE(rig.run(2, 3).size(), 3u);
    rig.backlog = SessionSpectrum::kMaxWaitingFrames;
    rig.frames.clear();
    for (int b = 0; b < 100; ++b) rig.block();
    EXPECT_TRUE(rig.frames.empty());
    rig.backlog = SessionSpectrum::kMaxWaitingFrames - 1;
    std::map<int, int> firstFlags;
    for (int b = 0; b < 100 && firstFlags.size() < 3; ++b) {
        for (const std::string& bytes : rig.block()) {
            const int kind = static_cast<unsigned char>(bytes[0]) >> 4;
            firstFlags.emplace(kind, bytes[1]);
        }
    }
    EXPECT_EQ(firstFlags, (std::map<int, int>{{2, 1}, {3, 1}, {4, 1}}));
}

TEST(SessionSpectrum, KeyRequestGivesKeyFramesOfAllKinds) {
    Rig rig;
    SpectrumSettings s = settings(256, 5);  // key interval 10 frames
    s.windowBins = 4096;
    s.loHz = kCentre - 10e3;
    s.hiHz = kCentre + 10e3;
    ASSERT_TRUE(rig.spectrum.configure(s));
    rig.spectrum.setZoom({kCentre, 10e3, 256});
    ASSERT_EQ(rig.run(3, 3).size(), 3u);
    bool interSeen = false;
    for (int k = 0; k < 50 && !interSeen; ++k) interSeen = rig.run(2, 1).back().decoded.flags != 1;
    ASSERT_TRUE(interSeen);
    rig.spectrum.requestKey();
    std::map<int, int> firstFlags;
    for (int b = 0; b < 400 && firstFlags.size() < 3; ++b) {
        for (const std::string& bytes : rig.block()) firstFlags.emplace(static_cast<unsigned char>(bytes[0]) >> 4, bytes[1]);
    }
    EXPECT_EQ(firstFlags, (std::map<int, int>{{2, 1}, {3, 1}, {4, 1}}));
}

TEST(SessionSpectrum, RetunesGiveNewTagsAndCentres) {
    Rig rig;
    ASSERT_TRUE(rig.spectrum.configure(settings(512, 25)));
    rig.spectrum.setZoom({kCentre + kToneOffset, 10e3, 256});
    ASSERT_EQ(rig.run(3, 2).size(), 2u);
    std::vector<double> centres = {kCentre};
    for (int r = 1; r <= 10; ++r) {
        centres.push_back(kCentre + r * 1e3);
        rig.spectrum.retune(centres.back());
        rig.run(2, 2);
    }
    int last = -1;
    for (const Frame& f : rig.frames) {
        if (f.decoded.kind != 2) continue;
        ASSERT_GE(f.decoded.tag, last);
        ASSERT_LT(f.decoded.tag, static_cast<int>(centres.size()));
        EXPECT_EQ(f.decoded.centre, centres[f.decoded.tag]);
        last = f.decoded.tag;
    }
    EXPECT_EQ(last, 10);
    // The zoom stays on its frequency: its centre is the same after every retune.
    const DecodedFrame z = rig.run(3, 1).back().decoded;  // a copy: the list of frames is a temporary
    EXPECT_NEAR(z.centre, kCentre + kToneOffset, z.span / z.n);
}

// ---- one block's conditioning shared by the spectra fed it

// Spectra that take their DC removal from a block's shared conditioning
// make the rows they would make on their own (to rounding), however far
// into the stream they start, and the conditioning is worked out once per
// block for all of them. A spectrum at another rate than the one the
// conditioning was asked for first runs its own. A shared spectrum starts
// on the stream's frame grid (sample positions that are multiples of its
// 5,000-sample frame period): the one set up at block 7 (position 28,672)
// starts at 30,000, and is compared with one fed from there on its own.
TEST(SessionSpectrum, SharedConditioningGivesEachSpectrumItsOwnRows) {
    using Rows = std::vector<std::vector<float>>;
    struct Fed {
        SessionSpectrum spectrum{0, [] { return int64_t{1'000'000'000}; }};
        Rows rows;
        bool shared;
        double rate;
        int fromBlock;
        int firstSkipped;  // samples of the first block not fed
    };
    std::vector<std::unique_ptr<Fed>> fed;
    const struct {
        bool shared;
        double rate;
        int fromBlock;
        int firstSkipped;
    } cases[] = {{false, kRate, 0, 0}, {true, kRate, 0, 0},      {false, kRate, 7, 30000 - 7 * kBlock},
                 {true, kRate, 7, 0},  {true, 2 * kRate, 0, 0}, {false, 2 * kRate, 0, 0}};
    for (const auto& c : cases) {
        auto f = std::make_unique<Fed>();
        f->shared = c.shared;
        f->rate = c.rate;
        f->fromBlock = c.fromBlock;
        f->firstSkipped = c.firstSkipped;
        f->spectrum.setRate(c.rate, kCentre);
        Fed* self = f.get();
        f->spectrum.setRowObserver([self](int kind, const float* v, int n) {
            if (kind == SessionSpectrum::kSpectrum) self->rows.emplace_back(v, v + n);
        });
        ASSERT_TRUE(f->spectrum.configure(settings(512, 50, 4096)));
        fed.push_back(std::move(f));
    }
    sarv::BlockConditioning conditioning;
    ToneSource source{kToneOffset};
    // A DC offset the removal has to follow, drifting block by block.
    std::vector<int16_t> i, q;
    const int kBlocks = 120;
    for (int b = 0; b < kBlocks; ++b) {
        source.next(i, q);
        for (int n = 0; n < kBlock; ++n) {
            i[n] = static_cast<int16_t>(i[n] + 900 + 3 * b);
            q[n] = static_cast<int16_t>(q[n] - 400);
        }
        conditioning.begin(i.data(), q.data(), kBlock, static_cast<uint64_t>(b) * kBlock);
        for (auto& f : fed) {
            if (b < f->fromBlock) continue;
            const int skip = b == f->fromBlock ? f->firstSkipped : 0;
            std::vector<std::string> frames;
            f->spectrum.process(i.data() + skip, q.data() + skip, kBlock - skip, 0, frames,
                                f->shared ? &conditioning : nullptr);
        }
    }
    // Each block's course made once at the first spectrum's rate, and again
    // for the spectrum at twice the rate.
    EXPECT_EQ(conditioning.tracksMade(), static_cast<uint64_t>(2 * kBlocks));
    // The two shared spectra at the first rate share frames once the later
    // one's DC estimate has caught up with the first's.
    EXPECT_GT(conditioning.framesShared(), 20u);
    for (size_t c = 1; c < fed.size(); c += 2) {
        const Rows& alone = fed[c - 1]->rows;
        const Rows& shared = fed[c]->rows;
        ASSERT_GE(alone.size(), 20u) << c;
        ASSERT_EQ(shared.size(), alone.size()) << c;
        for (size_t r = 0; r < alone.size(); ++r) {
            for (size_t k = 0; k < alone[r].size(); ++k) {
                ASSERT_NEAR(shared[r][k], alone[r][k], 0.01) << "case " << c << " row " << r << " bin " << k;
            }
        }
    }
}

// ---- every row the coder is handed, read back by the Python decoder

TEST(SessionSpectrum, PythonDecoderReproducesEveryRow) {
    Rig rig;
    std::vector<std::pair<int, std::vector<float>>> rows;
    rig.spectrum.setRowObserver([&](int kind, const float* v, int n) { rows.emplace_back(kind, std::vector<float>(v, v + n)); });
    SpectrumSettings s = settings(1024, 50, 2048);
    s.step = 0.25;
    s.windowBins = 8192;
    s.loHz = kCentre + kToneOffset - 20e3;
    s.hiHz = kCentre + kToneOffset + 20e3;
    ASSERT_TRUE(rig.spectrum.configure(s));
    rig.spectrum.setZoom({kCentre + kToneOffset, 20e3, 1024});
    for (int b = 0; b < 1200 && rig.frames.size() < 600; ++b) {
        rig.block();
        if (b == 300) rig.spectrum.requestKey();
        if (b == 500) rig.spectrum.retune(kCentre + 2e3);
        if (b == 700) {
            rig.nowNs += 100'000'000;
            s.step = 0.5;
            ASSERT_TRUE(rig.spectrum.configure(s));
        }
    }
    ASSERT_EQ(rows.size(), rig.frames.size());
    ASSERT_GE(rig.frames.size(), 600u);
    int inter = 0;
    std::string input;
    for (const Frame& f : rig.frames) {
        inter += f.decoded.flags != 1;
        const uint32_t n = static_cast<uint32_t>(f.bytes.size());
        input.append(reinterpret_cast<const char*>(&n), 4);
        input += f.bytes;
    }
    EXPECT_GT(inter, 100);
    const std::string script = std::string("import sys, struct\nsys.path.insert(0, '") + VS_SOURCE_DIR +
                               "/tests/server/spectrum')\n" + R"(from spectrum_frames import FrameDecoder
data = open(sys.argv[1], 'rb').read()
out = bytearray()
dec = FrameDecoder()
pos = 0
while pos < len(data):
    (length,) = struct.unpack_from('<I', data, pos)
    f = dec.decode(data[pos + 4:pos + 4 + length])
    pos += 4 + length
    out += struct.pack('<iidd', f['kind'], f['n'], f['step'], f['floor'])
    out += struct.pack('<%dd' % f['n'], *f['values'])
open(sys.argv[2], 'wb').write(out)
)";
    const vs_test::PythonRun run = vs_test::runReferencePython(script, input);
    ASSERT_TRUE(run.ok) << run.error;
    size_t at = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        ASSERT_LE(at + 24, run.output.size());
        int32_t head[2];
        double step, floorDb;
        std::memcpy(head, run.output.data() + at, 8);
        std::memcpy(&step, run.output.data() + at + 8, 8);
        std::memcpy(&floorDb, run.output.data() + at + 16, 8);
        at += 24;
        ASSERT_EQ(head[0], rows[k].first) << k;
        ASSERT_EQ(head[1], static_cast<int>(rows[k].second.size())) << k;
        std::vector<double> values(head[1]);
        std::memcpy(values.data(), run.output.data() + at, 8 * values.size());
        at += 8 * values.size();
        for (int i = 0; i < head[1]; ++i) {
            const double v = rows[k].second[i];
            if (v <= floorDb) {
                ASSERT_EQ(values[i], floorDb) << "frame " << k << " bin " << i;
            } else {
                ASSERT_LE(std::fabs(values[i] - v), step / 2 + 1e-4) << "frame " << k << " bin " << i;
            }
        }
    }
}

}  // namespace
