/*
 * Builds each JSON message as one finished string, by joining parts or, for stream and channel
 * starts, retunes and callbacks, by printing into a fixed buffer. Members passed in as text start
 * with a comma, so they can follow whatever is already written, and an empty string adds nothing.
 * Free text goes through jsonQuote, while ready-made JSON goes in unchanged. 64-bit positions and
 * nanosecond times are quoted strings, because a reader that keeps numbers as doubles loses digits
 * above 2^53. No state is kept between calls.
 */
#include "server/messages/OutgoingMessages.h"

#include <cmath>
#include <cstdio>

#include "server/text/Json.h"
#include "server/text/JsonMembers.h"

namespace sarv {
namespace {

const char* boolText(bool b) { return b ? "true" : "false"; }

// Halves round away from zero: 12.34 becomes 123.4, 123 and then 12.3; -0.25 becomes -2.5, -3 and
// then -0.3.
double oneDecimal(double x) { return std::round(10.0 * x) / 10.0; }

// The counters a "stats" message of a stream or a channel carries.
std::string countMembers(const StreamCounts& c) {
    // The result is appended straight after a number, so it has to begin with a comma, and the
    // caller still adds the closing brace. The 64-bit counts are exact as doubles up to 2^53.
    const iqpush::Stats& s = c.stats;
    return jsonNumberMember("packets", static_cast<double>(c.packets)) +
           jsonNumberMember("bytes", static_cast<double>(c.bytes)) + jsonNumberMember("raw_bytes", s.rawBytes) +
           jsonNumberMember("dropped", s.dropped) + jsonNumberMember("missed", s.missed) +
           jsonNumberMember("clipped", s.clipped) + jsonNumberMember("cpu", oneDecimal(s.cpu)) +
           jsonNumberMember("level_db", oneDecimal(s.levelDb)) + jsonNumberMember("min_margin", s.minMargin) +
           jsonNumberMember("shifted", s.shifted) + jsonNumberMember("lossy", s.lossy);
}

// The changes of a "cb" message, after its position member.
std::string changeMembers(const CallbackChanges& c) {
    // Unlike countMembers, this text ends with the message's closing brace, so nothing may be
    // appended after it. The flags go out as 0 or 1, not as true or false.
    char text[96];
    std::snprintf(text, sizeof text, ",\"grChanged\":%d,\"rfChanged\":%d,\"fsChanged\":%d,\"reset\":%d}",
                  c.gain ? 1 : 0, c.rf ? 1 : 0, c.fs ? 1 : 0, c.reset ? 1 : 0);
    return text;
}

}  // namespace

// ---- the session ------------------------------------------------------------

std::string helloMessage(const char* protocol, const char* serverName, const std::string& maxMarginJson) {
    // The std::string starts the chain because two C strings cannot be joined with +. The protocol
    // goes in unescaped, so it must hold no quote or backslash.
    return std::string("{\"type\":\"hello\",\"protocol\":\"") + protocol + "\",\"version\":1,\"server\":" +
           jsonQuote(serverName) + ",\"max_margin\":" + maxMarginJson +
           ",\"features\":[\"channels\",\"spectrum\",\"shared\"]}";
}

std::string devicesMessage(const std::string& devicesArray) {
    return "{\"type\":\"devices\",\"devices\":" + devicesArray + "}";
}

std::string pongMessage(double t) { return "{\"type\":\"pong\",\"t\":" + jsonNumber(t) + "}"; }

std::string minMarginMessage(double minMargin, const std::string& maxMarginJson) {
    return "{\"type\":\"min_margin\",\"min_margin\":" + jsonNumber(minMargin) + ",\"max_margin\":" + maxMarginJson +
           "}";
}

// payloadMembers lands inside the reply object, after lastError; a payload without its leading
// comma would break the JSON.
std::string replyMessage(double id, int err, const std::string& lastError, const std::string& payloadMembers) {
    return "{\"type\":\"reply\",\"id\":" + jsonNumber(id) + ",\"err\":" + std::to_string(err) +
           ",\"lastError\":" + jsonQuote(lastError) + payloadMembers + "}";
}

// ---- a tuner's IQ stream ----------------------------------------------------

std::string streamStartMessage(const StreamStartFields& f) {
    // snprintf cuts what does not fit, and the closing brace would be lost first, so a new member
    // has to be counted against this size. start_ns is rounded to whole microseconds and gets
    // three literal zeros: 1500.25 ms becomes 1500250 and then "1500250000".
    char text[416];
    std::snprintf(text, sizeof text,
                  "{\"type\":\"stream\",\"tuner\":%d,\"stream\":%u,\"format\":\"molvane-iq\",\"channels\":2,"
                  "\"sample_rate\":%s,\"device_rate\":%s,\"decimation\":%d,\"centre_hz\":0,"
                  "\"start_ns\":\"%lld000\",\"packet_frames\":%d,\"min_margin\":%s,\"first_sample_num\":%u}",
                  f.tuner, f.stream, jsonNumber(f.sampleRate).c_str(), jsonNumber(f.deviceRate).c_str(), f.decimation,
                  static_cast<long long>(std::llround(1000.0 * f.startMs)), f.packetFrames,
                  jsonNumber(f.minMargin).c_str(), f.firstSampleNum);
    return text;
}

std::string streamCallbackMessage(int tuner, uint32_t stream, uint64_t at, const CallbackChanges& c) {
    // The object is left open here, and changeMembers closes it. At its longest this part takes 80
    // characters.
    char text[96];
    std::snprintf(text, sizeof text, "{\"type\":\"cb\",\"tuner\":%d,\"stream\":%u,\"at\":\"%llu\"", tuner, stream,
                  static_cast<unsigned long long>(at));
    return text + changeMembers(c);
}

// spectrum_bytes follows the shared counters, so a channel's message, built from the same
// counters, goes without it.
std::string streamStatsMessage(int tuner, uint32_t stream, const StreamCounts& counts, uint64_t spectrumBytes) {
    return "{\"type\":\"stats\",\"tuner\":" + std::to_string(tuner) + ",\"stream\":" + std::to_string(stream) +
           countMembers(counts) + jsonNumberMember("spectrum_bytes", static_cast<double>(spectrumBytes)) + "}";
}

std::string streamEndMessage(int tuner, uint32_t stream, const char* reason) {
    return "{\"type\":\"end\",\"tuner\":" + std::to_string(tuner) + ",\"stream\":" + std::to_string(stream) +
           ",\"reason\":" + jsonQuote(reason) + "}";
}

// ---- a tuner's channels -----------------------------------------------------

// "rf_hz" is a JSON number of whole hertz, as the format has always been
// written (never a quoted string).
std::string chanStartMessage(const ChanStartFields& f) {
    // The size limit works as in streamStartMessage, but the decimation is 64 bits wide here. The
    // jsonNumber temporaries live until the end of the snprintf statement, which keeps their c_str
    // pointers valid.
    char text[640];
    std::snprintf(text, sizeof text,
                  "{\"type\":\"chan\",\"tuner\":%d,\"id\":%d,\"stream\":%u,\"format\":\"molvane-iq\","
                  "\"channels\":2,\"sample_rate\":%s,\"device_rate\":%s,\"decimation\":%lld,\"rf_hz\":%.0f,"
                  "\"centre_offset_hz\":0,\"first_dev_sample\":\"%lld\",\"in_band\":%s,\"start_ns\":\"%lld000\","
                  "\"packet_frames\":%d,\"min_margin\":%s}",
                  f.tuner, f.id, f.stream, jsonNumber(f.sampleRate).c_str(), jsonNumber(f.deviceRate).c_str(),
                  static_cast<long long>(f.decimation), f.rfHz, static_cast<long long>(f.firstDevSample),
                  boolText(f.inBand), static_cast<long long>(std::llround(f.startMs * 1000.0)), f.packetFrames,
                  jsonNumber(f.minMargin).c_str());
    return text;
}

// Has the type "chan" like a start, but carries "at" and leaves out the format, rates and start
// time, so a reader can tell the two apart by their members.
std::string chanRetuneMessage(int tuner, int id, uint32_t stream, uint64_t at, double rfHz, bool inBand) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"type\":\"chan\",\"tuner\":%d,\"id\":%d,\"stream\":%u,\"at\":\"%llu\",\"rf_hz\":%.0f,"
                  "\"centre_offset_hz\":0,\"in_band\":%s}",
                  tuner, id, stream, static_cast<unsigned long long>(at), rfHz, boolText(inBand));
    return text;
}

