// IQ streams end to end: the emulated RSP1A (a tone over noise at a known
// offset and level) under the stand-in libusb, the server harness on the
// real receiver API, python3 pages that keep every packet, and a decoder
// that shares no code with the codec.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <map>

#include "codec/PacketDecoder.h"
#include "server/Json.h"
#include "server/web/HarnessProcess.h"
#include "support/TempDir.h"

namespace sarv::test {
namespace {

constexpr double kToneOffsetHz = 250'000.0;
constexpr double kToneDbfs = -20.0;
constexpr size_t kFftSize = 65536;

// What one page received of tuner 0's stream.
struct Capture {
    std::vector<JsonValue> messages;     // text messages, in order
    std::vector<std::string> packets;    // codec packets of tuner 0 (kind byte removed)
    std::vector<std::complex<double>> samples;
    std::vector<codec_test::Packet> heads;
    uint32_t firstSampleNum = 0;

    const JsonValue* last(const std::string& type) const {
        const JsonValue* found = nullptr;
        for (const JsonValue& m : messages)
            if (m.getString("type") == type) found = &m;
        return found;
    }
    int count(const std::string& type) const {
        int n = 0;
        for (const JsonValue& m : messages) n += m.getString("type") == type;
        return n;
    }
};

Capture load(const std::string& dir, const std::string& name) {
    Capture c;
    std::ifstream lines(dir + "/" + name + ".json");
    for (std::string line; std::getline(lines, line);) {
        JsonValue v;
        EXPECT_TRUE(parseJsonObject(line, v)) << line;
        c.messages.push_back(std::move(v));
    }
    std::ifstream iq(dir + "/" + name + ".iq", std::ios::binary);
    for (;;) {
        unsigned char len[4];
        if (!iq.read(reinterpret_cast<char*>(len), 4)) break;
        const uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (uint32_t{len[3]} << 24);
        std::string payload(n, '\0');
        EXPECT_TRUE(iq.read(payload.data(), n));
        if (!payload.empty() && payload[0] == 0) c.packets.push_back(payload.substr(1));
    }
    codec_test::PacketDecoder decoder;
    for (const std::string& bytes : c.packets) {
        codec_test::Packet p;
        std::string err;
        EXPECT_TRUE(decoder.decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), p, err)) << err;
        for (size_t k = 0; k + 1 < p.values.size(); k += 2) c.samples.emplace_back(p.values[k], p.values[k + 1]);
        p.values.clear();
        p.coded.clear();
        c.heads.push_back(p);
    }
    if (const JsonValue* stream = c.last("stream"))
        c.firstSampleNum = static_cast<uint32_t>(stream->get("first_sample_num").number);
    return c;
}

void fft(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * wk;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
}

// The strongest tone of kFftSize samples from `from` (Hann window): its
// offset in Hz and its level in dB of a full-scale complex tone.
struct Tone {
    double offsetHz = 0, levelDb = -300, binHz = 0, noisePower = 0;
};

Tone strongestTone(const std::vector<std::complex<double>>& s, size_t from, double rate) {
    std::vector<std::complex<double>> x(kFftSize);
    double w2 = 0;
    for (size_t k = 0; k < kFftSize; ++k) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(k) / kFftSize);
        x[k] = s[from + k] * w;
        w2 += w * w;
    }
    fft(x);
    size_t peak = 0;
    for (size_t k = 1; k < kFftSize; ++k)
        if (std::norm(x[k]) > std::norm(x[peak])) peak = k;
    double lobe = 0;
    for (int d = -4; d <= 4; ++d) lobe += std::norm(x[(peak + kFftSize + d) % kFftSize]);
    Tone t;
    t.binHz = rate / kFftSize;
    const double signedBin = peak < kFftSize / 2 ? double(peak) : double(peak) - kFftSize;
    t.offsetHz = signedBin * t.binHz;
    const double power = lobe / (kFftSize * w2);  // the tone's |A|^2
    t.levelDb = 10 * std::log10(power / (32768.0 * 32768.0));
    // The noise from the bins away from the tone: E|X|^2 = power x sum(w^2).
    double far = 0;
    size_t bins = 0;
    for (size_t k = 0; k < kFftSize; ++k) {
        const size_t d = std::min((k + kFftSize - peak) % kFftSize, (peak + kFftSize - k) % kFftSize);
        if (d < 64) continue;
        far += std::norm(x[k]);
        ++bins;
    }
    t.noisePower = far / static_cast<double>(bins) / w2;
    return t;
}

