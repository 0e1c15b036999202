// A receiver's tuner streams to its pages: the order of "stream", "cb",
// "stats" and "end", the packets decoded by a decoder that shares no code
// with the codec, the 5-s "stats", the status line, the snapshot, and a page
// that stops reading.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "codec/PacketDecoder.h"
#include "server/session/SharedRxRig.h"
#include "server/text/Base64.h"

namespace sarv::test {
namespace {

constexpr unsigned kBlock = 4096;

// Whole WebSocket frames the send thread wrote by hand: their payloads.
std::string framePayload(const std::string& frame) {
    if (frame.size() < 2) return std::string();
    const unsigned char length = static_cast<unsigned char>(frame[1]) & 0x7F;
    const size_t header = length == 126 ? 4 : length == 127 ? 10 : 2;
    return frame.substr(header);
}

// One page's view of its stream: the messages of the stream as short
// digests, in order, and the packets of each tuner.
struct StreamView {
    std::vector<std::string> digests;
    std::vector<std::string> packets[2];
};

std::string digestOf(const std::string& text) {
    JsonValue v;
    if (!parseJsonObject(text, v)) return "unparsed";
    const std::string type = v.getString("type");
    const std::string head = type + " " + std::to_string(v.getInt("tuner", -1)) + " #" +
                             std::to_string(v.getInt("stream", -1));
    if (type == "stream") {
        return head + " rate " + jsonNumber(v.get("sample_rate").number) + " first " +
               jsonNumber(v.get("first_sample_num").number);
    }
    if (type == "cb") {
        return head + " at " + v.getString("at") + " g" + std::to_string(v.getInt("grChanged", -1)) + " r" +
               std::to_string(v.getInt("rfChanged", -1)) + " f" + std::to_string(v.getInt("fsChanged", -1)) +
               " x" + std::to_string(v.getInt("reset", -1));
    }
    if (type == "end") return head + " " + v.getString("reason");
    return head;
}

StreamView viewOf(Page& page) {
    StreamView view;
    for (const Written& w : page.link->writes()) {
        if (w.raw) {
            const std::string payload = framePayload(w.payload);
            if (!payload.empty() && static_cast<unsigned char>(payload[0]) < 2)
                view.packets[static_cast<unsigned char>(payload[0])].push_back(payload.substr(1));
            continue;
        }
        if (w.opcode != WsOpcode::Text) continue;
        for (const char* type : {"stream", "cb", "stats", "end"}) {
            if (w.payload.rfind(std::string("{\"type\":\"") + type + "\"", 0) == 0)
                view.digests.push_back(digestOf(w.payload));
        }
    }
    return view;
}

// Everything queued before this point has been written once the pong comes.
void settle(Page& page, int mark) {
    ASSERT_TRUE(page.send("{\"type\":\"ping\",\"t\":" + std::to_string(mark) + "}"));
    ASSERT_TRUE(page.link->waitForText("{\"type\":\"pong\",\"t\":" + std::to_string(mark) + "}"));
}

std::vector<int16_t> decodeAll(const std::vector<std::string>& packets, std::vector<codec_test::Packet>* heads) {
    codec_test::PacketDecoder decoder;
    std::vector<int16_t> values;
    for (const std::string& bytes : packets) {
        codec_test::Packet p;
        std::string err;
        EXPECT_TRUE(decoder.decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), p, err)) << err;
        values.insert(values.end(), p.values.begin(), p.values.end());
        if (heads != nullptr) {
            p.values.clear();
            p.coded.clear();
            heads->push_back(p);
        }
    }
    return values;
}

// Waits until the page has received packets of the tuner that decode to
// this many values (I and Q each count), decoding as they arrive.
bool waitForValues(Page& page, int tuner, size_t wanted) {
    codec_test::PacketDecoder decoder;
    size_t seen = 0, values = 0;
    return page.link->waitFor([&](const std::vector<Written>& ws) {
        for (; seen < ws.size(); ++seen) {
            if (!ws[seen].raw) continue;
            const std::string payload = framePayload(ws[seen].payload);
            if (payload.empty() || payload[0] != static_cast<char>(tuner)) continue;
            codec_test::Packet p;
            std::string err;
            if (decoder.decode(reinterpret_cast<const uint8_t*>(payload.data()) + 1, payload.size() - 1, p, err))
                values += p.values.size();
        }
        return values >= wanted;
    });
}

