// The spectrum frame coder against two decoders that share no code with
// it: the C++ one in FrameReader.h and the Python one the pages' tests use.
#include "server/spectrum/SpectrumCoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "server/spectrum/FrameReader.h"
#include "support/ReferencePython.h"

namespace {

using sarv::SpectrumCoder;
using spectrum_test::DecodedFrame;
using spectrum_test::FrameReader;

// Feeds tables of float dB rows through SpectrumCoder and checks what two independent decoders
// make of the frames. cases() pairs rows with the flags, floor and residuals they must yield,
// codeAll() turns them into frames, and a FrameReader or a Python process decodes those in the
// same order. Order matters, because an inter frame needs a decoder that holds the row before it,
// so coder and decoder are both renewed between cases. kAny marks an expectation that is not
// checked.
constexpr int kAny = -99999;

// The tables fill this by position and leave trailing members at their defaults, so a new member
// belongs at the end; elsewhere it would shift the meaning of existing initialisers.
struct Row {
    std::vector<float> values;
    int32_t tag = 0;
    int flags = kAny;    // the frame's flags
    int floor10 = kAny;  // the frame's floor in tenths of a dB
    bool allZero = false;  // every residual codes as 0
    int escapeByte = -1;   // an escape carries this byte
    bool checkValues = true;
};

struct Case {
    const char* name;
    bool fine;
    int keyInterval;
    std::vector<Row> rows;
};

// Both ends are included, hence the division by n - 1, and n has to be at least 2.
std::vector<float> ramp(int n, float lo, float hi) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = lo + (hi - lo) * i / (n - 1);
    return v;
}

// A noise floor around -90 dB with a tone peak of 50 dB at bin n/3.
std::vector<float> toneRow(int n, unsigned seed, float floorDb = -90.0f) {
    // The fixed seed makes calls with equal arguments return identical rows, which the
    // unchanged-row case needs for its all-zero residuals.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = floorDb + noise(rng);
    v[n / 3] = floorDb + 50.0f;
    v[n / 3 - 1] = v[n / 3 + 1] = floorDb + 30.0f;
    return v;
}

