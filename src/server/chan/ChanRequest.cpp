/*
 * Turns a page's message into a channel list, all or nothing: the first bad element empties the
 * list and leaves its reason in error. Each element passes the id, frequency and rate checks in
 * that order, with a table local to the call catching repeated ids. An empty array is accepted,
 * and error is not touched on success.
 */
#include "server/chan/ChanRequest.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sarv {
namespace {

constexpr int kMaxId = 255;
constexpr size_t kMaxRfText = 24;
constexpr double kMaxRfHz = 100'000'000'000.0;
constexpr double kMinRate = 7'800.0;
constexpr double kMaxRate = 1'000'000'000.0;

bool readId(const JsonValue& element, const bool (&used)[kMaxId + 1], uint32_t* id) {
    const int value = element.getInt("id", -1);
    // A missing id reads as -1 and fails here; the range tests must precede the lookup in used.
    if (value < 0 || value > kMaxId || used[value]) return false;
    *id = static_cast<uint32_t>(value);
    return true;
}

// A number, or a string of 1 to 24 characters that strtod reads to its end.
bool readRf(const JsonValue& v, double* hz) {
    double value = 0.0;
    if (v.kind == JsonValue::kNumber) {
        value = v.number;
    } else if (v.isString()) {
        if (v.string.empty() || v.string.size() > kMaxRfText) return false;
        const char* text = v.string.c_str();
        char* end = nullptr;
        errno = 0;
        value = std::strtod(text, &end);
        // An embedded NUL would stop strtod short of the string's end.
        if (end != text + v.string.size()) return false;
    } else {
        return false;
    }
    // strtod also accepts "inf" and "nan" and overflows to infinity, so finiteness is tested after
    // parsing. Zero passes.
    if (!std::isfinite(value) || value < 0.0 || value > kMaxRfHz) return false;
    *hz = value;
    return true;
}

bool readRate(const JsonValue& v, double* rate) {
    // NaN fails both range comparisons, so only the isfinite test stops it.
    if (!v.isNumeric() || !std::isfinite(v.number) || v.number < kMinRate || v.number > kMaxRate) return false;
    *rate = v.number;
    return true;
}

}  // namespace

bool parseChannelList(const JsonValue& message, std::vector<ChanReq>& list, bool& fresh, std::string& error) {
    list.clear();
    fresh = message.getBool("fresh");
    const JsonValue& items = message.get("list");
    if (!items.isArray()) {
        error = "no list";
        return false;
    }
    // Counts this list alone: 33 entries pass, 34 are refused before any is read.
    if (items.array.size() > static_cast<size_t>(kMaxSessionChannels)) {
        error = "more than 33 channels";
        return false;
    }
    bool used[kMaxId + 1] = {};
    for (const JsonValue& element : items.array) {
        ChanReq req;
        if (!element.isObject()) {
            error = "a channel is not an object";
        } else if (!readId(element, used, &req.id)) {
            error = "bad or repeated id";
        } else if (!readRf(element.get("rf_hz"), &req.rfHz)) {
            error = "bad rf_hz";
        } else if (!readRate(element.get("rate"), &req.rate)) {
            error = "bad rate";
        } else {
            used[req.id] = true;
            list.push_back(req);
            continue;
        }
        // Only the refusal branches get here, as an accepted element continues the loop above.
        list.clear();
        return false;
    }
    return true;
}

}  // namespace sarv
