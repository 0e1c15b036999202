// IQ streams end to end: the emulated RSP1A (a tone over noise at a known
// offset and level) under the stand-in libusb, the server harness on the
// real receiver API, python3 pages that keep every packet, and a decoder
// that shares no code with the codec.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "codec/PacketDecoder.h"
#include "server/text/Json.h"
#include "server/web/HarnessProcess.h"
#include "server/web/ToneMeasure.h"
#include "server/web/RealTime.h"
#include "server/web/TestCertificates.h"
#include "support/TempDir.h"

namespace sarv::test {
namespace {

constexpr double kToneOffsetHz = 250'000.0;
constexpr double kToneDbfs = -20.0;
constexpr size_t kFftSize = 65536;

// What one page received of tuner 0's stream. A long stream is read one
// packet at a time: the counts cover every packet, while the samples are
// kept only for a window (by stream sample number) and for the tone's slice
// at the middle of the stream.
struct Capture {
    std::vector<JsonValue> messages;  // text messages, in order
    uint32_t firstSampleNum = 0;
    uint64_t packets = 0;             // codec packets of tuner 0
    uint64_t samples = 0;             // decoded from them
    double codedBytes = 0;
    uint64_t badKeyRates = 0;         // key packets carrying another rate
    std::vector<std::complex<double>> window;
    std::vector<std::complex<double>> toneSlice;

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
    // The samples decoded run on without a gap: the final "stats" counts
    // none missed or dropped. Checks that compare samples by their place in
    // the stream (a tone's phase, two pages sample by sample) hold only then.
    bool whole() const {
        const JsonValue* stats = last("stats");
        return stats != nullptr && stats->get("missed").number == 0 && stats->get("dropped").number == 0;
    }
};

Capture loadMessages(const std::string& dir, const std::string& name) {
    Capture c;
    std::ifstream lines(dir + "/" + name + ".json");
    for (std::string line; std::getline(lines, line);) {
        JsonValue v;
        EXPECT_TRUE(parseJsonObject(line, v)) << line;
        c.messages.push_back(std::move(v));
    }
    if (const JsonValue* stream = c.last("stream"))
        c.firstSampleNum = static_cast<uint32_t>(stream->get("first_sample_num").number);
    return c;
}

// Decodes every packet of the page in order, keeping `windowLen` samples from
// the stream sample number `windowAt` (the number the page's first sample
// carries, plus its index) and kFftSize samples from the middle of what the
// final "stats" says was taken in.
void loadPackets(Capture& c, const std::string& dir, const std::string& name, uint32_t windowAt, size_t windowLen,
                 double rate) {
    const int32_t windowFrom = static_cast<int32_t>(windowAt - c.firstSampleNum);
    ASSERT_GE(windowFrom, 0);
    const JsonValue* stats = c.last("stats");
    ASSERT_NE(stats, nullptr);
    const uint64_t middle = static_cast<uint64_t>(stats->get("raw_bytes").number / 4) / 2;
    c.window.reserve(windowLen);
    c.toneSlice.reserve(kFftSize);
    std::ifstream iq(dir + "/" + name + ".iq", std::ios::binary);
    codec_test::PacketDecoder decoder;
    std::string payload;
    for (;;) {
        unsigned char len[4];
        if (!iq.read(reinterpret_cast<char*>(len), 4)) break;
        const uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (uint32_t{len[3]} << 24);
        payload.resize(n);
        ASSERT_TRUE(iq.read(payload.data(), n));
        if (payload.empty() || payload[0] != 0) continue;
        codec_test::Packet p;
        std::string err;
        ASSERT_TRUE(decoder.decode(reinterpret_cast<const uint8_t*>(payload.data()) + 1, n - 1, p, err)) << err;
        ++c.packets;
        c.codedBytes += static_cast<double>(n - 1);
        if (p.key && p.rate != static_cast<int32_t>(rate)) ++c.badKeyRates;
        for (size_t k = 0; k + 1 < p.values.size(); k += 2, ++c.samples) {
            const std::complex<double> s(p.values[k], p.values[k + 1]);
            if (c.samples >= static_cast<uint64_t>(windowFrom) && c.window.size() < windowLen) c.window.push_back(s);
            if (c.samples >= middle && c.toneSlice.size() < kFftSize) c.toneSlice.push_back(s);
        }
    }
}

// "stats" about every 5 s while the stream runs, each counting exactly the
// packets and bytes the page had of the stream before it, and a "start_ns"
// on the page's own clock. Times are the page's arrival times.
void expectPeriodicStats(const Capture& c) {
    double packets = 0, bytes = 0, streamAt = -1, endAt = -1;
    std::vector<double> statsAt;
    for (const JsonValue& m : c.messages) {
        const std::string type = m.getString("type");
        if (type == "#packet") {
            packets = m.get("tuner0").number;
            bytes = m.get("tuner0_bytes").number;
        } else if (type == "stream") {
            streamAt = m.get("#at").number;
            // The stream starts after the page's Init and before the page
            // reads of it, however long either waited on a loaded machine;
            // "start_ns" is a millisecond double rounded to microseconds,
            // under a microsecond off.
            const double startNs = std::stod(m.getString("start_ns"));
            EXPECT_GE(startNs, m.get("#init_wall_ns").number - 1e3) << "start_ns " << m.getString("start_ns");
            EXPECT_LE(startNs, m.get("#wall_ns").number + 1e3) << "start_ns " << m.getString("start_ns");
        } else if (type == "stats" && m.get("tuner").number == 0) {
            EXPECT_EQ(m.get("packets").number, packets) << "stats " << statsAt.size();
            EXPECT_EQ(m.get("bytes").number, bytes) << "stats " << statsAt.size();
            statsAt.push_back(m.get("#at").number);
        } else if (type == "end") {
            endAt = m.get("#at").number;
        }
    }
    ASSERT_GE(streamAt, 0);
    ASSERT_GT(endAt, streamAt);
    ASSERT_FALSE(statsAt.empty());
    statsAt.pop_back();  // the one the "end" brings
    // Arrival times move with the machine's load (a page stalled for two
    // seconds sees two "stats" close together), so only their number is
    // held to the stream's length here; the 5-s period itself is checked on
    // the Hub's clock in the session tests.
    const double seconds = endAt - streamAt;
    EXPECT_NEAR(static_cast<double>(statsAt.size()), std::floor(seconds / 5.0), 1.0) << seconds << " s streamed";
}

// The operator's 30-s lines while the pages stream: one per session, in
// control or listening as each page is, then the "streaming:" summary
// adding them up.
void expectStatusLines(const std::string& log, int listeners, bool realTime) {
    const int sessions = 1 + listeners;
    const std::string summary = "streaming: " + std::to_string(sessions) + (sessions == 1 ? " session, " : " sessions, ");
    const size_t at = log.find(summary);
    ASSERT_NE(at, std::string::npos) << "no 30-s summary for " << sessions << " sessions:\n" << log;
    // That tick's session lines come just before its summary; another
    // thread's line may fall between them.
    std::vector<std::string> lines;
    size_t end = log.rfind('\n', at);
    while (end != std::string::npos && end > 0 && lines.size() < static_cast<size_t>(sessions)) {
        const size_t found = log.rfind('\n', end - 1);
        const size_t begin = found == std::string::npos ? 0 : found + 1;
        const std::string line = log.substr(begin, end - begin);
        if (line.find("samples dropped") != std::string::npos) lines.push_back(line);
        end = found;
    }
    ASSERT_EQ(lines.size(), static_cast<size_t>(sessions)) << log;
    int inControl = 0, listening = 0;
    double mbits = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const size_t session = line.find("session ");
        ASSERT_NE(session, std::string::npos);
        inControl += line.find(", in control): ") != std::string::npos;
        listening += line.find(", listening): ") != std::string::npos;
        EXPECT_NE(line.find(" -> band: "), std::string::npos);
        if (realTime) {
            EXPECT_NE(line.find(", 0 samples dropped"), std::string::npos);
        }
        double rate = 0, ratio = 0;
        const size_t colon = line.find(" -> band: ");
        ASSERT_EQ(std::sscanf(line.c_str() + colon + 10, "%lf Mbit/s, %lfx", &rate, &ratio), 2);
        EXPECT_GT(rate, 0.0);
        EXPECT_GE(ratio, 1.0);
        mbits += rate;
    }
    EXPECT_EQ(inControl, 1);
    EXPECT_EQ(listening, listeners);
    double total = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + at + summary.size(), "%lf Mbit/s", &total), 1);
    EXPECT_NEAR(total, mbits, 0.05 * sessions + 0.05);
}

