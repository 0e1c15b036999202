// A page's narrow channels through the session: the "channels" message and
// its refusals, the full-band stream giving way, "chan" messages and the
// channel packets the send thread writes, and banks shared between pages.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "server/session/SharedRxRig.h"
#include "support/CaptureStderr.h"

namespace sarv::test {
namespace {

constexpr unsigned kBlock = 16384;

std::string payloadOf(const std::string& frame) {
    if (frame.size() < 2) return std::string();
    const unsigned char length = static_cast<unsigned char>(frame[1]) & 0x7F;
    const size_t header = length == 126 ? 4 : length == 127 ? 10 : 2;
    return frame.substr(header);
}

std::string channelList(int count, double centre, int firstId = 0) {
    std::string list = "[";
    for (int k = 0; k < count; ++k) {
        if (k) list += ",";
        list += "{\"id\":" + std::to_string(firstId + k) + ",\"rf_hz\":" + jsonNumber(centre + (k - count / 2) * 40e3) +
                ",\"rate\":12000}";
    }
    return list + "]";
}

struct Channels {
    SharedRxRig rig;
    std::vector<Page*> pages;
    std::vector<short> i = std::vector<short>(kBlock), q = std::vector<short>(kBlock);
    uint32_t sampleNum = 0;

    explicit Channels(int count = 1) {
        Options options;
        options.maxMargin = {0.0, 0.0};
        rig.build(options);
        std::mt19937 rng(9);
        std::normal_distribution<double> noise(0.0, 500.0);
        for (unsigned k = 0; k < kBlock; ++k) {
            i[k] = static_cast<short>(std::lround(noise(rng)));
            q[k] = static_cast<short>(std::lround(noise(rng)));
        }
        for (int p = 0; p < count; ++p) {
            Page& page = rig.page();
            EXPECT_EQ(page.outcome(1, kSelect), "0 ");
            EXPECT_EQ(page.outcome(2, "\"fn\":\"GetDeviceParams\""), "0 ");
            EXPECT_EQ(page.outcome(3, "\"fn\":\"Init\""), "0 ");
            pages.push_back(&page);
        }
    }
    double centre() { return pages[0]->session->rxPointer()->tunerView(0).rfHz; }
    ChanStage& stage() { return *pages[0]->session->rxPointer()->chanStage(0); }
    void block() {
        zovizid_api_StreamCbParamsT p{};
        p.firstSampleNum = sampleNum;
        p.numSamples = kBlock;
        sampleNum += kBlock;
        ASSERT_TRUE(rig.api.block(0, i.data(), q.data(), &p, kBlock, 0));
    }
    void later(int64_t ns) { rig.clock->fetch_add(ns); }
};

TEST(SessionChannels, RefusedRequestsAreLoggedAndChangeNothing) {
    Channels c;
    Page& page = *c.pages[0];
    const uint32_t id = page.session->id();
    const std::string head = "vantrel-sarv: session " + std::to_string(id) + ": channels refused: ";
    const struct {
        std::string message;
        std::string log;
    } cases[] = {
        {"{\"type\":\"channels\",\"tuner\":0,\"list\":" + channelList(34, 100e6) + "}", "more than 33 channels"},
        {"{\"type\":\"channels\",\"tuner\":0,\"list\":[{\"id\":256,\"rf_hz\":1e8,\"rate\":12000}]}", "bad or repeated id"},
        {"{\"type\":\"channels\",\"tuner\":0,\"list\":[{\"id\":-1,\"rf_hz\":1e8,\"rate\":12000}]}", "bad or repeated id"},
        {"{\"type\":\"channels\",\"tuner\":0,\"list\":[{\"id\":2.5,\"rf_hz\":1e8,\"rate\":12000}]}", "bad or repeated id"},
        {"{\"type\":\"channels\",\"tuner\":0,\"list\":[{\"id\":3,\"rf_hz\":1e8,\"rate\":12000},"
         "{\"id\":3,\"rf_hz\":1.001e8,\"rate\":12000}]}",
         "bad or repeated id"},
        {"{\"type\":\"channels\",\"tuner\":0,\"list\":[{\"id\":1,\"rf_hz\":\"1e8 \",\"rate\":12000}]}", "bad rf_hz"},
        {"{\"type\":\"channels\",\"tuner\":0,\"list\":[{\"id\":1,\"rf_hz\":1e8,\"rate\":7799}]}", "bad rate"},
        {"{\"type\":\"channels\",\"tuner\":2,\"list\":[]}", ""},
        {"{\"type\":\"channels\",\"list\":[]}", ""},
    };
    // Each refusal 10 s after the last: a line of its own (a page's refusals
    // within 10 s come out once, below).
    for (const auto& k : cases) {
        c.later(10'000'000'000);
        const std::string log = vs_test::captureStderr([&] { ASSERT_TRUE(page.send(k.message)); });
        EXPECT_EQ(log, k.log.empty() ? "" : head + k.log + "\n") << k.message;
        EXPECT_FALSE(page.session->chanTap(0).channelMode()) << k.message;
    }
    c.later(10'000'000'000);
    // 33 on tuner 0, then one on tuner 1: over the session's limit; a shorter
    // list on tuner 0 makes room again.
    const std::string over = head + "more than 33 channels in the session\n";
    EXPECT_EQ(vs_test::captureStderr([&] {
                  page.send("{\"type\":\"channels\",\"tuner\":0,\"list\":" + channelList(33, c.centre()) + "}");
              }), "");
    EXPECT_EQ(vs_test::captureStderr([&] {
                  page.send("{\"type\":\"channels\",\"tuner\":1,\"list\":" + channelList(1, c.centre()) + "}");
              }), over);
    EXPECT_FALSE(page.session->chanTap(1).channelMode());
    page.send("{\"type\":\"channels\",\"tuner\":0,\"list\":" + channelList(32, c.centre()) + "}");
    // Refused lists as fast as a page can send them: one line in 10 s.
    const std::string flood = vs_test::captureStderr([&] {
        for (int n = 0; n < 20; ++n) page.send("{\"type\":\"channels\",\"tuner\":0,\"list\":7}");
    });
    EXPECT_EQ(flood, "");  // within 10 s of the line above
    c.later(10'000'000'000);
    EXPECT_EQ(vs_test::captureStderr([&] {
                  for (int n = 0; n < 20; ++n) page.send("{\"type\":\"channels\",\"tuner\":0,\"list\":7}");
              }),
              head + "no list\n");
    EXPECT_EQ(vs_test::captureStderr([&] {
                  page.send("{\"type\":\"channels\",\"tuner\":1,\"list\":" + channelList(1, c.centre()) + "}");
              }), "");
    EXPECT_TRUE(page.session->chanTap(1).channelMode());
}

// The wide stream gives way to the channels, whose packets reach the page
// as 0x10 + tuner, the channel id and a codec packet; switching the band
// back on ends the channels and starts the next wide stream.
TEST(SessionChannels, ChannelsReplaceTheWideStreamAndBack) {
    Channels c;
    Page& page = *c.pages[0];
    c.block();
    ASSERT_TRUE(page.waitForType("stream"));
    page.send("{\"type\":\"channels\",\"tuner\":0,\"list\":[{\"id\":200,\"rf_hz\":" + jsonNumber(c.centre() + 1e5) +
              ",\"rate\":12000}]}");
    for (int b = 0; b < 8; ++b) c.block();
    ASSERT_TRUE(page.link->waitFor([](const std::vector<Written>& ws) {
        for (const Written& w : ws) {
            const std::string p = w.raw ? payloadOf(w.payload) : std::string();
            if (p.size() > 2 && static_cast<unsigned char>(p[0]) == 0x10 && static_cast<unsigned char>(p[1]) == 0xC8)
                return true;
        }
        return false;
    }));
    std::vector<std::string> ends = page.ofType("end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NE(ends[0].find("\"stream\":1,\"reason\":\"retuned\""), std::string::npos) << ends[0];
    std::vector<std::string> chans = page.ofType("chan");
    ASSERT_EQ(chans.size(), 1u);
    EXPECT_NE(chans[0].find("\"stream\":2,"), std::string::npos) << "numbered after the wide stream";
    EXPECT_NE(chans[0].find("\"sample_rate\":12500,"), std::string::npos) << chans[0];
    EXPECT_NE(chans[0].find("\"decimation\":160,"), std::string::npos) << chans[0];
    EXPECT_EQ(c.stage().bankCount(), 1u);
    std::string line;
    ASSERT_TRUE(page.session->statsLine(c.rig.clock->load(), true, &line, nullptr));
    EXPECT_NE(line.find("-> 1 channel: "), std::string::npos) << line;

    // An empty list with "band": false keeps the band off.
    page.send("{\"type\":\"channels\",\"tuner\":0,\"list\":[],\"band\":false}");
    c.later(60'000'000);
    c.block();
    ASSERT_TRUE(page.waitForType("end", 2));
    EXPECT_NE(page.ofType("end")[1].find("\"id\":200,\"reason\":\"removed\""), std::string::npos);
    EXPECT_EQ(page.ofType("stream").size(), 1u);
    EXPECT_EQ(c.stage().bankCount(), 0u);
    // Without "band" it comes back on.
    page.send("{\"type\":\"channels\",\"tuner\":0,\"list\":[]}");
    c.block();
    ASSERT_TRUE(page.waitForType("stream", 2));
    EXPECT_NE(page.ofType("stream")[1].find("\"stream\":3,"), std::string::npos);
}

TEST(SessionChannels, TwoPagesWithEqualPlansShareOneBankUntilTheLastLeaves) {
    Channels c(2);
    for (int p = 0; p < 2; ++p)
        c.pages[p]->send("{\"type\":\"channels\",\"tuner\":0,\"list\":" + channelList(3, c.centre(), 10 * p) + "}");
    c.block();
    c.block();
    EXPECT_EQ(c.stage().bankCount(), 1u);
    // Held here, so the stage outlives the pages that release the receiver.
    const std::shared_ptr<SessionReceiver> keep = c.pages[0]->session->sharedRx();
    ChanStage& stage = c.stage();
    c.rig.end(*c.pages[0]);
    EXPECT_EQ(stage.bankCount(), 1u);
    c.block();
    c.rig.end(*c.pages[1]);
    EXPECT_EQ(stage.bankCount(), 0u);
}

// ---- cases that came from faults found

// The controller's Init that restarts a running receiver at a new frequency
// noted the new centre for its own channels only: a listener's channels
// restarted against the old centre, cut at the wrong offset and reported
// out of band.
TEST(SessionChannels, AControllersRestartMovesEveryListenersChannels) {
    Channels c(2);
    Page& controller = *c.pages[0];
    Page& listener = *c.pages[1];
    const double moved = c.centre() + 1e6;
    // In band about the new centre only: 1.1 MHz from the old one at 2 MS/s.
    const double rf = moved + 1e5;
    listener.send("{\"type\":\"channels\",\"tuner\":0,\"list\":[{\"id\":7,\"rf_hz\":" + jsonNumber(rf) +
                  ",\"rate\":12000}]}");
    c.block();
    ASSERT_TRUE(listener.waitForType("chan"));
    EXPECT_NE(listener.ofType("chan")[0].find("\"in_band\":false"), std::string::npos) << listener.ofType("chan")[0];

    EXPECT_EQ(controller.outcome(4, "\"fn\":\"Uninit\""), "0 ");
    EXPECT_EQ(controller.outcome(5, initAt(c.rig, 2e6, moved)), "0 ");
    c.block();
    ASSERT_TRUE(listener.waitForType("chan", 2));
    const std::string restarted = listener.ofType("chan")[1];
    EXPECT_NE(restarted.find("\"rf_hz\":" + jsonNumber(rf) + ","), std::string::npos) << restarted;
    EXPECT_NE(restarted.find("\"in_band\":true"), std::string::npos) << restarted;
    EXPECT_EQ(c.centre(), moved);
}

// The texts a list's take queued ("end" and "chan" for every channel it
// moved) were not held to the text queue's limit: a page that sent fresh
// lists and read nothing grew the server's memory until the watchdog's 30 s.
TEST(SessionChannels, APageThatSendsListsAndReadsNothingIsEnded) {
    Channels c;
    Page& page = *c.pages[0];
    c.block();
    ASSERT_TRUE(page.waitForType("stream"));
    page.link->holdWhen([](const Written&) { return true; });
    for (int round = 0; round < 400 && page.session->killReason() == nullptr; ++round) {
        page.send("{\"type\":\"channels\",\"tuner\":0,\"fresh\":true,\"list\":" +
                  channelList(33, c.centre(), 40 * (round % 2)) + "}");
        c.later(200'000'000);
        c.block();
    }
    EXPECT_STREQ(page.session->killReason(), "not reading");
    page.link->release();
}

}  // namespace
}  // namespace sarv::test