class IqStreams : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    }
    void run(const std::string& fs, const std::string& bw, const std::string& seconds, const std::string& margins) {
        char fake[96];
        std::snprintf(fake, sizeof fake, "RSP1A:1000AB1234:tone=%.0f:level=%.0f", kToneOffsetHz, kToneDbfs);
        ASSERT_TRUE(harness.start({"--max-margin", "0"}, fake)) << harness.log();
        const CommandResult r =
            runPython("iqstream.py", "stream " + harness.ports() + " " + dir.path() + " " + fs + " " + bw + " " +
                                         seconds + " " + margins);
        ASSERT_EQ(r.code, 0) << r.out << "\nserver log:\n" << harness.log();
        EXPECT_EQ(harness.stopCleanly(), "");
    }
    // One whole stream, counted and carrying the tone where the emulator put it.
    void expectWholeStream(const Capture& c, double rate) {
        ASSERT_EQ(c.count("stream"), 1);
        ASSERT_EQ(c.count("end"), 1);
        const JsonValue* stream = c.last("stream");
        EXPECT_EQ(stream->get("sample_rate").number, rate);
        EXPECT_EQ(stream->get("device_rate").number, rate);
        for (const codec_test::Packet& p : c.heads) {
            if (p.key) {
                EXPECT_EQ(p.rate, static_cast<int32_t>(rate));
            }
        }
        const JsonValue* stats = c.last("stats");
        ASSERT_NE(stats, nullptr);
        EXPECT_EQ(stats->get("missed").number, 0);
        EXPECT_EQ(stats->get("dropped").number, 0);
        EXPECT_EQ(stats->get("packets").number, static_cast<double>(c.packets.size()));
        // Coded but not yet sent when the stream ended: dropped with it.
        EXPECT_GE(stats->get("raw_bytes").number, 4.0 * static_cast<double>(c.samples.size()));
        double coded = 0;
        for (const std::string& p : c.packets) coded += static_cast<double>(p.size());
        EXPECT_EQ(stats->get("bytes").number, coded);
        ASSERT_GE(c.samples.size(), 2 * kFftSize);
        const Tone tone = strongestTone(c.samples, c.samples.size() / 2, rate);
        EXPECT_LE(std::fabs(tone.offsetHz - kToneOffsetHz), tone.binHz) << tone.offsetHz;
        EXPECT_NEAR(tone.levelDb, kToneDbfs, 1.0);
    }

    vs_test::TempDir dir;
    HarnessProcess harness;
};

// Listeners at margin 0 decode the same samples; one at margin 20 stays far
// below the noise they show.
TEST_F(IqStreams, TwoMegasamplesLosslessAndWithinTheMargin) {
    run("2e6", "1536", "4", "0,0,20");
    const Capture controller = load(dir.path(), "controller");
    const Capture first = load(dir.path(), "listener1");
    const Capture exact = load(dir.path(), "listener2");
    const Capture near = load(dir.path(), "listener3");
    for (const Capture* c : {&controller, &first, &exact, &near}) {
        SCOPED_TRACE(c == &controller ? "controller" : c == &first ? "listener1" : c == &exact ? "listener2" : "listener3");
        expectWholeStream(*c, 2e6);
    }
    EXPECT_EQ(first.last("stats")->get("lossy").number, 0);
    EXPECT_EQ(exact.last("stats")->get("lossy").number, 0);
    EXPECT_EQ(near.last("stats")->get("min_margin").number, 20);

    // Aligned by first_sample_num: each later start is a whole number of samples in.
    const auto aligned = [](const Capture& a, const Capture& b, size_t* ia, size_t* ib, size_t* n) {
        const int64_t d = static_cast<int32_t>(b.firstSampleNum - a.firstSampleNum);
        *ia = d > 0 ? static_cast<size_t>(d) : 0;
        *ib = d < 0 ? static_cast<size_t>(-d) : 0;
        *n = std::min(a.samples.size() - std::min(*ia, a.samples.size()),
                      b.samples.size() - std::min(*ib, b.samples.size()));
    };
    size_t ia = 0, ib = 0, n = 0;
    // A listener's start costs the receiver no packet: the controller's
    // stream, begun before, lines up with the listeners' by the numbers too.
    for (const Capture* other : {&controller, &first}) {
        aligned(*other, exact, &ia, &ib, &n);
        ASSERT_GT(n, 2 * kFftSize);
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(other->samples[ia + k], exact.samples[ib + k]) << k;
    }

    aligned(exact, near, &ia, &ib, &n);
    ASSERT_GT(n, 2 * kFftSize);
    double err = 0;
    for (size_t k = 0; k < n; ++k) err += std::norm(near.samples[ib + k] - exact.samples[ia + k]);
    err /= static_cast<double>(n);
    const Tone tone = strongestTone(exact.samples, exact.samples.size() / 2, 2e6);
    const double belowDb = 10 * std::log10(tone.noisePower / std::max(err, 1e-12));
    EXPECT_GE(belowDb, 22.0) << "error " << err << " against noise " << tone.noisePower;
    std::printf("margin 20: coding error %.1f dB below the noise floor\n", belowDb);
}

TEST_F(IqStreams, TenMegasamplesReachThePageWhole) {
    run("10e6", "8000", "2", "-");
    const Capture controller = load(dir.path(), "controller");
    expectWholeStream(controller, 10e6);
}

}  // namespace
}  // namespace sarv::test
