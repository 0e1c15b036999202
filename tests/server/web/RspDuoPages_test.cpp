// An RSPduo used by pages end to end: the harness on the real receiver API,
// the emulated RSPduo under the stand-in libusb (tuner 1's tone 100 kHz
// above its frequency, tuner 2's 250 kHz below), python3 pages, and the
// codec packets decoded by a decoder that shares no code with the codec.
#include <gtest/gtest.h>

#include <complex>
#include <fstream>
#include <map>

#include "codec/PacketDecoder.h"
#include "server/text/Json.h"
#include "server/web/HarnessProcess.h"
#include "server/web/ToneMeasure.h"
#include "support/TempDir.h"

namespace sarv::test {
namespace {

constexpr char kFakeUsb[] = "RSPduo:DUO123";
constexpr double kToneAHz = 100e3;
constexpr double kToneBHz = -250e3;
constexpr size_t kFft = 16384;

// What a page received of each tuner: the "stream" rate, the samples, and
// where (by stream position) the last gain change its stream marked took effect.
struct TunerCapture {
    double rate = 0;
    std::vector<std::complex<double>> samples;
    double gainChangeAt = -1;
};

std::map<int, TunerCapture> loadCapture(const std::string& dir, const std::string& name) {
    std::map<int, TunerCapture> out;
    std::ifstream lines(dir + "/" + name + ".json");
    for (std::string line; std::getline(lines, line);) {
        JsonValue m;
        EXPECT_TRUE(parseJsonObject(line, m)) << line;
        const std::string type = m.getString("type");
        if (type == "stream") out[m.getInt("tuner", -1)].rate = m.get("sample_rate").number;
        if (type == "cb" && m.getInt("grChanged", 0) == 1)
            out[m.getInt("tuner", -1)].gainChangeAt = std::stod(m.getString("at"));
    }
    std::ifstream iq(dir + "/" + name + ".iq", std::ios::binary);
    std::map<int, codec_test::PacketDecoder> decoders;
    std::string payload;
    for (;;) {
        unsigned char len[4];
        if (!iq.read(reinterpret_cast<char*>(len), 4)) break;
        const uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (uint32_t{len[3]} << 24);
        payload.resize(n);
        if (!iq.read(payload.data(), n)) break;
        if (payload.empty() || payload[0] > 1) continue;  // a tuner's IQ packet: its tuner, then the packet
        const int tuner = payload[0];
        codec_test::Packet p;
        std::string err;
        EXPECT_TRUE(decoders[tuner].decode(reinterpret_cast<const uint8_t*>(payload.data()) + 1, n - 1, p, err))
            << err;
        auto& samples = out[tuner].samples;
        for (size_t k = 0; k + 1 < p.values.size(); k += 2) samples.emplace_back(p.values[k], p.values[k + 1]);
    }
    return out;
}

// The strongest tone of the kFft samples from `from`, or of the last kFft.
Tone toneAt(const std::vector<std::complex<double>>& s, double rate, size_t from) {
    if (s.size() < kFft || from > s.size() - kFft || !(rate > 0)) return Tone{};
    return strongestTone(s, from, rate, kFft);
}

Tone lastTone(const std::vector<std::complex<double>>& s, double rate) {
    return s.size() < kFft ? Tone{} : toneAt(s, rate, s.size() - kFft);
}

class RspDuoPages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    }
    void start(std::vector<std::string> args = {}, const std::string& options = "") {
        args.insert(args.end(), {"--max-margin", "0"});  // lossless: the levels are the receiver's
        ASSERT_TRUE(harness.start(args, kFakeUsb + options)) << harness.log();
    }
    void expectCase(const std::string& name, const std::string& extra = "") {
        const CommandResult run = runPython("rspduo.py", name + " " + harness.ports() + " " + extra);
        EXPECT_EQ(run.code, 0) << name << ":\n" << run.out << "\nserver log:\n" << harness.log();
    }
    void stop() { EXPECT_EQ(harness.stopCleanly(), ""); }
    std::string controlLog() const { return dir.path() + "/control.log"; }

    vs_test::TempDir dir;
    HarnessProcess harness;
};