// Tone over noise, the kind of signal a receiver gives.
struct Signal {
    std::vector<short> i, q;
    explicit Signal(size_t n, uint32_t seed = 1) : i(n), q(n) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0.0, 300.0);
        for (size_t k = 0; k < n; ++k) {
            const double ph = 2 * M_PI * 0.0625 * static_cast<double>(k);
            i[k] = static_cast<short>(std::lround(4000 * std::cos(ph) + noise(rng)));
            q[k] = static_cast<short>(std::lround(4000 * std::sin(ph) + noise(rng)));
        }
    }
};

// A controller that selected the receiver and started it at 2 MS/s.
struct Streaming {
    SharedRxRig rig;
    Page* page = nullptr;
    int nextId = 10;
    uint32_t sampleNum = 1000;
    Signal signal{kBlock * 64};
    size_t at = 0;

    explicit Streaming(unsigned char hwVer = 255) {
        Options options;
        options.maxMargin = {0.0, 0.0};  // lossless allowed
        rig.build(options, hwVer);
        page = &rig.page();
        EXPECT_EQ(page->outcome(1, kSelect), "0 ");
        EXPECT_EQ(page->outcome(2, "\"fn\":\"GetDeviceParams\""), "0 ");
        EXPECT_EQ(page->outcome(3, "\"fn\":\"Init\""), "0 ");
    }
    // One block of the tuner with these flags.
    void block(int tuner = 0, int gr = 0, int rf = 0, int fs = 0, unsigned reset = 0) {
        zovizid_api_StreamCbParamsT p{};
        p.firstSampleNum = sampleNum;
        p.grChanged = gr;
        p.rfChanged = rf;
        p.fsChanged = fs;
        p.numSamples = kBlock;
        sampleNum += kBlock;
        if (at + kBlock > signal.i.size()) at = 0;
        ASSERT_TRUE(rig.api.block(tuner, &signal.i[at], &signal.q[at], &p, kBlock, reset));
        at += kBlock;
    }
    std::string call(const std::string& fields) { return page->outcome(nextId++, fields); }
    std::string updateA(uint32_t reason, const zovizid_api_DevParamsT& dev, const zovizid_api_RxChannelParamsT& a) {
        return call("\"fn\":\"Update\",\"tuner\":1,\"reason\":" + std::to_string(reason) +
                    ",\"dev\":" + base64Encode(&dev, sizeof dev) + ",\"a\":" + base64Encode(&a, sizeof a));
    }
};