class IqStreams : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    }
    // With certs, the server takes HTTPS and the pages connect over wss.
    void run(const std::string& fs, const std::string& bw, const std::string& seconds, const std::string& margins,
             const TestCertificates* certs = nullptr) {
        char fake[96];
        std::snprintf(fake, sizeof fake, "RSP1A:1000AB1234:tone=%.0f:level=%.0f", kToneOffsetHz, kToneDbfs);
        std::vector<std::string> args = {"--max-margin", "0"};
        if (certs != nullptr) args.insert(args.end(), {"--cert", certs->cert, "--key", certs->key});
        ASSERT_TRUE(harness.start(args, fake)) << harness.log();
        const RealTimeRun timing;
        const std::string tls = certs != nullptr ? "IQSTREAM_CA='" + certs->ca + "' " : "";
        const CommandResult r =
            runPython("iqstream.py", "stream " + harness.ports() + " " + dir.path() + " " + fs + " " + bw + " " +
                                         seconds + " " + margins, tls);
        ASSERT_EQ(r.code, 0) << r.out << "\nserver log:\n" << harness.log();
        EXPECT_EQ(harness.stopCleanly(), "");
        serverLog = harness.log();
        realTime = timing.kept();
    }
    // One whole stream, counted and carrying the tone where the emulator put it.
    void expectWholeStream(const Capture& c, double rate) {
        ASSERT_EQ(c.count("stream"), 1);
        ASSERT_EQ(c.count("end"), 1);
        const JsonValue* stream = c.last("stream");
        EXPECT_EQ(stream->get("sample_rate").number, rate);
        EXPECT_EQ(stream->get("device_rate").number, rate);
        EXPECT_EQ(c.badKeyRates, 0u);
        const JsonValue* stats = c.last("stats");
        ASSERT_NE(stats, nullptr);
        if (realTime) {
            EXPECT_EQ(stats->get("missed").number, 0);
            EXPECT_EQ(stats->get("dropped").number, 0);
        } else {
            std::printf("no real time promised: %.0f samples missed and %.0f dropped, counted\n",
                        stats->get("missed").number, stats->get("dropped").number);
        }
        EXPECT_EQ(stats->get("packets").number, static_cast<double>(c.packets));
        // Coded but not yet sent when the stream ended: dropped with it.
        EXPECT_GE(stats->get("raw_bytes").number, 4.0 * static_cast<double>(c.samples));
        EXPECT_EQ(stats->get("bytes").number, c.codedBytes);
        std::printf("%.1f s of samples decoded, %.1f s taken in\n", static_cast<double>(c.samples) / rate, stats->get("raw_bytes").number / 4 / rate);
        if (!realTime || !c.whole()) {
            std::printf("samples may be lost: the tone's slice is not looked at\n");
            return;
        }
        ASSERT_EQ(c.toneSlice.size(), kFftSize);
        const Tone tone = strongestTone(c.toneSlice, 0, rate);
        EXPECT_LE(std::fabs(tone.offsetHz - kToneOffsetHz), tone.binHz) << tone.offsetHz;
        EXPECT_NEAR(tone.levelDb, kToneDbfs, 1.0);
    }

    vs_test::TempDir dir;
    HarnessProcess harness;
    std::string serverLog;
    bool realTime = true;
};

