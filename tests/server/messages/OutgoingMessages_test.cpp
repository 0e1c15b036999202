// The WebSocket's text messages as pages read them: every message of the
// catalogue is one JSON object of its type, and each text is pinned byte for
// byte as pages get it today: the positions as quoted decimal texts (a 64-bit
// count exceeds a JavaScript number), frequencies in whole hertz, the engine's
// tenths as the nearest double written in full.
#include "server/messages/OutgoingMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/text/Json.h"

namespace sarv {
namespace {

// Every value set here differs from the others, so two members swapped in a stats message change
// its text.
StreamCounts sampleCounts() {
    StreamCounts c;
    c.packets = 12;
    c.bytes = 34567;
    c.stats.rawBytes = 98304;
    c.stats.dropped = 1;
    c.stats.missed = 2;
    c.stats.clipped = 3;
    // Rounds to the tenth 4.3, whose nearest double prints with 17 digits as 4.2999999999999998.
    // In the same way -31.74 becomes -31.7 and prints as -31.699999999999999.
    c.stats.cpu = 4.26;
    c.stats.levelDb = -31.74;
    c.stats.minMargin = 16;
    c.stats.shifted = 5;
    c.stats.lossy = 6;
    return c;
}

// text is owned, but expected is only a pointer, so what it points to must outlive the vector that
// cases() returns.
struct Case {
    const char* name;
    std::string text;
    const char* expected;
};

std::vector<Case> cases() {
    StreamStartFields start;
    start.tuner = 1;
    start.stream = 3;
    start.sampleRate = 2e6;
    start.deviceRate = 2e6;
    // A double of this size moves in steps of 1/4096 ms, about 244 ns, so the stored value lies
    // roughly 98 ns below .4. The expected start_ns still ends in 123400000, which pins a rounding
    // coarser than one nanosecond.
    start.startMs = 1700000000123.4;
    start.packetFrames = 4096;
    start.minMargin = 0;
    start.firstSampleNum = 77;
    ChanStartFields chan;
    chan.tuner = 0;
    chan.id = 5;
    chan.stream = 9;
    chan.sampleRate = 62500;
    chan.deviceRate = 2e6;
    chan.decimation = 32;
    chan.rfHz = 100.0999e6;
    // Negative on purpose of the check: the position is signed here and must come out as the
    // quoted text "-12".
    chan.firstDevSample = -12;
    chan.inBand = true;
    chan.startMs = 1700000000000;
    chan.packetFrames = 1024;
    chan.minMargin = 13;
    ControlFields control;
    // Contains a quote, which must appear escaped in the JSON; unescaped, it would end the string
    // early and the object would not parse.
    control.serial = "S\"1";
    control.controlled = true;
    control.running = false;
    control.users = 2;
    control.tuner = 1;
    control.rspDuoMode = 4;
    control.rspDuoSampleFreq = 6e6;
    // Value-initialised, so members not set below are zero. The case after the gain event passes a
    // null pointer instead and expects the gain object to be left out.
    zovizid_api_EventParamsT gain{};
    gain.gainParams.gRdB = 40;
    gain.gainParams.lnaGRdB = 18;
    gain.gainParams.currGain = 21.5;
    const StreamCounts counts = sampleCounts();
    // Shared by the stream and channel statistics, which must give these members in the same
    // order; the two texts differ only in what stands around them.
    const std::string countMembers =
        "\"packets\":12,\"bytes\":34567,\"raw_bytes\":98304,\"dropped\":1,\"missed\":2,\"clipped\":3,\"cpu\":4.2999999999999998,"
        "\"level_db\":-31.699999999999999,\"min_margin\":16,\"shifted\":5,\"lossy\":6";
    // Static because Case::expected keeps their c_str() after this function returns; locals would
    // leave it dangling. Each call assigns them again, so don't hold pointers from one call across
    // the next.
    static std::string streamStats, chanStats;
    streamStats = "{\"type\":\"stats\",\"tuner\":1,\"stream\":3," + countMembers + ",\"spectrum_bytes\":4096}";
    chanStats = "{\"type\":\"stats\",\"tuner\":0,\"stream\":9,\"id\":5," + countMembers + "}";
    // Some inputs sit at an edge. 18446744073709551615 is the largest 64-bit count, far above
    // 2^53, up to which a JavaScript number holds every integer. In the tuning case a dial of
    // 100099900.4 gives 100099900 and a width of 12000.6 gives 12001, so both are rounded, not
    // cut. Extra members, as in the reply and params cases, are passed with their own leading
    // comma.
    return {
        {"hello", helloMessage("vantrel-iq", "vantrel-sarv 1", "\"lossless\""),
         "{\"type\":\"hello\",\"protocol\":\"vantrel-iq\",\"version\":1,\"server\":\"vantrel-sarv 1\","
         "\"max_margin\":\"lossless\",\"features\":[\"channels\",\"spectrum\",\"shared\"]}"},
        {"devices", devicesMessage("[]"), "{\"type\":\"devices\",\"devices\":[]}"},
        {"pong", pongMessage(12.5), "{\"type\":\"pong\",\"t\":12.5}"},
        {"min_margin", minMarginMessage(13, "26"), "{\"type\":\"min_margin\",\"min_margin\":13,\"max_margin\":26}"},
        {"reply", replyMessage(7, 2, "no \"such\" call", ",\"x\":1"),
         "{\"type\":\"reply\",\"id\":7,\"err\":2,\"lastError\":\"no \\\"such\\\" call\",\"x\":1}"},
        {"stream", streamStartMessage(start),
         "{\"type\":\"stream\",\"tuner\":1,\"stream\":3,\"format\":\"molvane-iq\",\"channels\":2,"
         "\"sample_rate\":2000000,\"device_rate\":2000000,\"decimation\":1,\"centre_hz\":0,"
         "\"start_ns\":\"1700000000123400000\",\"packet_frames\":4096,\"min_margin\":0,\"first_sample_num\":77}"},
        {"stream cb", streamCallbackMessage(1, 3, 18446744073709551615ull, {true, false, true, false}),
         "{\"type\":\"cb\",\"tuner\":1,\"stream\":3,\"at\":\"18446744073709551615\",\"grChanged\":1,"
         "\"rfChanged\":0,\"fsChanged\":1,\"reset\":0}"},
        {"stream stats", streamStatsMessage(1, 3, counts, 4096), streamStats.c_str()},
        {"stream end", streamEndMessage(0, 2, "stopped"), "{\"type\":\"end\",\"tuner\":0,\"stream\":2,\"reason\":\"stopped\"}"},
        {"chan", chanStartMessage(chan),
         "{\"type\":\"chan\",\"tuner\":0,\"id\":5,\"stream\":9,\"format\":\"molvane-iq\",\"channels\":2,"
         "\"sample_rate\":62500,\"device_rate\":2000000,\"decimation\":32,\"rf_hz\":100099900,"
         "\"centre_offset_hz\":0,\"first_dev_sample\":\"-12\",\"in_band\":true,\"start_ns\":\"1700000000000000000\","
         "\"packet_frames\":1024,\"min_margin\":13}"},
        {"chan retune", chanRetuneMessage(0, 5, 9, 4000, 99.5e6, false),
         "{\"type\":\"chan\",\"tuner\":0,\"id\":5,\"stream\":9,\"at\":\"4000\",\"rf_hz\":99500000,"
         "\"centre_offset_hz\":0,\"in_band\":false}"},
        {"chan cb", chanCallbackMessage(1, 123456789, {false, true, false, true}),
         "{\"type\":\"cb\",\"tuner\":1,\"stream\":0,\"dev\":\"123456789\",\"grChanged\":0,\"rfChanged\":1,"
         "\"fsChanged\":0,\"reset\":1}"},
        {"chan stats", chanStatsMessage(0, 9, 5, counts), chanStats.c_str()},
        {"chan end", chanEndMessage(0, 9, 5, "removed"),
         "{\"type\":\"end\",\"tuner\":0,\"stream\":9,\"id\":5,\"reason\":\"removed\"}"},
        {"gain event", eventMessage(zovizid_api_GainChange, zovizid_api_Tuner_A, &gain),
         "{\"type\":\"event\",\"event\":0,\"tuner\":1,\"gain\":{\"gRdB\":40,\"lnaGRdB\":18,\"currGain\":21.5}}"},
        {"event without parameters", eventMessage(zovizid_api_GainChange, zovizid_api_Tuner_A, nullptr),
         "{\"type\":\"event\",\"event\":0,\"tuner\":1}"},
        {"tuning", tuningMessage("S1", 100.0999e6 + 0.4, 3, 12000.6),
         "{\"type\":\"tuning\",\"serial\":\"S1\",\"dial\":100099900,\"mode\":3,\"bw\":12001}"},
        {"params", paramsMessage("S1", ",\"dev\":null"), "{\"type\":\"params\",\"serial\":\"S1\",\"dev\":null}"},
        {"control", controlMessage(false, true, control),
         "{\"type\":\"control\",\"you\":false,\"may\":true,\"serial\":\"S\\\"1\",\"controlled\":true,"
         "\"running\":false,\"users\":2,\"tuner\":1,\"rspDuoMode\":4,\"rspDuoSampleFreq\":6000000}"},
        {"info", infoMessage("airspyhf", true, ",\"preamp\":false"),
         "{\"type\":\"info\",\"airspyhf\":{\"open\":true,\"preamp\":false}}"},
        {"info of a closed receiver", infoMessage("rtlsdr", false, ""),
         "{\"type\":\"info\",\"rtlsdr\":{\"open\":false}}"},
    };
}

TEST(OutgoingMessages, EachIsOneObjectOfItsTypeInTheTextPagesRead) {
    for (const Case& c : cases()) {
        // Compares contents, since one side is a std::string. A mismatch is reported under the
        // case's name and the loop goes on, so one run shows all differing texts.
        EXPECT_EQ(c.text, c.expected) << c.name;
        JsonValue value;
        // Fatal, unlike the check above: without a parsed object the lookup of its type would mean
        // nothing. A failure here also ends the test before the remaining cases.
        ASSERT_TRUE(parseJsonObject(c.text, value)) << c.name;
        EXPECT_FALSE(value.getString("type").empty()) << c.name;
    }
}

}  // namespace
}  // namespace sarv
