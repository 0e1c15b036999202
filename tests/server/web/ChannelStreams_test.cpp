// Narrow channels end to end: the emulated RSP1A's tone under the stand-in
// libusb, the server harness, a python3 page asking for one channel on the
// tone and one away from it, and the packets decoded per channel id by a
// decoder that shares no code with the codec.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>

#include "codec/PacketDecoder.h"
#include "server/text/Json.h"
#include "server/web/HarnessProcess.h"
#include "server/web/RealTime.h"
#include "support/TempDir.h"

namespace sarv::test {
namespace {

constexpr double kToneOffsetHz = 250'000.0;

struct ChannelCapture {
    std::vector<JsonValue> messages;
    std::map<int, std::vector<std::complex<double>>> samples;  // per channel id
    std::map<int, int> packets;                                // per channel id
};

struct CaseRun {
    bool realTime = false;
    std::string log;  // the server's, once it stopped
};

// chanstream.py's case NAME ("NAME PORTS DIR ARGS") against a harness whose
// one receiver is RECEIVER; the pages' captures land in DIR.
void runCase(const std::string& receiver, const std::string& name, const std::string& dir, const std::string& args,
             CaseRun* run) {
    HarnessProcess harness;
    ASSERT_TRUE(harness.start({"--max-margin", "0"}, receiver)) << harness.log();
    const RealTimeRun timing;
    const CommandResult r = runPython("chanstream.py", name + " " + harness.ports() + " " + dir + " " + args);
    ASSERT_EQ(r.code, 0) << r.out << "\nserver log:\n" << harness.log();
    EXPECT_EQ(harness.stopCleanly(), "");
    run->realTime = timing.kept();
    run->log = harness.log();
}

ChannelCapture load(const std::string& dir, const std::string& page = "controller") {
    ChannelCapture c;
    std::ifstream lines(dir + "/" + page + ".json");
    for (std::string line; std::getline(lines, line);) {
        JsonValue v;
        EXPECT_TRUE(parseJsonObject(line, v)) << line;
        c.messages.push_back(std::move(v));
    }
    std::map<int, codec_test::WideDecoder> decoders;
    std::ifstream iq(dir + "/" + page + ".iq", std::ios::binary);
    for (;;) {
        unsigned char len[4];
        if (!iq.read(reinterpret_cast<char*>(len), 4)) break;
        const uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (uint32_t{len[3]} << 24);
        std::string payload(n, '\0');
        EXPECT_TRUE(iq.read(payload.data(), n));
        if (payload.size() < 2 || static_cast<unsigned char>(payload[0]) != 0x10) continue;
        const int id = static_cast<unsigned char>(payload[1]);
        ++c.packets[id];
        codec_test::WidePacket packet;
        std::string error;
        EXPECT_TRUE(
            decoders[id].decode(std::vector<uint8_t>(payload.begin() + 2, payload.end()), packet, error))
            << error;
        for (size_t k = 0; k + 1 < packet.values.size(); k += 2)
            c.samples[id].emplace_back(static_cast<double>(packet.values[k]),
                                       static_cast<double>(packet.values[k + 1]));
    }
    return c;
}

// The channel's stream counted no samples missed or dropped in its last "stats".
bool whole(const ChannelCapture& c, int id) {
    const JsonValue* stats = nullptr;
    for (const JsonValue& m : c.messages) {
        if (m.getString("type") == "stats" && m.get("id").number == id) stats = &m;
    }
    return stats != nullptr && stats->get("missed").number == 0 && stats->get("dropped").number == 0;
}

// The strongest bin of a 1,024-point transform, in Hz, and the share of the
// power within two bins of it.
std::pair<double, double> strongest(const std::vector<std::complex<double>>& x, double rate) {
    const size_t n = 1024;
    const size_t from = x.size() - n;
    double best = 0, total = 0;
    size_t peak = 0;
    std::vector<double> p(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> s;
        for (size_t t = 0; t < n; ++t)
            s += x[from + t] * std::polar(1.0, -2.0 * M_PI * double(k * t) / double(n));
        p[k] = std::norm(s);
        total += p[k];
        if (p[k] > best) best = p[k], peak = k;
    }
    double lobe = 0;
    for (int d = -2; d <= 2; ++d) lobe += p[(peak + n + static_cast<size_t>(d + 1024)) % n];
    const double bin = peak < n / 2 ? double(peak) : double(peak) - double(n);
    return {bin * rate / double(n), lobe / total};
}

class ChannelStreams : public ::testing::TestWithParam<std::pair<const char*, double>> {};

// At 2 MS/s one 12,000 channel takes 20 slots and 3 halvings, at 10 MS/s
// 100 slots and 3 halvings: 12,500 samples a second either way.
INSTANTIATE_TEST_SUITE_P(Rates, ChannelStreams,
                         ::testing::Values(std::make_pair("2000000", 160.0),
                                           std::make_pair("10000000", 800.0)));

TEST_P(ChannelStreams, AChannelOnTheToneShowsItAndOneAwayDoesNot) {
    if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    const auto [fs, decimation] = GetParam();
    vs_test::TempDir dir;
    char fake[96];
    std::snprintf(fake, sizeof fake, "RSP1A:1000AB1234:tone=%.0f:level=-20", kToneOffsetHz);
    CaseRun run;
    const std::string args = std::string(fs) + " " + std::to_string(static_cast<int>(kToneOffsetHz));
    ASSERT_NO_FATAL_FAILURE(runCase(fake, "channels", dir.path(), args, &run));
    const bool realTime = run.realTime;

    const ChannelCapture c = load(dir.path());
    int chans = 0;
    bool wideRetuned = false;
    for (const JsonValue& m : c.messages) {
        if (m.getString("type") == "end" && m.get("id").kind == JsonValue::kNull)
            wideRetuned = wideRetuned || m.getString("reason") == "retuned";
        if (m.getString("type") != "chan" || m.get("at").isString()) continue;
        ++chans;
        EXPECT_EQ(m.get("sample_rate").number, 12'500);
        EXPECT_EQ(m.get("decimation").number, decimation);
        EXPECT_EQ(m.get("device_rate").number, std::stod(fs));
        EXPECT_TRUE(m.getBool("in_band"));
    }
    EXPECT_EQ(chans, 2);
    EXPECT_TRUE(wideRetuned) << "the wide stream gives way";
    ASSERT_GE(c.samples.at(1).size(), 2048u);
    ASSERT_GE(c.samples.at(2).size(), 2048u);
    // A channel's tone and level are read from its last samples: only where
    // they run on without a gap.
    if (!realTime || !whole(c, 1) || !whole(c, 2)) {
        std::printf("samples may be lost: the channels' tones are not looked at\n");
        return;
    }
    const auto [onHz, onShare] = strongest(c.samples.at(1), 12'500);
    EXPECT_NEAR(onHz, 2'000.0, 12'500.0 / 1024) << "tone − rf_hz";
    EXPECT_GT(onShare, 0.9);
    const auto [offHz, offShare] = strongest(c.samples.at(2), 12'500);
    EXPECT_LT(offShare, 0.2) << "noise only, strongest at " << offHz;
    double on = 0, off = 0;
    for (size_t k = 1024; k < 2048; ++k)
        on += std::norm(c.samples.at(1)[k]), off += std::norm(c.samples.at(2)[k]);
    EXPECT_LT(10 * std::log10(off / on), -30.0);
}

// Fault found: a listener's channel on the tone keeps it at (tone - rf_hz)
// after the controller moves the receiver by Uninit and Init at rf + 1 MHz.
// Its channel, out of the band before the move, restarts in the band about
// the new centre: the listener's tap takes the new centre too.
TEST(ChannelStreamsRestart, AListenersChannelFollowsTheControllersMove) {
    if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    vs_test::TempDir dir;
    char fake[96];
    std::snprintf(fake, sizeof fake, "RSP1A:1000AB1234:tone=%.0f:level=-20", kToneOffsetHz);
    CaseRun run;
    ASSERT_NO_FATAL_FAILURE(
        runCase(fake, "restart", dir.path(), "2000000 " + std::to_string(static_cast<int>(kToneOffsetHz)), &run));

    const ChannelCapture c = load(dir.path(), "listener");
    std::vector<bool> inBand;
    for (const JsonValue& m : c.messages) {
        if (m.getString("type") == "chan" && !m.get("at").isString()) inBand.push_back(m.getBool("in_band"));
    }
    EXPECT_EQ(inBand, (std::vector<bool>{false, true})) << "out of the band before the move, in it after";
    ASSERT_GE(c.samples.at(7).size(), 2048u);
    const auto [hz, share] = strongest(c.samples.at(7), 12'500);
    EXPECT_NEAR(hz, 2'000.0, 12'500.0 / 1024) << "tone - rf_hz";
    EXPECT_GT(share, 0.9);
}

// The payloads of a page's .iq file in the order they came.
std::vector<std::string> payloads(const std::string& dir, const std::string& page) {
    std::vector<std::string> out;
    std::ifstream iq(dir + "/" + page + ".iq", std::ios::binary);
    for (;;) {
        unsigned char len[4];
        if (!iq.read(reinterpret_cast<char*>(len), 4)) break;
        const uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (uint32_t{len[3]} << 24);
        std::string payload(n, '\0');
        EXPECT_TRUE(iq.read(payload.data(), n));
        out.push_back(std::move(payload));
    }
    return out;
}

// One page with 33 channels, whose packets the server writes together as
// its channel workers code them: each channel's "chan" comes before its
// first packet, the page gets every packet its last "stats" counts (and
// their codec bytes), each packet's position follows the one before it by
// one packet's time, and all 33 end with their "stats" and "end" when the
// page removes them.
TEST(ChannelStreamsMany, EveryPacketOfThirtyThreeChannelsArrivesInOrderAndIsCounted) {
    if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    constexpr int kCount = 33;
    vs_test::TempDir dir;
    CaseRun run;
    ASSERT_NO_FATAL_FAILURE(runCase("RSP1A:1000AB1234", "many", dir.path(), "2000000 " + std::to_string(kCount), &run));
    const bool realTime = run.realTime;

    const ChannelCapture c = load(dir.path());
    const std::vector<std::string> binaries = payloads(dir.path(), "controller");
    struct Seen {
        bool started = false, ended = false;
        double packets = 0, bytes = 0;
        std::vector<int64_t> positions;
        const JsonValue* stats = nullptr;
    };
    std::map<int, Seen> seen;
    std::map<int, codec_test::WideDecoder> decoders;
    size_t next = 0;
    for (const JsonValue& m : c.messages) {
        const std::string type = m.getString("type");
        if (type == "#packet") {
            ASSERT_LT(next, binaries.size());
            const std::string& payload = binaries[next++];
            if (payload.size() < 2 || static_cast<unsigned char>(payload[0]) != 0x10) continue;
            const int id = static_cast<unsigned char>(payload[1]);
            Seen& s = seen[id];
            EXPECT_TRUE(s.started) << "channel " << id << ": a packet before its \"chan\"";
            EXPECT_FALSE(s.ended) << "channel " << id << ": a packet after its \"end\"";
            codec_test::WidePacket packet;
            std::string error;
            ASSERT_TRUE(decoders[id].decode(std::vector<uint8_t>(payload.begin() + 2, payload.end()), packet, error))
                << error;
            s.packets += 1;
            s.bytes += static_cast<double>(payload.size() - 2);
            s.positions.push_back(packet.inner.position);
        } else if (m.get("id").kind == JsonValue::kNumber) {
            Seen& s = seen[static_cast<int>(m.get("id").number)];
            if (type == "chan" && !m.get("at").isString()) s.started = true;
            if (type == "stats") s.stats = &m;
            if (type == "end") {
                EXPECT_EQ(m.getString("reason"), "removed");
                EXPECT_NE(s.stats, nullptr) << "its \"stats\" before its \"end\"";
                s.ended = true;
            }
        }
    }
    EXPECT_EQ(next, binaries.size()) << "a marker for every payload";
    ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
    // 256 frames at 12,500 a second: 20,480,000 ns from one packet to the next.
    constexpr int64_t kPacketNs = 20'480'000;
    for (const auto& [id, s] : seen) {
        EXPECT_TRUE(s.ended) << "channel " << id;
        EXPECT_GE(s.packets, 20) << "channel " << id;
        ASSERT_NE(s.stats, nullptr) << "channel " << id;
        EXPECT_EQ(s.stats->get("packets").number, s.packets) << "channel " << id;
        EXPECT_EQ(s.stats->get("bytes").number, s.bytes) << "channel " << id;
        if (!realTime || !whole(c, id)) continue;  // samples lost under load move the positions on
        for (size_t k = 1; k < s.positions.size(); ++k)
            ASSERT_EQ(s.positions[k] - s.positions[k - 1], kPacketNs) << "channel " << id << ", packet " << k;
    }
}

// What a page's channel streams show: per channel id, its starts, whether
// any was retuned in place, its packets and the last "stats"; and whether
// every "end" came right after a "stats" of its stream.
struct ChannelRecord {
    int starts = 0;
    int retunes = 0;
    double lastStream = -1;
    double rfHz = 0;
    bool running = false;
    std::string endReason;
    const JsonValue* stats = nullptr;
};

std::map<int, ChannelRecord> replay(const ChannelCapture& c, bool* endsAfterStats) {
    std::map<int, ChannelRecord> records;
    *endsAfterStats = true;
    const JsonValue* previous = nullptr;
    for (const JsonValue& m : c.messages) {
        const std::string type = m.getString("type");
        if (type == "#packet") continue;
        const bool channel = m.get("id").isNumeric();
        const int id = channel ? static_cast<int>(m.get("id").number) : -1;
        if (channel && type == "chan" && m.get("at").isString()) {
            ++records[id].retunes;
        } else if (channel && type == "chan") {
            ChannelRecord& r = records[id];
            ++r.starts;
            r.lastStream = m.get("stream").number;
            r.rfHz = m.get("rf_hz").number;
            r.running = true;
        } else if (channel && type == "stats") {
            records[id].stats = &m;
        } else if (channel && type == "end") {
            const bool afterStats = previous != nullptr && previous->getString("type") == "stats" &&
                                    previous->get("id").number == id &&
                                    previous->get("stream").number == m.get("stream").number;
            *endsAfterStats = *endsAfterStats && afterStats;
            records[id].running = false;
            records[id].endReason = m.getString("reason");
        }
        previous = &m;
    }
    return records;
}

// A page sending fresh lists without pause while another keeps its
// channels: the other's channels run on untouched, every packet of theirs
// arrives and, in real time, their "stats" count no sample lost; the flooding
// page gets a "stats" and an "end" for each channel its lists restarted, its
// call after the flood (and after as many lists refused) is answered, and its
// last list accepted is the one that runs.
TEST(ChannelFlood, APageSendingListsWithoutPauseCostsTheOthersNothing) {
    if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    constexpr int kLists = 150;
    vs_test::TempDir dir;
    CaseRun run;
    ASSERT_NO_FATAL_FAILURE(runCase("RSP1A:1000AB1234:tone=250000:level=-20", "flood", dir.path(),
                                    "2000000 " + std::to_string(kLists), &run));
    const bool realTime = run.realTime;
    EXPECT_NE(run.log.find("channels refused: bad rate"), std::string::npos) << run.log;

    bool endsAfterStats = false;
    const ChannelCapture steady = load(dir.path());
    const std::map<int, ChannelRecord> kept = replay(steady, &endsAfterStats);
    EXPECT_TRUE(endsAfterStats);
    ASSERT_EQ(kept.size(), 4u);
    for (const auto& [id, record] : kept) {
        EXPECT_EQ(record.starts, 1) << id << ": started once, never restarted";
        EXPECT_EQ(record.retunes, 0) << id;
        EXPECT_EQ(record.endReason, "stopped") << id;
        ASSERT_NE(record.stats, nullptr) << id;
        EXPECT_EQ(record.stats->get("packets").number, steady.packets.count(id) ? steady.packets.at(id) : 0)
            << id << ": every packet the server sent arrived";
        EXPECT_GE(steady.samples.count(id) ? steady.samples.at(id).size() : 0u, 2048u) << id;
        if (realTime) {
            EXPECT_TRUE(whole(steady, id)) << id << ": nothing missed or dropped";
        }
    }

    const ChannelCapture flooder = load(dir.path(), "flooder");
    const std::map<int, ChannelRecord> flooded = replay(flooder, &endsAfterStats);
    EXPECT_TRUE(endsAfterStats) << "every restart ends with the channel's stats";
    int takes = 0;
    for (int id = 0; id < 16; ++id) {
        ASSERT_TRUE(flooded.count(id)) << id;
        EXPECT_EQ(flooded.at(id).endReason, "removed") << id << ": the last list dropped it";
        takes = std::max(takes, flooded.at(id).starts);
    }
    EXPECT_GT(takes, 1) << "lists are taken while the flood lasts";
    EXPECT_LT(takes, kLists) << "lists waiting for a take are replaced by newer ones";
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(flooded.count(100 + k)) << k;
        const ChannelRecord& last = flooded.at(100 + k);
        EXPECT_EQ(last.starts, 1) << k;
        EXPECT_EQ(last.rfHz, 100'100'000.0 + 50'000.0 * k) << k;
        EXPECT_EQ(last.endReason, "stopped") << k << ": it ran until the receiver stopped";
    }
}

// Each step of a page's channel lists, with the "chan", "end" and "stream"
// messages it brings in order ("chan:1" a start, "chan:1:retune" a retune,
// "end:1:removed", "end:wide:retuned", "stream" the wide stream back) and the
// decimation every start in it carries. Frequencies are offsets from the
// centre; 2 MS/s throughout.
struct PlanStep {
    const char* what;
    const char* list;  // the "list" member, as JSON
    const char* band;  // the "band" member, or null for none
    std::vector<std::string> expected;
    double decimation;
};

std::vector<PlanStep> planSteps() {
    const char* ten = R"([{"id":1,"rf_hz":-90000,"rate":10000},{"id":2,"rf_hz":-70000,"rate":10000},
        {"id":3,"rf_hz":-50000,"rate":10000},{"id":4,"rf_hz":-30000,"rate":10000},
        {"id":5,"rf_hz":-10000,"rate":10000},{"id":6,"rf_hz":10000,"rate":10000},
        {"id":7,"rf_hz":30000,"rate":10000},{"id":8,"rf_hz":50000,"rate":10000},
        {"id":9,"rf_hz":70000,"rate":10000},{"id":10,"rf_hz":90000,"rate":10000}])";
    return {
        // 20 slots of 100 kHz, three halvings: 12,500 samples a second.
        {"one 12,000 channel",
         R"([{"id":1,"rf_hz":100000,"rate":12000}])",
         nullptr,
         {"end:wide:retuned", "chan:1"},
         160},
        {"rf_hz changed", R"([{"id":1,"rf_hz":110000,"rate":12000}])", nullptr, {"chan:1:retune"}, 0},
        {"rate changed",
         R"([{"id":1,"rf_hz":110000,"rate":12001}])",
         nullptr,
         {"end:1:retuned", "chan:1"},
         160},
        // 12 slots on the fine bank, four halvings: 2e6 / 12 / 16.
        {"ten of 10,000",
         ten,
         nullptr,
         {"end:1:retuned", "chan:1", "chan:2", "chan:3", "chan:4", "chan:5", "chan:6", "chan:7", "chan:8",
          "chan:9", "chan:10"},
         192},
        // 200,000 with 10,000 share 10 slots: every channel restarts, in list
        // order, and those the list dropped end as removed.
        {"new slot count",
         R"([{"id":5,"rf_hz":0,"rate":200000},{"id":2,"rf_hz":-300000,"rate":10000},
             {"id":1,"rf_hz":300000,"rate":10000}])",
         nullptr,
         {"end:1:retuned", "end:2:retuned", "end:3:removed", "end:4:removed", "end:5:retuned",
          "end:6:removed", "end:7:removed", "end:8:removed", "end:9:removed", "end:10:removed", "chan:5",
          "chan:2", "chan:1"},
         0},
        {"largest rate above R/2",
         R"([{"id":1,"rf_hz":0,"rate":1000001}])",
         nullptr,
         {"end:5:removed", "end:2:removed", "end:1:removed"},
         0},
        {"a channel again", R"([{"id":3,"rf_hz":0,"rate":12000}])", nullptr, {"chan:3"}, 160},
        {"empty, band off", "[]", "false", {"end:3:removed"}, 0},
        {"a channel with the band off", R"([{"id":4,"rf_hz":0,"rate":12000}])", nullptr, {"chan:4"}, 160},
        // Without "band" the channels make way for the wide stream.
        {"empty", "[]", nullptr, {"end:4:retuned", "stream"}, 0},
    };
}

std::string stepKey(const JsonValue& m) {
    const std::string type = m.getString("type");
    if (type == "stream") return type;
    if (m.get("id").kind == JsonValue::kNull) return type + ":wide:" + m.getString("reason");
    std::string key = type + ":" + std::to_string(static_cast<int>(m.get("id").number));
    if (type == "end") key += ":" + m.getString("reason");
    if (type == "chan" && m.get("at").isString()) key += ":retune";
    return key;
}

TEST(ChannelPlans, EachListChangeOnTheWire) {
    if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
    const std::vector<PlanStep> steps = planSteps();
    vs_test::TempDir dir;
    {
        std::ofstream out(dir.path() + "/steps.json");
        out << "[";
        for (size_t k = 0; k < steps.size(); ++k) {
            out << (k ? "," : "") << "{\"list\":" << steps[k].list
                << ",\"count\":" << steps[k].expected.size();
            if (steps[k].band != nullptr) out << ",\"band\":" << steps[k].band;
            out << "}";
        }
        out << "]";
    }
    CaseRun run;
    ASSERT_NO_FATAL_FAILURE(runCase("RSP1A:1000AB1234:tone=250000:level=-20", "plans", dir.path(),
                                    "2000000 " + dir.path() + "/steps.json", &run));

    const ChannelCapture c = load(dir.path());
    size_t step = 0;
    std::vector<std::string> got;
    std::map<int, double> streams;  // id -> its last stream number
    bool started = false;
    for (const JsonValue& m : c.messages) {
        const std::string type = m.getString("type");
        if (type == "stream" && !started) {
            started = true;  // the wide stream the page began with
            continue;
        }
        if (type == "#step") {
            ASSERT_LT(step, steps.size());
            EXPECT_EQ(got, steps[step].expected) << steps[step].what;
            got.clear();
            ++step;
            continue;
        }
        if (type != "chan" && type != "end" && type != "stream") continue;
        got.push_back(stepKey(m));
        if (type != "chan" || step >= steps.size()) continue;
        const int id = static_cast<int>(m.get("id").number);
        if (m.get("at").isString()) {
            EXPECT_EQ(m.get("stream").number, streams[id])
                << steps[step].what << ": a retune keeps the stream";
            continue;
        }
        EXPECT_NE(m.get("stream").number, streams[id]) << steps[step].what << ": a start is a new stream";
        streams[id] = m.get("stream").number;
        if (steps[step].decimation > 0) {
            EXPECT_EQ(m.get("decimation").number, steps[step].decimation) << steps[step].what;
            EXPECT_NEAR(m.get("sample_rate").number, 2e6 / steps[step].decimation, 0.01) << steps[step].what;
        }
    }
    EXPECT_EQ(step, steps.size());
}

}  // namespace
}  // namespace sarv::test