// Channels report on the tuner's stream 0, positioned by device sample.
std::string chanCallbackMessage(int tuner, uint64_t devSamples, const CallbackChanges& c) {
    // The position is named "dev" here, where a stream's message has "at", so a reader can tell
    // which numbering it counts in.
    char text[96];
    std::snprintf(text, sizeof text, "{\"type\":\"cb\",\"tuner\":%d,\"stream\":0,\"dev\":\"%llu\"", tuner,
                  static_cast<unsigned long long>(devSamples));
    return text + changeMembers(c);
}

// The id stands between the stream and the counters; it is what sets this message apart from a
// stream's stats.
std::string chanStatsMessage(int tuner, uint32_t stream, int id, const StreamCounts& counts) {
    return "{\"type\":\"stats\",\"tuner\":" + std::to_string(tuner) + ",\"stream\":" + std::to_string(stream) +
           ",\"id\":" + std::to_string(id) + countMembers(counts) + "}";
}

std::string chanEndMessage(int tuner, uint32_t stream, int id, const char* reason) {
    return "{\"type\":\"end\",\"tuner\":" + std::to_string(tuner) + ",\"stream\":" + std::to_string(stream) +
           ",\"id\":" + std::to_string(id) + ",\"reason\":" + jsonQuote(reason) + "}";
}