std::vector<Case> cases(bool fine) {
    // A quantised value is one byte, so the range is 255 steps of 0.25 or 0.5 dB.
    const double range = fine ? 63.75 : 127.5;
    const double step = fine ? 0.25 : 0.5;
    // floor10 of a row whose top is more than the range above its bottom
    auto wideFloor10 = [&](double top) { return static_cast<int>(std::lround((top - range + 1.0) * 10.0)); };
    // With 0.5-dB steps the floor is -10 - 127.5 + 1 = -136.5 dB, so -1365. With 0.25-dB steps it
    // is -72.75 dB, and lround takes -727.5 away from zero to -728.
    const int wideTop = wideFloor10(-10.0);
    // A floor of -86 dB reaches up to -22.25 dB in fine steps and 41.5 dB in coarse ones, so -10
    // and 60 are both out of reach.
    const float overTop = fine ? -10.0f : 60.0f;  // above the first floor's range
    std::vector<Case> out;
    // Flags 1 is a key frame. The floor goes 6 dB under the lowest value: -80 - 6 = -86 dB,
    // written as -860.
    out.push_back({"first frame", fine, 50, {{ramp(100, -80.0f, -60.0f), 0, 1, -860}}});
    out.push_back({"first frame of a wide row", fine, 50,
                   {{ramp(200, static_cast<float>(-10.0 - range - 20.0), -10.0f), 0, 1, wideTop}}});
    out.push_back({"unchanged row", fine, 50,
                   {{toneRow(300, 1), 0, 1, kAny}, {toneRow(300, 1), 0, 0, kAny, true}}});
    // Half a step under the floor is the limit. With 0.5-dB steps, -86.2 still rounds to the floor
    // and keeps -860, while -86.3 is past -86.25 and needs a key frame with its floor at -92.3 dB,
    // so -923.
    std::vector<float> dropped = ramp(100, -80.0f, -60.0f);
    dropped[10] = static_cast<float>(-86.0 - step / 2.0 - 0.05);
    std::vector<float> slight = ramp(100, -80.0f, -60.0f);
    slight[10] = static_cast<float>(-86.0 - step / 2.0 + 0.05);
    out.push_back({"a drop under the floor", fine, 50,
                   {{ramp(100, -80.0f, -60.0f), 0, 1, -860},
                    {slight, 0, kAny, -860},
                    {dropped, 0, 1, static_cast<int>(std::lround((dropped[10] - 6.0) * 10))}}});
    std::vector<float> wide = ramp(100, -80.0f, -60.0f);
    // This bin is at -197.5 or -133.75 dB. No floor can hold both it and the -60 dB top, so the
    // old floor stays and the bin decodes as the floor.
    wide[5] = static_cast<float>(-60.0 - range - 10.0);
    out.push_back({"a row wider than the range keeps the floor", fine, 50,
                   {{ramp(100, -80.0f, -60.0f), 0, 1, -860}, {wide, 0, kAny, -860}}});
    // The second row spans the full range, which leaves no room for 6 dB below it. Its floor is
    // therefore set from the top, and its lowest bins fall under that floor.
    out.push_back({"a row over the top takes a new floor", fine, 50,
                   {{ramp(100, -80.0f, -60.0f), 0, 1, -860},
                    {ramp(100, static_cast<float>(overTop - range), overTop), 0, 1, wideFloor10(overTop)}}});
    // A new bin count or tag needs a key frame, as the previous row no longer matches. Where just
    // the noise differs, the flags are left open.
    out.push_back({"bins or tag change", fine, 50,
                   {{toneRow(256, 2), 0, 1},
                    {toneRow(256, 3), 0, kAny},
                    {toneRow(512, 3), 0, 1},
                    {toneRow(512, 4), 0, kAny},
                    {toneRow(512, 4), 1, 1},
                    {toneRow(512, 4), 1, 0, kAny, true}}});
    // Quantised bytes alternating a and a + 128: each left residual is
    // +-128, which zig-zags to 255 and goes out as an escape.
    std::vector<float> jumpRow(20);
    // With 0.5-dB steps the two levels become (-80 + 86) / 0.5 = 12 and 140, with 0.25-dB steps 24
    // and 152. Their difference of +128 does not fit a signed byte and wraps to -128.
    for (int i = 0; i < 20; ++i) jumpRow[i] = i % 2 == 0 ? -80.0f : static_cast<float>(-80.0 + 128 * step);
    out.push_back({"residual of -128", fine, 50, {{jumpRow, 0, 1, -860, false, 255}}});
    out.push_back({"key interval 1", fine, 1,
                   {{toneRow(128, 5), 0, 1}, {toneRow(128, 5), 0, 1}, {toneRow(128, 6), 0, 1}}});
    std::vector<Row> keyEvery3;
    // Frames 0, 3 and 6 have to be key frames.
    for (int i = 0; i < 7; ++i) keyEvery3.push_back({toneRow(128, 7 + i), 0, i % 3 == 0 ? 1 : kAny});
    out.push_back({"key interval 3", fine, 3, keyEvery3});
    // NaN is passed over by the range; an infinity makes the lowest value
    // -200 dB (and the highest the lowest), so the floor goes to -206 dB.
    std::vector<float> gaps = toneRow(64, 9);
    gaps[3] = NAN;
    gaps[5] = NAN;
    std::vector<float> infinities = toneRow(64, 9);
    infinities[4] = -INFINITY;
    infinities[6] = INFINITY;
    // The second row's values are not compared: from -206 dB the range ends at -142.25 or -78.5
    // dB, so the tone at -40 dB cannot come back within half a step.
    out.push_back({"values that are not finite", fine, 50,
                   {{gaps, 0, 1}, {infinities, 0, 1, -2060, false, -1, false}}});
    return out;
}

std::vector<Case> allCases() {
    std::vector<Case> all = cases(false);
    for (Case& c : cases(true)) all.push_back(c);
    return all;
}

