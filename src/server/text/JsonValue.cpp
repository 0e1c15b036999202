/*
 * Look-ups of object members that answer a missing name with a shared null value instead of
 * failing. The typed getters go through get(), so a missing member and one of the wrong kind come
 * out alike.
 */
#include "server/text/Json.h"

#include <cmath>

namespace sarv {

const JsonValue& JsonValue::sharedNull() {
    // A guarded local static: two threads may race to the first look-up.
    static const JsonValue null;
    return null;
}

const JsonValue& JsonValue::get(const std::string& name) const {
    const auto it = object.find(name);
    return it == object.end() ? sharedNull() : it->second;
}

bool JsonValue::getBool(const char* name) const {
    if (name == nullptr) return false;
    const JsonValue& v = get(name);
    return v.kind == kBool && v.number != 0.0;
}

int JsonValue::getInt(const std::string& name, int fallback) const {
    const JsonValue& v = get(name);
    if (!v.isNumeric()) return fallback;
    const double x = v.number;
    if (std::floor(x) != x) return fallback;  // also NaN
    // Must come before the cast, which is undefined for a double outside int's range. Infinity
    // passes the whole-number test above and is stopped here.
    if (x < -2147483648.0 || x > 2147483647.0) return fallback;
    return static_cast<int>(x);
}

std::string JsonValue::getString(const std::string& name) const {
    const JsonValue& v = get(name);
    return v.kind == kString ? v.string : std::string();
}

}  // namespace sarv