TEST(SessionStream, MessagesComeInTheOrderThePageRelies) {
    struct Case {
        const char* name;
        std::function<void(Streaming&)> play;
        std::vector<std::string> expected;
    };
    const std::string first = "stream 0 #1 rate 2000000 first 1000";
    const Case cases[] = {
        {"the first block starts stream 1 before its cb",
         [](Streaming& s) { s.block(0, 1); },
         {first, "cb 0 #1 at 0 g1 r0 f0 x0"}},
        {"a new RF frequency is reported without a restart",
         [](Streaming& s) {
             s.block();
             zovizid_api_RxChannelParamsT a = s.rig.api.a;
             a.tunerParams.rfFreq.rfHz = 101.1e6;
             EXPECT_EQ(s.updateA(0x20000, s.rig.api.dev, a), "0 ");
             s.block(0, 0, 1);
         },
         {first, "cb 0 #1 at 4096 g0 r1 f0 x0"}},
        {"a rate flag at the same rate is only reported",
         [](Streaming& s) {
             s.block();
             s.block(0, 0, 0, 1);
         },
         {first, "cb 0 #1 at 4096 g0 r0 f1 x0"}},
        {"a new rate ends the stream and starts the next at its rate",
         [](Streaming& s) {
             s.block();
             zovizid_api_DevParamsT dev = s.rig.api.dev;
             dev.fsFreq.fsHz = 4e6;
             EXPECT_EQ(s.updateA(0x1, dev, s.rig.api.a), "0 ");
             s.block(0, 0, 0, 1);
         },
         {first, "stats 0 #1", "end 0 #1 retuned", "stream 0 #2 rate 4000000 first 5096",
          "cb 0 #2 at 0 g0 r0 f1 x0"}},
        {"fresh restarts the tuner with the next number",
         [](Streaming& s) {
             s.block();
             ASSERT_TRUE(s.page->send("{\"type\":\"fresh\",\"tuner\":0}"));
             s.block();
         },
         {first, "stats 0 #1", "end 0 #1 retuned", "stream 0 #2 rate 2000000 first 5096"}},
        {"fresh for tuner 2 or 0.5 is ignored",
         [](Streaming& s) {
             s.block();
             ASSERT_TRUE(s.page->send("{\"type\":\"fresh\",\"tuner\":2}"));
             ASSERT_TRUE(s.page->send("{\"type\":\"fresh\",\"tuner\":0.5}"));
             s.block();
         },
         {first}},
        {"a reset alone is a cb with no flags and no restart",
         [](Streaming& s) {
             s.block();
             s.block(0, 0, 0, 0, 1);
         },
         {first, "cb 0 #1 at 4096 g0 r0 f0 x1"}},
        {"Uninit sends stats, then end stopped",
         [](Streaming& s) {
             s.block();
             EXPECT_EQ(s.call("\"fn\":\"Uninit\""), "0 ");
         },
         {first, "stats 0 #1", "end 0 #1 stopped"}},
        {"tuner B streams on its own numbers",
         [](Streaming& s) {
             s.block(0);
             s.block(1);
         },
         {first, "stream 1 #1 rate 2000000 first 5096"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Streaming s;
        c.play(s);
        settle(*s.page, 1);
        EXPECT_EQ(viewOf(*s.page).digests, c.expected);
    }
}

TEST(SessionStream, AControllersUninitEndsOnlyItsOwnStream) {
    Streaming s;
    Page& listener = s.rig.page();
    EXPECT_EQ(listener.outcome(1, kSelect), "0 ");
    EXPECT_EQ(listener.outcome(2, "\"fn\":\"Init\""), "0 ");
    s.block();
    EXPECT_EQ(s.call("\"fn\":\"Uninit\""), "0 ");
    s.block();
    settle(*s.page, 1);
    settle(listener, 1);
    EXPECT_EQ(viewOf(*s.page).digests,
              (std::vector<std::string>{"stream 0 #1 rate 2000000 first 1000", "stats 0 #1", "end 0 #1 stopped"}));
    EXPECT_EQ(viewOf(listener).digests, (std::vector<std::string>{"stream 0 #1 rate 2000000 first 1000"}));
}

// The samples a page decodes are the receiver's, whole and in order; stats
// counts exactly the packets and bytes the page got; a margin keeps the
// error far below the noise.
TEST(SessionStream, PagesDecodeTheReceiversSamples) {
    Streaming s;
    Page& lossy = s.rig.page();
    ASSERT_TRUE(lossy.send("{\"type\":\"set_min_margin\",\"min_margin\":20}"));
    EXPECT_EQ(lossy.outcome(1, kSelect), "0 ");
    EXPECT_EQ(lossy.outcome(2, "\"fn\":\"Init\""), "0 ");
    const int blocks = 40;
    for (int b = 0; b < blocks; ++b) s.block();
    const size_t n = size_t{kBlock} * blocks;
    ASSERT_TRUE(waitForValues(*s.page, 0, 2 * n));
    ASSERT_TRUE(waitForValues(lossy, 0, 2 * n));
    EXPECT_EQ(s.call("\"fn\":\"Uninit\""), "0 ");
    EXPECT_EQ(lossy.outcome(3, "\"fn\":\"Uninit\""), "0 ");
    settle(*s.page, 1);
    settle(lossy, 1);

    const StreamView exact = viewOf(*s.page);
    std::vector<codec_test::Packet> heads;
    const std::vector<int16_t> values = decodeAll(exact.packets[0], &heads);
    ASSERT_EQ(values.size(), 2 * n);
    for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(values[2 * k], s.signal.i[k % s.signal.i.size()]) << k;
        ASSERT_EQ(values[2 * k + 1], s.signal.q[k % s.signal.q.size()]) << k;
    }
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(heads.front().rate, 2000000);
    // "start_ns" is the codec's start, the time its packets count from: the
    // first packet sits there, within what "start_ns" can say. It is the start
    // in milliseconds, a double whose step near 1.8e12 ms is 244 ns, rounded
    // to whole microseconds: up to 622 ns apart. Compared in integers, since
    // a double near 1.8e18 ns steps by 256.
    JsonValue stream;
    ASSERT_TRUE(parseJsonObject(s.page->ofType("stream").front(), stream));
    const int64_t startNs = std::stoll(stream.getString("start_ns"));
    EXPECT_LE(std::llabs(startNs - static_cast<int64_t>(heads.front().position)), 1000) << startNs;

    // The stats before the end count what the page received.
    JsonValue stats;
    for (const std::string& t : s.page->ofType("stats")) ASSERT_TRUE(parseJsonObject(t, stats));
    size_t bytes = 0;
    for (const std::string& p : exact.packets[0]) bytes += p.size();
    EXPECT_EQ(stats.get("packets").number, static_cast<double>(exact.packets[0].size()));
    EXPECT_EQ(stats.get("bytes").number, static_cast<double>(bytes));
    EXPECT_EQ(stats.get("raw_bytes").number, 4.0 * static_cast<double>(n));
    EXPECT_EQ(stats.get("missed").number + stats.get("dropped").number, 0.0);
    EXPECT_EQ(stats.get("lossy").number, 0.0);

    // Margin 20: the error stays well below the noise (300 per component).
    const std::vector<int16_t> near = decodeAll(viewOf(lossy).packets[0], nullptr);
    ASSERT_EQ(near.size(), 2 * n);
    double err = 0;
    for (size_t k = 0; k < near.size(); ++k) {
        const double d = near[k] - values[k];
        err += d * d;
    }
    const double noiseDb = 10 * std::log10(2 * 300.0 * 300.0);
    const double errDb = 10 * std::log10(err / static_cast<double>(n) + 1e-9);
    EXPECT_LT(errDb, noiseDb - 18) << errDb << " against " << noiseDb;
    const std::vector<std::string> lossyStats = lossy.ofType("stats");
    ASSERT_FALSE(lossyStats.empty());
    EXPECT_NE(lossyStats.back().find("\"min_margin\":20"), std::string::npos) << lossyStats.back();
}

// The codec hands its worker's packets over two at a time at 2 MS/s (about
// 20 ms of them), and the send thread writes the packets it finds waiting in
// one write, each its own frame in order: a page costs a write per batch,
// not per packet, and decodes every sample.
TEST(SessionStream, PacketsWaitingTogetherGoOutInOneWrite) {
    Streaming s;
    const int packets = 8;
    const size_t n = size_t{16384} * packets;
    for (size_t b = 0; b < n / kBlock; ++b) s.block();
    ASSERT_TRUE(waitForValues(*s.page, 0, 2 * n));

    std::set<int> writes;
    size_t frames = 0;
    for (const Written& w : s.page->link->writes()) {
        const std::string payload = w.raw ? framePayload(w.payload) : std::string();
        if (payload.empty() || payload[0] != 0) continue;
        ++frames;
        writes.insert(w.rawWrite);
    }
    EXPECT_EQ(frames, size_t{packets});
    EXPECT_LT(writes.size(), frames);
    const std::vector<int16_t> values = decodeAll(viewOf(*s.page).packets[0], nullptr);
    ASSERT_EQ(values.size(), 2 * n);
    for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(values[2 * k], s.signal.i[k % s.signal.i.size()]) << k;
        ASSERT_EQ(values[2 * k + 1], s.signal.q[k % s.signal.q.size()]) << k;
    }
}