// Each decoded value within half a step of what the coder was given, or
// the floor for values under it (and for values that are not finite).
void expectRow(const std::vector<float>& given, const std::function<double(int)>& decoded, double floorDb,
               double step, const std::string& where) {
    for (size_t i = 0; i < given.size(); ++i) {
        const double v = given[i];
        const double d = decoded(static_cast<int>(i));
        // The isfinite test is needed because NaN <= floorDb is false, which would send a NaN to
        // the half-step check, where it fails.
        if (!std::isfinite(v) || v <= floorDb) {
            EXPECT_EQ(d, floorDb) << where << " bin " << i << " value " << v;
        } else {
            EXPECT_LE(std::fabs(d - v), step / 2 + 1e-4) << where << " bin " << i;
        }
    }
}

// The three vectors match by index. rows points into the cases given to codeAll, so those have to
// outlive this; a null row with an empty frame ends a case.
struct Coded {
    std::vector<std::string> frames;
    std::vector<const Row*> rows;
    std::vector<std::string> caseNames;
};

Coded codeAll(const std::vector<Case>& all) {
    Coded coded;
    for (const Case& c : all) {
        SpectrumCoder coder;
        coder.setup(c.fine, c.keyInterval);
        for (const Row& row : c.rows) {
            std::string frame;
            coder.encode(0x21, row.values.data(), static_cast<int>(row.values.size()), row.tag, frame, 1e8, 2e6);
            coded.frames.push_back(frame);
            coded.rows.push_back(&row);
            coded.caseNames.push_back(std::string(c.name) + (c.fine ? " (0.25 dB)" : " (0.5 dB)"));
        }
        coded.frames.push_back({});  // a new decoder for the next case
        coded.rows.push_back(nullptr);
        coded.caseNames.push_back({});
    }
    return coded;
}

TEST(SpectrumCoder, RowsDecodeWithinHalfAStep) {
    const std::vector<Case> all = allCases();
    const Coded coded = codeAll(all);
    FrameReader reader;
    unsigned expectCounter = 0;
    for (size_t f = 0; f < coded.frames.size(); ++f) {
        const Row* row = coded.rows[f];
        if (row == nullptr) {
            // Matches the fresh coder in codeAll. Without it, a case that wrongly opened with an
            // inter frame could be decoded against a row of the case before.
            reader = FrameReader();
            expectCounter = 0;
            continue;
        }
        const std::string where = coded.caseNames[f] + " frame " + std::to_string(expectCounter);
        DecodedFrame d;
        ASSERT_EQ(reader.decode(coded.frames[f], d), "") << where;
        EXPECT_EQ(d.kind, 2) << where;
        EXPECT_EQ(d.tuner, 1) << where;
        EXPECT_EQ(d.counter, expectCounter++) << where;
        EXPECT_EQ(d.tag, row->tag) << where;
        EXPECT_EQ(d.centre, 1e8) << where;
        EXPECT_EQ(d.span, 2e6) << where;
        EXPECT_EQ(d.n, static_cast<int>(row->values.size())) << where;
        if (row->flags != kAny) {
            EXPECT_EQ(d.flags, row->flags) << where;
        }
        if (row->floor10 != kAny) {
            EXPECT_EQ(d.floor10, row->floor10) << where;
        }
        if (row->allZero) {
            for (unsigned z : d.zigzags) ASSERT_EQ(z, 0u) << where;
        }
        if (row->escapeByte >= 0) {
            bool seen = false;
            for (unsigned z : d.zigzags) seen = seen || z == static_cast<unsigned>(row->escapeByte);
            EXPECT_TRUE(seen) << where;
        }
        if (row->checkValues) {
            expectRow(row->values, [&](int i) { return d.value(i); }, d.floor10 / 10.0, d.step(), where);
        }
    }
}

TEST(SpectrumCoder, WideRowTopQuantisesUnderTheRange) {
    // 0.5-dB steps: the highest value of a wide row sits at (range - 1) / step.
    SpectrumCoder coder;
    // The floor goes to -10 - 127.5 + 1 = -136.5 dB, so the top is 126.5 / 0.5 = 253 and -200 dB
    // is clamped to 0.
    coder.setup(false, 50);
    std::vector<float> row = ramp(64, -200.0f, -10.0f);
    std::string frame;
    coder.encode(0x20, row.data(), 64, 0, frame, 0, 1);
    FrameReader reader;
    DecodedFrame d;
    ASSERT_EQ(reader.decode(frame, d), "");
    EXPECT_EQ(d.q[63], 253);
    EXPECT_EQ(d.q[0], 0);
}