// The record as the listing gives it (both tuners, rspDuoMode 7) selects the
// receiver in dual-tuner mode: each tuner's own tone in its own stream.
TEST_F(RspDuoPages, TheListedRecordStreamsEachTunersTone) {
    start();
    expectCase("listed", dir.path());
    stop();
    EXPECT_NE(harness.log().find("selected RSPduo DUO123, tuners 1 and 2"), std::string::npos) << harness.log();
    auto capture = loadCapture(dir.path(), "listed");
    ASSERT_EQ(capture.size(), 2u);
    for (const auto& [tuner, toneHz] : {std::pair{0, kToneAHz}, std::pair{1, kToneBHz}}) {
        SCOPED_TRACE(tuner);
        const Tone t = lastTone(capture[tuner].samples, capture[tuner].rate);
        EXPECT_NEAR(t.offsetHz, toneHz, 2 * t.binHz) << capture[tuner].samples.size() << " samples";
    }
}

// Each mode a page may name selects, starts and streams its tuners; tuner 2
// alone carries tuner 2's tone.
TEST_F(RspDuoPages, EveryModeAPageMayNameSelectsAndStreams) {
    start();
    expectCase("modes", dir.path());
    stop();
    for (const char* line : {"selected RSPduo DUO123, tuner 1", "controls RSPduo DUO123, tuner 2 (master / slave)",
                             "controls RSPduo DUO123, tuners 1 and 2"}) {
        EXPECT_NE(harness.log().find(line), std::string::npos) << line << "\n" << harness.log();
    }
    auto capture = loadCapture(dir.path(), "single2");
    ASSERT_EQ(capture.count(1), 0u);
    const Tone t = lastTone(capture[0].samples, capture[0].rate);
    EXPECT_NEAR(t.offsetHz, kToneBHz, 2 * t.binHz);
}

// In dual-tuner mode a gain change on tuner 2 alone reaches tuner 2 alone:
// its tuner words go to tuner 2 and only tuner 2's stream marks a gain
// change (both checked by the page), tuner 2's level drops by the 10 dB at
// the block that marks it, and tuner 1's stays.
TEST_F(RspDuoPages, AGainChangeOnTunerTwoMovesOnlyTunerTwosLevel) {
    start({}, ":ctllog=" + controlLog());
    expectCase("gain_b", dir.path() + " " + controlLog());
    stop();
    auto capture = loadCapture(dir.path(), "gain_b");
    ASSERT_EQ(capture.size(), 2u);
    const TunerCapture& a = capture[0];
    const TunerCapture& b = capture[1];
    ASSERT_GT(b.gainChangeAt, static_cast<double>(kFft));
    const auto at = static_cast<size_t>(b.gainChangeAt);
    const Tone b0 = toneAt(b.samples, b.rate, at - kFft), b1 = toneAt(b.samples, b.rate, at + kFft);
    // Tuner 1 over the same stretches: both tuners' streams begin with the same block.
    const Tone a0 = toneAt(a.samples, a.rate, at - kFft), a1 = toneAt(a.samples, a.rate, at + kFft);
    EXPECT_NEAR(a0.offsetHz, kToneAHz, 2 * a0.binHz);
    EXPECT_NEAR(b0.offsetHz, kToneBHz, 2 * b0.binHz);
    EXPECT_NEAR(a1.levelDb, a0.levelDb, 1.0);
    EXPECT_NEAR(b1.levelDb, b0.levelDb - 10, 1.5) << b.samples.size() << " samples, changed at " << at;
}

// Tuner 2's stored bias-T reaches the receiver in dual-tuner mode (record B
// is tuner 2's, not a copy of record A) and is off again at the release.
TEST_F(RspDuoPages, TunerTwosStoredBiasTIsOnInDualModeAndOffAtRelease) {
    std::ofstream(dir.path() + "/hardware.json") << "{\"RSPduo DUO123\":{\"tuners\":[{},{\"bias\":true}]}}";
    start({"--state-dir", dir.path()}, ":ctllog=" + controlLog());
    expectCase("bias_b", controlLog());
    stop();
}

// While a page runs the receiver in master mode on tuner 1, the listing every
// page gets shows its slave row: rspDuoMode 8 with tuner 2 free.
TEST_F(RspDuoPages, AMasterShowsTheSlaveRowInTheListing) {
    start();
    expectCase("master");
    stop();
}

}  // namespace
}  // namespace sarv::test