TEST(SessionStream, StatsComeEveryFiveSecondsWhileAStreamRuns) {
    Streaming s;
    for (int b = 0; b < 4; ++b) s.block();  // one packet of 16,384 frames
    ASSERT_TRUE(waitForValues(*s.page, 0, 2 * 4 * kBlock));
    settle(*s.page, 1);
    EXPECT_EQ(s.page->ofType("stats").size(), 0u);
    s.rig.clock->fetch_add(5 * kSecond);
    ASSERT_TRUE(s.page->waitForType("stats"));
    const std::string text = s.page->ofType("stats").front();
    EXPECT_EQ(text.rfind("{\"type\":\"stats\",\"tuner\":0,\"stream\":1,\"packets\":1,\"bytes\":", 0), 0u) << text;
    for (const char* key : {"\"raw_bytes\":65536,", "\"dropped\":0,", "\"missed\":0,", "\"clipped\":0,", "\"cpu\":",
                            "\"level_db\":", "\"min_margin\":0,", "\"shifted\":", "\"lossy\":0,",
                            "\"spectrum_bytes\":0}"}) {
        EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;
    }
    // Another 4.9 s give none; the fifth second gives the next.
    s.rig.clock->fetch_add(4 * kSecond + 900'000'000);
    settle(*s.page, 2);
    EXPECT_EQ(s.page->ofType("stats").size(), 1u);
    s.rig.clock->fetch_add(100'000'000);
    ASSERT_TRUE(s.page->waitForType("stats", 2));
}