TEST(SpectrumCoder, StepOrKeyIntervalChangeChoosesAFloorAgain) {
    SpectrumCoder coder;
    coder.setup(false, 50);
    std::vector<float> row = toneRow(128, 11);
    std::string frame;
    FrameReader reader;
    DecodedFrame d;
    // The reader sees just the second frame, an inter frame, and has to refuse it. Both calls
    // write to one string, so this relies on encode replacing its contents.
    coder.encode(0x20, row.data(), 128, 0, frame, 0, 1);
    coder.encode(0x20, row.data(), 128, 0, frame, 0, 1);
    ASSERT_EQ(reader.decode(frame, d), "inter frame without a previous row");
    // The entries run in order on one coder: a step or interval that differs from the entry before
    // needs a key frame, while repeating a setup must not cause one.
    struct Change {
        bool fine;
        int keyInterval;
        int flags;
    } changes[] = {{false, 50, 0}, {true, 50, 1}, {true, 50, 0}, {true, 20, 1}, {true, 20, 0}, {true, 0, 1}};
    reader = FrameReader();
    // Gives the new reader a row to build on; otherwise the next frame would be inter and refused
    // again.
    coder.requireKey();
    coder.encode(0x20, row.data(), 128, 0, frame, 0, 1);
    ASSERT_EQ(reader.decode(frame, d), "");
    for (const Change& c : changes) {
        coder.setup(c.fine, c.keyInterval);
        coder.encode(0x20, row.data(), 128, 0, frame, 0, 1);
        ASSERT_EQ(reader.decode(frame, d), "");
        EXPECT_EQ(d.flags, c.flags) << c.fine << " " << c.keyInterval;
        EXPECT_EQ(d.stepCode, c.fine ? 1 : 0);
    }
}

TEST(SpectrumCoder, LongRunsStayInStepWithBothPredictions) {
    // A drifting floor and a moving tone over 600 frames: inter frames of
    // both kinds and model rescaling over many frames.
    SpectrumCoder coder;
    coder.setup(true, 200);
    // One reader follows all 600 frames, so a mismatch with the coder's state in one frame carries
    // into later ones instead of being reset.
    FrameReader reader;
    int seen[3] = {0, 0, 0};
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.6f);
    std::vector<float> row(1024);
    for (int frame = 0; frame < 600; ++frame) {
        for (int i = 0; i < 1024; ++i) row[i] = -95.0f + 3.0f * std::sin(frame * 0.01f + i * 0.003f) + noise(rng);
        // The loop above refills the whole row, so the last tone is gone. The tone moves one bin
        // per frame, from 300 to 899.
        row[(300 + frame) % 1024] = -40.0f;
        std::string out;
        coder.encode(0x30, row.data(), 1024, 0, out, 0, 1);
        DecodedFrame d;
        ASSERT_EQ(reader.decode(out, d), "") << frame;
        seen[d.flags] += 1;
        expectRow(row, [&](int i) { return d.value(i); }, d.floor10 / 10.0, 0.25, "frame " + std::to_string(frame));
    }
    EXPECT_GT(seen[0] + seen[2], 0);
    EXPECT_GT(seen[1], 0);
}

// ---- the Python decoder

std::string pythonScript() {
    // The script reads length-prefixed frames from its first argument and writes one record per
    // frame to its second: flags and n as 32-bit integers, then n doubles. A refused frame gives
    // -1 and 0 with no values. A length of 0 starts a new decoder and writes nothing.
    return std::string("import sys, struct\nsys.path.insert(0, '") + VS_SOURCE_DIR +
           "/tests/server/spectrum')\n" + R"(from spectrum_frames import FrameDecoder, FrameError
data = open(sys.argv[1], 'rb').read()
out = bytearray()
dec = FrameDecoder()
pos = 0
while pos < len(data):
    (length,) = struct.unpack_from('<I', data, pos)
    pos += 4
    frame = data[pos:pos + length]
    pos += length
    if length == 0:
        dec = FrameDecoder()
        continue
    try:
        f = dec.decode(frame)
    except FrameError as e:
        out += struct.pack('<ii', -1, 0)
        continue
    out += struct.pack('<ii', f['flags'], f['n'])
    out += struct.pack('<%dd' % f['n'], *f['values'])
open(sys.argv[2], 'wb').write(out)
)";
}

