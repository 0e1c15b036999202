/*
 * Finds the sample-rate cap of a receiver and turns the saved caps into JSON text and back.
 * Command-line caps are searched under upper-cased keys and saved caps first under the key exactly
 * as written, so the case of a map's keys decides how it may be searched. A change goes through
 * withSavedCap, which leaves its input untouched and returns a new map that writeMaxRatesFile can
 * store.
 */
#include "server/access/RateLimits.h"

#include <cmath>

#include "core/platform/AsciiCase.h"
#include "server/state/StateFile.h"
#include "server/text/Json.h"

namespace sarv {

using zovizid::platform::upperCase;

std::string receiverKey(const std::string& model, const std::string& serial) {
    return model + " " + serial;
}

bool keyMatchesSerial(const std::string& key, const std::string& serial) {
    const std::string tail = " " + upperCase(serial);
    // Refuses a key that is only the space and the serial, and keeps the subtraction below from
    // wrapping around. For serial "12" the tail is " 12": "RSP1 12" passes, "12" and " 12" do not.
    if (key.size() <= tail.size()) return false;
    return upperCase(key).compare(key.size() - tail.size(), tail.size(), tail) == 0;
}

double RateLimits::capFor(const std::string& model, const std::string& serial) const {
    const std::string key = receiverKey(model, serial);
    // A hit ends the search even when its cap is 0, so a receiver can be freed of a default cap.
    if (const auto it = byModelSerial.find(upperCase(key)); it != byModelSerial.end()) {
        return it->second;
    }
    if (const auto it = bySerial.find(upperCase(serial)); it != bySerial.end()) return it->second;
    if (const auto it = saved.find(key); it != saved.end()) return it->second;
    if (saved.empty()) return defaultCap;
    // Only an unambiguous saved key counts: two models claiming one serial
    // leave the receiver at the default.
    int matches = 0;
    double cap = defaultCap;
    // Reached when the saved model name differs from the one asked for, in case or in wording:
    // "RSPdx 77" still serves model "RSPDX" with serial "77".
    for (const auto& [savedKey, value] : saved) {
        if (keyMatchesSerial(savedKey, serial)) {
            ++matches;
            cap = value;
        }
    }
    return matches == 1 ? cap : defaultCap;
}

bool RateLimits::isFixed(const std::string& model, const std::string& serial) const {
    return byModelSerial.count(upperCase(receiverKey(model, serial))) > 0 ||
           bySerial.count(upperCase(serial)) > 0;
}

std::map<std::string, double> withSavedCap(const std::map<std::string, double>& saved,
                                           const std::string& model, const std::string& serial,
                                           double hz) {
    std::map<std::string, double> next = saved;
    // Dropping before inserting leaves one key for the serial; an old key under another model name
    // would make it ambiguous for capFor.
    std::erase_if(next, [&serial](const auto& entry) { return keyMatchesSerial(entry.first, serial); });
    const double cap = std::round(hz);
    // The test follows the rounding, so 0.4 removes the cap just as 0 does.
    if (cap > 0.0) next[receiverKey(model, serial)] = cap;
    return next;
}

StateFileLoad readMaxRatesFile(const std::string& path, std::map<std::string, double>& saved,
                               std::string* err) {
    saved.clear();
    JsonValue root;
    const StateFileLoad load = readJsonObjectFile(path, root, "rates", err);
    if (load != StateFileLoad::Loaded) return load;
    for (const auto& [key, value] : root.object) {
        if (saved.size() >= kMaxStateFileReceivers) break;
        if (value.kind != JsonValue::kNumber) continue;
        if (!(value.number > 0.0 && value.number <= 1e8)) continue;
        // A saved cap is above 0: a member that rounds to 0 would read as
        // "no cap" and lift the default, so it is skipped like 0 itself.
        const double cap = std::round(value.number);
        if (cap > 0.0) saved[key] = cap;
    }
    return StateFileLoad::Loaded;
}

std::string maxRatesText(const std::map<std::string, double>& saved) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, cap] : saved) {
        text += first ? "\n  " : ",\n  ";
        first = false;
        text += jsonQuote(key);
        text += ": ";
        text += jsonNumber(cap);
    }
    // An empty map gives "{}" on one line, since no member has opened a new line.
    text += saved.empty() ? "}\n" : "\n}\n";
    return text;
}

bool writeMaxRatesFile(const std::string& path, const std::map<std::string, double>& saved,
                       std::string* err) {
    return writeStateFile(path, maxRatesText(saved), err);
}

}  // namespace sarv