std::string lineOf(Session& session, int64_t now, bool due, double* bps = nullptr) {
    std::string line;
    double b = 0;
    if (!session.statsLine(now, due, &line, &b)) return "(idle)";
    if (bps != nullptr) *bps = b;
    return line;
}

TEST(SessionStream, TheStatusLineSaysWhoStreamsWhatAndHowFast) {
    Streaming s;
    Page& listener = s.rig.page();
    Page& idle = s.rig.page();
    EXPECT_EQ(listener.outcome(1, kSelect), "0 ");
    EXPECT_EQ(listener.outcome(2, "\"fn\":\"Init\""), "0 ");
    EXPECT_EQ(idle.outcome(1, kSelect), "0 ");
    int64_t now = s.rig.clock->load();
    for (Page* p : {s.page, &listener, &idle}) EXPECT_EQ(lineOf(*p->session, now, false), "(idle)");

    zovizid_api_RxChannelParamsT a = s.rig.api.a;
    a.tunerParams.rfFreq.rfHz = 101.1e6;
    EXPECT_EQ(s.updateA(0x20000, s.rig.api.dev, a), "0 ");
    for (int b = 0; b < 8; ++b) s.block();
    ASSERT_TRUE(waitForValues(*s.page, 0, 2 * 8 * kBlock));
    ASSERT_TRUE(waitForValues(listener, 0, 2 * 8 * kBlock));
    now += 30 * kSecond;
    const std::string name = s.rig.receiver()->name();
    const std::string tuning = s.rig.receiver()->describeTuning();
    EXPECT_EQ(tuning, "101.100 MHz, 2 MS/s");
    double bps = 0;
    const std::string line = lineOf(*s.page->session, now, true, &bps);
    const double sent = static_cast<double>(s.page->session->binaryBytes());
    char expected[400];
    std::snprintf(expected, sizeof expected,
                  "session %u (192.0.2.1, in control): %s, %s -> band: %.1f Mbit/s, %.1fx, 0 samples dropped, "
                  "1 retune",
                  s.page->session->id(), name.c_str(), tuning.c_str(), sent * 8 / 30 / 1e6, 2e6 * 4 * 30 / sent);
    EXPECT_EQ(line, expected);
    EXPECT_DOUBLE_EQ(bps, sent * 8 / 30);
    const std::string heard = lineOf(*listener.session, now, true);
    EXPECT_NE(heard.find("(192.0.2.1, listening): "), std::string::npos) << heard;
    EXPECT_EQ(heard.find("retune"), std::string::npos) << heard;
    EXPECT_EQ(lineOf(*idle.session, now, true), "(idle)");

    // Nothing sent in the next 30 s of a streaming session: a ratio of 0.0x
    // and no retune counted twice.
    settle(*s.page, 2);
    (void)lineOf(*s.page->session, now + kSecond, true);
    const std::string quiet = lineOf(*s.page->session, now + 31 * kSecond, true);
    EXPECT_NE(quiet.find(": 0.0 Mbit/s, 0.0x, 0 samples dropped"), std::string::npos) << quiet;
}

TEST(SessionStream, SnapshotsNameTheReceiverControlTuningAndBytes) {
    Streaming s;
    Page& idle = s.rig.page();
    EXPECT_EQ(idle.outcome(1, kSelect), "0 ");
    Page& none = s.rig.page();
    for (int b = 0; b < 4; ++b) s.block();
    ASSERT_TRUE(waitForValues(*s.page, 0, 2 * 4 * kBlock));
    const std::string name = s.rig.receiver()->name();

    const SessionSnapshot streaming = s.page->session->snapshot();
    EXPECT_EQ(streaming.id, s.page->session->id());
    EXPECT_EQ(streaming.peer, "192.0.2.1");
    EXPECT_EQ(streaming.receiver, name);
    EXPECT_TRUE(streaming.control);
    EXPECT_EQ(streaming.tuning, "100.000 MHz, 2 MS/s");
    EXPECT_EQ(streaming.bytes, s.page->session->binaryBytes());
    EXPECT_GT(streaming.bytes, 0u);

    const SessionSnapshot member = idle.session->snapshot();
    EXPECT_EQ(member.receiver, name);
    EXPECT_FALSE(member.control);
    EXPECT_EQ(member.tuning, "");

    const SessionSnapshot alone = none.session->snapshot();
    EXPECT_EQ(alone.receiver, "");
    EXPECT_FALSE(alone.control);
    EXPECT_EQ(alone.tuning, "");
    EXPECT_EQ(alone.bytes, 0u);
}