std::string lengthPrefixed(const std::vector<std::string>& frames) {
    std::string in;
    for (const std::string& f : frames) {
        // Written in host byte order, which matches the script's '<I' on a little-endian machine.
        // An empty frame becomes four zero bytes, the script's reset mark.
        const uint32_t n = static_cast<uint32_t>(f.size());
        in.append(reinterpret_cast<const char*>(&n), 4);
        in += f;
    }
    return in;
}

TEST(SpectrumCoder, PythonDecoderReadsEveryCase) {
    const std::vector<Case> all = allCases();
    const Coded coded = codeAll(all);
    const vs_test::PythonRun run = vs_test::runReferencePython(pythonScript(), lengthPrefixed(coded.frames));
    ASSERT_TRUE(run.ok) << run.error;
    size_t at = 0;
    FrameReader reader;
    for (size_t f = 0; f < coded.frames.size(); ++f) {
        const Row* row = coded.rows[f];
        if (row == nullptr) {
            // The script writes no record for a reset, so the output position stays where it is.
            reader = FrameReader();
            continue;
        }
        DecodedFrame d;
        ASSERT_EQ(reader.decode(coded.frames[f], d), "");
        ASSERT_LE(at + 8, run.output.size());
        int32_t head[2];
        std::memcpy(head, run.output.data() + at, 8);
        at += 8;
        ASSERT_EQ(head[0], d.flags) << coded.caseNames[f];
        ASSERT_EQ(head[1], d.n) << coded.caseNames[f];
        std::vector<double> values(d.n);
        std::memcpy(values.data(), run.output.data() + at, 8 * values.size());
        at += 8 * values.size();
        // Compared exactly: both decoders have to arrive at the same double, not just a close one.
        for (int i = 0; i < d.n; ++i) ASSERT_EQ(values[i], d.value(i)) << coded.caseNames[f] << " bin " << i;
    }
    EXPECT_EQ(at, run.output.size());
}

TEST(SpectrumCoder, PythonDecoderRefusesBadFrames) {
    SpectrumCoder coder;
    coder.setup(false, 50);
    std::vector<float> row = toneRow(256, 12);
    std::string good;
    coder.encode(0x20, row.data(), 256, 0, good, 0, 1);
    auto withBins = [&](unsigned n) {
        // Bytes 27 and 28 hold the bin count, low byte first: 9000 is 0x2328, stored as 0x28,
        // 0x23.
        std::string f = good;
        f[27] = static_cast<char>(n & 0xFF);
        f[28] = static_cast<char>(n >> 8);
        return f;
    };
    std::string inter;
    coder.encode(0x20, row.data(), 256, 0, inter, 0, 1);
    // No empty frame separates these, so one decoder sees them all. The inter frame has to come
    // before the good one, which would give it a previous row; the good one last shows that
    // refusals leave the decoder usable.
    const std::vector<std::string> frames = {
        good.substr(0, 28),                  // short header
        withBins(0),                         // no bins
        withBins(9000),                      // too many bins
        good.substr(0, good.size() - 3),     // residuals cut short
        inter,                               // inter frame after the refusals: no previous row
        good,                                // a key frame decodes again
    };
    const vs_test::PythonRun run = vs_test::runReferencePython(pythonScript(), lengthPrefixed(frames));
    ASSERT_TRUE(run.ok) << run.error;
    std::vector<int32_t> flags;
    // Records differ in length: 8 bytes for a refusal, 8 + 8 * 256 = 2056 for the good frame.
    for (size_t at = 0; at + 8 <= run.output.size();) {
        int32_t head[2];
        std::memcpy(head, run.output.data() + at, 8);
        flags.push_back(head[0]);
        at += 8 + (head[0] >= 0 ? 8 * static_cast<size_t>(head[1]) : 0);
    }
    EXPECT_EQ(flags, (std::vector<int32_t>{-1, -1, -1, -1, -1, 1}));
}

}  // namespace
