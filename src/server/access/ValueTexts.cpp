/*
 * Turns margins and rates into text and reads their command-line forms back. parseMaxRate splits a
 * value at its '=', has parseRateHz turn the rate into whole Hz, and stores it in one of the three
 * command-line places of RateLimits. Checks come before any store, so a refused value changes
 * nothing. The functions keep no state of their own.
 */
#include "server/access/ValueTexts.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/platform/AsciiCase.h"

namespace sarv {

using zovizid::platform::upperCase;

namespace {

constexpr double kMaxRateHz = 1e8;

// Beyond this magnitude a fixed-point text would not fit the buffer; such
// values never come from a validated setting, but the text stays bounded.
constexpr double kFixedPointLimit = 1e30;

std::string formatted(const char* format, double x) {
    char buf[48];
    std::snprintf(buf, sizeof buf, format, x);
    return buf;
}

// Converting a double outside the range of int is undefined in C++, so such values are held to the
// limits first and NaN becomes 0.
int truncatedToInt(double x) {
    if (std::isnan(x)) return 0;
    if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(x);
}

}  // namespace

std::string maxMarginJson(double levelDb) {
    // Written as a negation so that NaN, which fails every comparison, also counts as lossless.
    if (!(levelDb > 0)) return "\"lossless\"";
    const double r = std::round(levelDb);
    // For example 4.2 gives 10, 25.6 gives 26 and 75 gives 60.
    return formatted("%.0f", r < 10 ? 10 : (r > 60 ? 60 : r));
}

namespace {

std::string notARate(const std::string& value) {
    return "--max-rate: " + value +
           " is not a rate (2M, 2000000, 2.048e6, 500k; 0 or none: no limit)";
}

// RATE of --max-rate in Hz, rounded; false when it is not a rate.
bool parseRateHz(std::string text, double* hz) {
    if (text == "none") {
        *hz = 0.0;
        return true;
    }
    if (text.empty()) return false;
    double factor = 1.0;
    const char last = text.back();
    if (last == 'k' || last == 'K') factor = 1e3;
    if (last == 'M') factor = 1e6;
    // A factor still at 1 means no suffix was found. "2.5M" becomes "2.5" with factor 1e6, and a
    // lone "k" leaves an empty text, refused next.
    if (factor != 1.0) text.pop_back();
    if (text.empty()) return false;
    // strtod skips leading white space, so " 5" would otherwise be accepted.
    if (std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double x = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, which refuses "2x" and "5 "; errno catches numbers out of
    // the range of double.
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    const double scaled = x * factor;
    // strtod also reads "inf" and "nan", which the finite test refuses. The upper limit applies
    // before rounding.
    if (!std::isfinite(scaled) || scaled < 0.0 || scaled > kMaxRateHz) return false;
    *hz = std::round(scaled) + 0.0;  // + 0.0 turns -0 into 0
    return true;
}

}  // namespace

std::string marginText(double levelDb) {
    // Only an exact 0 is lossless here; other levels lose their fraction, so 13.7 reads as 13 dB.
    if (levelDb == 0.0) return "lossless";
    return std::to_string(truncatedToInt(levelDb)) + " dB below the noise";
}

bool parseMarginLevel(const std::string& text, double* level) {
    struct Choice {
        const char* text;
        double levelDb;
    };
    static constexpr Choice kChoices[] = {
        {"lossless", 0}, {"0", 0}, {"10", 10}, {"13", 13}, {"16", 16}, {"20", 20}, {"26", 26},
    };
    for (const Choice& c : kChoices) {
        if (text == c.text) {
            if (level != nullptr) *level = c.levelDb;
            return true;
        }
    }
    return false;
}

std::string rateText(double hz) {
    if (!std::isfinite(hz) || std::fabs(hz) >= kFixedPointLimit) {
        return formatted("%g", hz) + " S/s";
    }
    if (hz >= 1e6) {
        std::string s = formatted("%.3f", hz / 1e6);
        while (!s.empty() && s.back() == '0') s.pop_back();
        // 2048000 Hz goes from "2.048" straight to "2.048 MS/s", while 2000000 goes from "2.000"
        // to "2." and then to "2".
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s + " MS/s";
    }
    return formatted("%.0f kS/s", std::round(hz / 1000.0));
}

bool parseMaxRate(RateLimits* limits, const std::string& value, std::string* error) {
    // The last '=' splits the value, so a receiver name may itself contain one.
    const auto eq = value.rfind('=');
    const bool hasReceiver = eq != std::string::npos;
    const std::string rate = hasReceiver ? value.substr(eq + 1) : value;
    double hz = 0.0;
    if (!parseRateHz(rate, &hz)) {
        if (error != nullptr) *error = notARate(value);
        return false;
    }
    const std::string receiver = hasReceiver ? value.substr(0, eq) : std::string();
    if (hasReceiver && receiver.empty()) {
        if (error != nullptr) *error = "--max-rate: " + value + ": no receiver before '='";
        return false;
    }
    // Without a set of caps the value is only checked.
    if (limits == nullptr) return true;
    if (!hasReceiver) {
        limits->defaultCap = hz;
        return true;
    }
    const std::string key = upperCase(receiver);
    // A space marks a model with a serial: "rsp1a 12=2M" sets byModelSerial["RSP1A 12"] to
    // 2000000, while "12=500k" sets bySerial["12"] to 500000. A later value for the same key
    // replaces the earlier one.
    auto& map = key.find(' ') != std::string::npos ? limits->byModelSerial : limits->bySerial;
    map[key] = hz;
    return true;
}

}  // namespace sarv