// A page that stops reading while its stream runs loses its own packets and
// is ended as "not reading"; the other page gets every sample.
TEST(SessionStream, APageThatStopsReadingIsEndedAndTheOthersLoseNothing) {
    Streaming s;
    Page& stuck = s.rig.page();
    EXPECT_EQ(stuck.outcome(1, kSelect), "0 ");
    EXPECT_EQ(stuck.outcome(2, "\"fn\":\"Init\""), "0 ");
    stuck.link->holdWhen([](const Written& w) { return w.raw; });

    const int blocks = 200;
    for (int b = 0; b < blocks; ++b) s.block();
    ASSERT_TRUE(stuck.link->waitForHeld(1));
    ASSERT_TRUE(waitForValues(*s.page, 0, 2 * size_t{kBlock} * blocks));
    // Its write has been blocked for 30 s at two looks of the watchdog; the
    // page itself still talks.
    s.rig.clock->fetch_add(31 * kSecond);
    const int64_t later = s.rig.clock->load();
    ASSERT_TRUE(stuck.send("{\"type\":\"ping\",\"t\":1}"));
    ASSERT_TRUE(s.page->send("{\"type\":\"ping\",\"t\":1}"));
    const char* verdict = stuck.session->watchdog(later);
    if (verdict == nullptr) verdict = stuck.session->watchdog(later);
    EXPECT_STREQ(verdict, "not reading");
    EXPECT_EQ(s.page->session->watchdog(later), nullptr);

    const std::vector<int16_t> values = decodeAll(viewOf(*s.page).packets[0], nullptr);
    ASSERT_EQ(values.size(), 2 * size_t{kBlock} * blocks);
    for (size_t k = 0; k < values.size() / 2; ++k) {
        ASSERT_EQ(values[2 * k], s.signal.i[k % s.signal.i.size()]) << k;
        ASSERT_EQ(values[2 * k + 1], s.signal.q[k % s.signal.q.size()]) << k;
    }
    stuck.link->release();
}

// However the receiver cuts its stream into blocks (a packet in several, a
// block over several packets, a block longer than the ring the receiver
// keeps for its sessions), and wherever it pauses, each page decodes every
// sample of the packets completed, in order.
TEST(SessionStream, EveryBlockSizeReachesThePageWhole) {
    struct Case {
        const char* name;
        std::vector<unsigned> blocks;
    };
    const Case cases[] = {
        {"blocks that end inside packets", {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 1}},
        {"blocks of several packets", {40000, 50000, 16384, 16384, 8}},
        {"a block longer than the history held so far", {1000, 200000, 3000}},
        // The codec's worker is woken for two packets at a time at 2 MS/s:
        // a packet that none follows comes out even when it finds the worker
        // asleep waiting for a second, with nothing more fed (the worker
        // codes what waits once it has waited long enough for its batch).
        {"one packet and no more", {16384}},
        {"three packets and no more", {16384, 16384, 16384}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Streaming s;
        Page& listener = s.rig.page();
        EXPECT_EQ(listener.outcome(1, kSelect), "0 ");
        EXPECT_EQ(listener.outcome(2, "\"fn\":\"Init\""), "0 ");
        Signal signal(300'000, 7);
        size_t at = 0;
        for (unsigned n : c.blocks) {
            zovizid_api_StreamCbParamsT p{};
            p.numSamples = n;
            ASSERT_TRUE(s.rig.api.block(0, &signal.i[at], &signal.q[at], &p, n));
            at += n;
        }
        const size_t whole = at / 16384 * 16384;  // the packets completed
        for (Page* page : {s.page, &listener}) {
            ASSERT_TRUE(waitForValues(*page, 0, 2 * whole));
            const std::vector<int16_t> values = decodeAll(viewOf(*page).packets[0], nullptr);
            ASSERT_EQ(values.size(), 2 * whole);
            for (size_t k = 0; k < whole; ++k) {
                ASSERT_EQ(values[2 * k], signal.i[k]) << k;
                ASSERT_EQ(values[2 * k + 1], signal.q[k]) << k;
            }
        }
    }
}

}  // namespace
}  // namespace sarv::test
