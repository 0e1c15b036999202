/*
 * Reads the page's spectrum and zoom messages from parsed JSON into settings structs and refuses
 * those out of range. Each reader returns false on refusal and writes its output only once
 * everything has passed, so the caller's values survive a bad message. validSpectrumSettings holds
 * the limits on their own, so that SessionSpectrum::configure applies the same ones.
 */
#include "server/spectrum/SpectrumMessages.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace sarv {
namespace {

constexpr unsigned kMaxBins = 8192;
constexpr unsigned kMinFft = 256;
constexpr unsigned kMaxFft = 32768;
constexpr double kMaxFps = 50.0;
constexpr unsigned kMaxWindowBins = 32768;
constexpr double kMaxWindowHz = 1e11;
constexpr double kMinZoomSpanHz = 100.0;
constexpr int kMinZoomBins = 64;
constexpr int kMaxZoomBins = 8192;
constexpr size_t kMaxNumberText = 32;

// Infinity equals its own floor, hence the separate finite test.
bool whole(double v) { return std::isfinite(v) && std::floor(v) == v; }

// A number member (a boolean reads as 1 or 0), else the fallback.
double numberOr(const JsonValue& message, const char* key, double fallback) {
    const JsonValue& v = message.get(key);
    return v.isNumeric() ? v.number : fallback;
}

// A whole number member, else the fallback.
double wholeOr(const JsonValue& message, const char* key, double fallback) {
    const JsonValue& v = message.get(key);
    return v.isNumeric() && whole(v.number) ? v.number : fallback;
}

// A number, or a string of 1 to 32 characters that strtod reads completely.
bool frequencyMember(const JsonValue& message, const char* key, double* out) {
    const JsonValue& v = message.get(key);
    if (v.isNumeric()) {
        *out = v.number;
        return true;
    }
    if (!v.isString() || v.string.empty() || v.string.size() > kMaxNumberText) return false;
    // The JSON string may hold a NUL byte: strtod must not stop there and call it the end.
    if (v.string.find('\0') != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(v.string.c_str(), &end);
    // Trailing text such as the k in "100k" is refused. Words strtod knows, such as "inf" and
    // "nan", pass here and are left to the callers' range checks.
    if (end != v.string.c_str() + v.string.size()) return false;
    *out = value;
    return true;
}

// v & (v - 1) clears the lowest set bit: 1024 leaves 0, 1000 leaves 992.
bool powerOfTwo(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

bool readSpectrumTuner(const JsonValue& message, int* tuner) {
    const JsonValue& v = message.get("tuner");
    if (!v.isNumeric() || !whole(v.number) || v.number < INT32_MIN || v.number > INT32_MAX) return false;
    // Only tuners 0 and 1 exist here.
    if (v.number != 0.0 && v.number != 1.0) return false;
    *tuner = static_cast<int>(v.number);
    return true;
}

bool validSpectrumSettings(const SpectrumSettings& s) {
    if (s.bins < 1 || s.bins > kMaxBins) return false;
    if (!powerOfTwo(s.fft) || s.fft < kMinFft || s.fft > kMaxFft) return false;
    // Written as a negated range so that NaN, which fails every comparison, is refused; the checks
    // on alpha and the window do the same.
    if (!(s.fps >= 0.0 && s.fps <= kMaxFps)) return false;
    if (!(s.alpha > 0.0 && s.alpha <= 1.0)) return false;
    if (s.step != 0.5 && s.step != 0.25) return false;
    if (s.windowBins == 1 || s.windowBins > kMaxWindowBins) return false;
    // The edges matter only with a window; 0 bins means none.
    if (s.windowBins != 0 && !(s.loHz >= 0.0 && s.loHz < s.hiHz && s.hiHz <= kMaxWindowHz)) return false;
    return true;
}

bool readSpectrumMessage(const JsonValue& message, SpectrumSettings* out) {
    SpectrumSettings s;
    const double bins = wholeOr(message, "bins", 0.0);
    const double fft = wholeOr(message, "fft", 0.0);
    // Checked as doubles first, since converting an out-of-range double to unsigned is undefined.
    // A missing or fractional member has become 0 and fails here.
    if (bins < 1 || bins > kMaxBins || fft < kMinFft || fft > kMaxFft) return false;
    s.bins = static_cast<unsigned>(bins);
    s.fft = static_cast<unsigned>(fft);
    // A missing rate becomes -1 and is refused below, while an explicit 0 is valid; alpha and step
    // have usable defaults.
    s.fps = numberOr(message, "fps", -1.0);
    s.alpha = numberOr(message, "alpha", 0.35);
    s.step = numberOr(message, "step", 0.5);
    const JsonValue& win = message.get("win_bins");
    if (win.isNumeric()) {
        if (!whole(win.number) || win.number < 0 || win.number > kMaxWindowBins) return false;
        s.windowBins = static_cast<unsigned>(win.number);
    }
    if (s.windowBins != 0) {
        if (!frequencyMember(message, "lo_hz", &s.loHz) || !frequencyMember(message, "hi_hz", &s.hiHz))
            return false;
    }
    if (!validSpectrumSettings(s)) return false;
    *out = s;
    return true;
}

bool readZoomMessage(const JsonValue& message, ZoomSettings* out) {
    ZoomSettings z;
    if (!frequencyMember(message, "centre_hz", &z.centreHz) || !std::isfinite(z.centreHz)) return false;
    // A span of 0 turns the zoom off and needs no bins, though the centre is still required. A
    // missing span becomes -1 and is refused, as is anything between 0 and 100 Hz.
    z.spanHz = numberOr(message, "span_hz", -1.0);
    if (!(z.spanHz == 0.0 || z.spanHz >= kMinZoomSpanHz) || !std::isfinite(z.spanHz)) return false;
    if (z.spanHz > 0.0) {
        const double bins = wholeOr(message, "bins", 0.0);
        if (bins < kMinZoomBins || bins > kMaxZoomBins) return false;
        z.bins = static_cast<int>(bins);
    }
    *out = z;
    return true;
}

}  // namespace sarv
