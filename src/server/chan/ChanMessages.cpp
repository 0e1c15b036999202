/*
 * Builds the JSON texts that announce a channel, report its retuning and statistics, and end it.
 * Each function is a pure conversion from its arguments to one object, and each object carries
 * type, tuner, stream and id, so a receiver can assign it without further context. Sample
 * positions and the start time are written as quoted strings, because a reader that holds numbers
 * as doubles loses whole units above 2^53.
 */
#include "server/chan/ChanMessages.h"

#include <cmath>
#include <cstdio>

#include "server/text/Json.h"
#include "server/text/JsonMembers.h"

namespace sarv {
namespace {

double oneDecimal(double x) {
    // Halves round away from zero: 12.34 gives 12.3, and -0.25 gives -0.3.
    return std::round(10.0 * x) / 10.0;
}

}  // namespace

// "rf_hz" is a JSON number of whole hertz, as the format has always been
// written (never a quoted string).
std::string chanStartJson(const ChanStartFields& f) {
    // snprintf cuts whatever does not fit, which would leave broken JSON, so the buffer must grow
    // with any members added.
    char text[640];
    // Milliseconds are rounded to whole microseconds and the format appends three zeros to make
    // nanoseconds: 1.5 ms becomes 1500 and is written as "1500000".
    std::snprintf(text, sizeof text,
                  "{\"type\":\"chan\",\"tuner\":%d,\"id\":%d,\"stream\":%u,\"format\":\"molvane-iq\","
                  "\"channels\":2,\"sample_rate\":%s,\"device_rate\":%s,\"decimation\":%lld,\"rf_hz\":%.0f,"
                  "\"centre_offset_hz\":0,\"first_dev_sample\":\"%lld\",\"in_band\":%s,\"start_ns\":\"%lld000\","
                  "\"packet_frames\":%d,\"min_margin\":%s}",
                  f.tuner, f.id, f.stream, jsonNumber(f.sampleRate).c_str(), jsonNumber(f.deviceRate).c_str(),
                  static_cast<long long>(f.decimation), f.rfHz, static_cast<long long>(f.firstDevSample),
                  f.inBand ? "true" : "false", static_cast<long long>(std::llround(f.startMs * 1000.0)),
                  f.packetFrames, jsonNumber(f.minMargin).c_str());
    return text;
}

std::string chanRetuneJson(int tuner, int id, uint32_t stream, uint64_t at, double rfHz, bool inBand) {
    char text[256];
    // Shares the type "chan" with the start message; "at" is present only here and tells the two
    // apart.
    std::snprintf(text, sizeof text,
                  "{\"type\":\"chan\",\"tuner\":%d,\"id\":%d,\"stream\":%u,\"at\":\"%llu\",\"rf_hz\":%.0f,"
                  "\"centre_offset_hz\":0,\"in_band\":%s}",
                  tuner, id, stream, static_cast<unsigned long long>(at), rfHz, inBand ? "true" : "false");
    return text;
}

std::string chanStatsJson(int tuner, uint32_t stream, int id, uint64_t packets, uint64_t bytes,
                          const iqpush::Stats& s) {
    // The 64-bit counters pass through double, which is exact up to 2^53. Only cpu and level_db
    // are rounded to one decimal.
    return "{\"type\":\"stats\",\"tuner\":" + std::to_string(tuner) + ",\"stream\":" + std::to_string(stream) +
           ",\"id\":" + std::to_string(id) + jsonNumberMember("packets", static_cast<double>(packets)) +
           jsonNumberMember("bytes", static_cast<double>(bytes)) + jsonNumberMember("raw_bytes", s.rawBytes) +
           jsonNumberMember("dropped", s.dropped) + jsonNumberMember("missed", s.missed) +
           jsonNumberMember("clipped", s.clipped) + jsonNumberMember("cpu", oneDecimal(s.cpu)) +
           jsonNumberMember("level_db", oneDecimal(s.levelDb)) + jsonNumberMember("min_margin", s.minMargin) +
           jsonNumberMember("shifted", s.shifted) + jsonNumberMember("lossy", s.lossy) + "}";
}

std::string chanEndJson(int tuner, uint32_t stream, int id, const char* reason) {
    // The reason goes through jsonQuote, so quotes or control characters in it cannot break the
    // object.
    return "{\"type\":\"end\",\"tuner\":" + std::to_string(tuner) + ",\"stream\":" + std::to_string(stream) +
           ",\"id\":" + std::to_string(id) + ",\"reason\":" + jsonQuote(reason) + "}";
}

}  // namespace sarv