constexpr const char* kSeconds = "30";
// Samples kept per page for comparing pages sample by sample.
constexpr size_t kWindow = size_t{1} << 22;

// Listeners at margin 0 decode the same samples; one at margin 20 stays far
// below the noise they show.
TEST_F(IqStreams, TwoMegasamplesLosslessAndWithinTheMargin) {
    run("2e6", "1536", kSeconds, "0,0,20");
    const char* names[] = {"controller", "listener1", "listener2", "listener3"};
    std::vector<Capture> pages;
    for (const char* name : names) pages.push_back(loadMessages(dir.path(), name));
    // The common window starts at the latest page's first sample: each later
    // start is a whole number of samples in.
    uint32_t windowAt = pages[0].firstSampleNum;
    for (const Capture& c : pages)
        if (static_cast<int32_t>(c.firstSampleNum - windowAt) > 0) windowAt = c.firstSampleNum;
    {
        std::vector<std::thread> readers;
        for (size_t i = 0; i < pages.size(); ++i)
            readers.emplace_back([&, i] { loadPackets(pages[i], dir.path(), names[i], windowAt, kWindow, 2e6); });
        for (std::thread& t : readers) t.join();
    }
    const Capture& controller = pages[0];
    const Capture& first = pages[1];
    const Capture& exact = pages[2];
    const Capture& near = pages[3];
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(names[i]);
        expectWholeStream(pages[i], 2e6);
        expectPeriodicStats(pages[i]);
    }
    // The pages stream for 30 s, so one 30-s tick falls while all four do.
    expectStatusLines(serverLog, 3, realTime);
    EXPECT_EQ(first.last("stats")->get("lossy").number, 0);
    EXPECT_EQ(exact.last("stats")->get("lossy").number, 0);
    EXPECT_EQ(near.last("stats")->get("min_margin").number, 20);

    // A listener's start costs the receiver no packet: the controller's
    // stream, begun before, lines up with the listeners' by the numbers too.
    if (!controller.whole() || !first.whole() || !exact.whole() || !near.whole()) {
        std::printf("samples lost: the pages are not compared sample by sample\n");
        return;
    }
    for (const Capture* other : {&controller, &first}) {
        ASSERT_EQ(other->window.size(), kWindow);
        ASSERT_EQ(exact.window.size(), kWindow);
        for (size_t k = 0; k < kWindow; ++k) ASSERT_EQ(other->window[k], exact.window[k]) << k;
    }

    ASSERT_EQ(near.window.size(), kWindow);
    double err = 0;
    for (size_t k = 0; k < kWindow; ++k) err += std::norm(near.window[k] - exact.window[k]);
    err /= static_cast<double>(kWindow);
    const Tone tone = strongestTone(exact.toneSlice, 0, 2e6);
    const double belowDb = 10 * std::log10(tone.noisePower / std::max(err, 1e-12));
    EXPECT_GE(belowDb, 22.0) << "error " << err << " against noise " << tone.noisePower;
    std::printf("margin 20: coding error %.1f dB below the noise floor\n", belowDb);
}