// ---- a shared receiver ------------------------------------------------------

std::string eventMessage(zovizid_api_EventT eventId, zovizid_api_TunerSelectT tuner,
                         const zovizid_api_EventParamsT* params) {
    std::string text = "{\"type\":\"event\",\"event\":" + std::to_string(static_cast<int>(eventId)) +
                       ",\"tuner\":" + std::to_string(static_cast<int>(tuner));
    // The event id decides which part of params is read, so the two must belong together. Without
    // params only the event and tuner numbers are sent.
    if (params != nullptr) {
        switch (eventId) {
        case zovizid_api_GainChange:
            text += ",\"gain\":{\"gRdB\":" + jsonNumber(params->gainParams.gRdB) +
                    ",\"lnaGRdB\":" + jsonNumber(params->gainParams.lnaGRdB) +
                    ",\"currGain\":" + jsonNumber(params->gainParams.currGain) + "}";
            break;
        case zovizid_api_PowerOverloadChange:
            text += ",\"overload\":" +
                    std::to_string(static_cast<int>(params->powerOverloadParams.powerOverloadChangeType));
            break;
        case zovizid_api_RspDuoModeChange:
            text += ",\"duoMode\":" + std::to_string(static_cast<int>(params->rspDuoModeParams.modeChangeType));
            break;
        // Other events still go out, with their number and tuner but no details.
        default:
            break;
        }
    }
    return text + "}";
}

// Halves round away from zero: a dial of 7074000.5 is sent as 7074001.
std::string tuningMessage(const std::string& serial, double dialHz, unsigned mode, double bwHz) {
    return "{\"type\":\"tuning\",\"serial\":" + jsonQuote(serial) + ",\"dial\":" + jsonNumber(std::round(dialHz)) +
           ",\"mode\":" + std::to_string(mode) + ",\"bw\":" + jsonNumber(std::round(bwHz)) + "}";
}

std::string paramsMessage(const std::string& serial, const std::string& blockMembers) {
    return "{\"type\":\"params\",\"serial\":" + jsonQuote(serial) + blockMembers + "}";
}

// you and may concern the recipient, while the fields in f describe the receiver.
std::string controlMessage(bool you, bool may, const ControlFields& f) {
    return std::string("{\"type\":\"control\",\"you\":") + boolText(you) + ",\"may\":" + boolText(may) +
           ",\"serial\":" + jsonQuote(f.serial) + ",\"controlled\":" + boolText(f.controlled) +
           ",\"running\":" + boolText(f.running) + ",\"users\":" + std::to_string(f.users) +
           ",\"tuner\":" + std::to_string(f.tuner) + ",\"rspDuoMode\":" + std::to_string(f.rspDuoMode) +
           ",\"rspDuoSampleFreq\":" + jsonNumber(f.rspDuoSampleFreq) + "}";
}

// The receiver's name becomes a member name without escaping. The first closing brace ends that
// inner object, the second the message, so statusMembers land beside "open".
std::string infoMessage(const char* receiver, bool open, const std::string& statusMembers) {
    return std::string("{\"type\":\"info\",\"") + receiver + "\":{\"open\":" + boolText(open) + statusMembers +
           "}}";
}

}  // namespace sarv