// Three pages on one tuner, the third's codec worker starved once all three
// stream until its "stats" count samples missed: the other two, whose
// codecs read the same samples of the receiver, miss none, and decode the
// same samples where their streams overlap.
TEST_F(IqStreams, AStalledListenerMissesSamplesAndTheOthersNone) {
    char fake[96];
    std::snprintf(fake, sizeof fake, "RSP1A:1000AB1234:tone=%.0f:level=%.0f", kToneOffsetHz, kToneDbfs);
    ASSERT_TRUE(harness.start({"--max-margin", "0"}, fake)) << harness.log();
    const CommandResult r = runPython("iqstream.py", "stall " + harness.ports() + " " + dir.path() + " 2e6 1536 " +
                                                         std::to_string(harness.pid()));
    ASSERT_EQ(r.code, 0) << r.out << "\nserver log:\n" << harness.log();
    EXPECT_EQ(harness.stopCleanly(), "");
    const char* names[] = {"controller", "listener1", "listener2"};
    std::vector<Capture> pages;
    for (const char* name : names) pages.push_back(loadMessages(dir.path(), name));
    const uint32_t windowAt = pages[1].firstSampleNum;  // the later start of the two that keep up
    for (size_t i = 0; i < 2; ++i) loadPackets(pages[i], dir.path(), names[i], windowAt, kWindow, 2e6);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(pages[i].count("end"), 1);
        const JsonValue* stats = pages[i].last("stats");
        ASSERT_NE(stats, nullptr);
        if (i == 2) {
            EXPECT_GT(stats->get("missed").number, 0);
            continue;
        }
        EXPECT_EQ(stats->get("missed").number, 0);
        EXPECT_EQ(stats->get("dropped").number, 0);
        EXPECT_EQ(stats->get("packets").number, static_cast<double>(pages[i].packets));
        ASSERT_EQ(pages[i].window.size(), kWindow);
    }
    for (size_t k = 0; k < kWindow; ++k) ASSERT_EQ(pages[0].window[k], pages[1].window[k]) << k;
}

// Over HTTP a pass's packets leave gathered from the codec's own storage,
// over HTTPS put together into one buffer for the TLS stream: pages over
// wss decode the same whole stream, sample for sample.
TEST_F(IqStreams, PagesOverTlsDecodeTheWholeStream) {
    TestCertificates certs;
    ASSERT_TRUE(certs.make()) << certs.error;
    run("2e6", "1536", "8", "0", &certs);
    const char* names[] = {"controller", "listener1"};
    std::vector<Capture> pages;
    for (const char* name : names) pages.push_back(loadMessages(dir.path(), name));
    uint32_t windowAt = pages[0].firstSampleNum;
    for (const Capture& c : pages)
        if (static_cast<int32_t>(c.firstSampleNum - windowAt) > 0) windowAt = c.firstSampleNum;
    constexpr size_t kTlsWindow = size_t{1} << 20;
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(names[i]);
        loadPackets(pages[i], dir.path(), names[i], windowAt, kTlsWindow, 2e6);
        expectWholeStream(pages[i], 2e6);
    }
    if (!pages[0].whole() || !pages[1].whole()) {
        std::printf("samples lost: the pages are not compared sample by sample\n");
        return;
    }
    ASSERT_EQ(pages[0].window.size(), kTlsWindow);
    ASSERT_EQ(pages[1].window.size(), kTlsWindow);
    for (size_t k = 0; k < kTlsWindow; ++k) ASSERT_EQ(pages[0].window[k], pages[1].window[k]) << k;
}

TEST_F(IqStreams, TenMegasamplesReachThePageWhole) {
    run("10e6", "8000", kSeconds, "-");
    Capture controller = loadMessages(dir.path(), "controller");
    loadPackets(controller, dir.path(), "controller", controller.firstSampleNum, 0, 10e6);
    expectWholeStream(controller, 10e6);
    expectPeriodicStats(controller);
    expectStatusLines(serverLog, 0, realTime);
}

}  // namespace
}  // namespace sarv::test
