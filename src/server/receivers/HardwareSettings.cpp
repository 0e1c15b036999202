// The hardware settings' JSON text and their lenient reader, both run from one
// list of fields per record: the JSON key, the member and the rule that reads
// it. The writer walks the same list in the same order, so a member added to a
// list is written and read alike.
#include "server/receivers/HardwareSettings.h"

#include <cmath>
#include <concepts>
#include <limits>
#include <string_view>
#include <type_traits>

namespace sarv {

namespace {

// ---- reading rules: how one member's JSON value becomes its value ---------

struct AsBool {};  // true only for true
struct IntIn {     // a whole number within int range and [lo, hi], else fallback
    int fallback, lo, hi;
};
struct Stepped {  // a finite number clamped to +-limit, else rounded to a step of 1/scale; else 0
    double limit, scale;
};
struct RoundedIn {  // a finite number within [lo, hi], rounded; else 0
    double lo, hi;
};
struct Rounded {};  // a finite number, rounded; else NaN, which no range check accepts
struct Finite {};   // a finite number as it stands; else 0
struct Text {};     // a string, else empty
struct Name {};     // a string with control bytes made spaces, cut to kMaxNameBytes; else empty
struct Nested {};   // an object read through its own fields (or an array of such)
struct Rows {       // an array of rules: at most `most` accepted rows
    std::size_t most;
};

template <class T, class U>
concept RecordOf = std::same_as<std::remove_const_t<T>, U>;

// A record with a field list below.
template <class T>
concept Record = RecordOf<T, HardwareSettings> || RecordOf<T, HardwareSettings::Listen> ||
                 RecordOf<T, HardwareSettings::Rule> || RecordOf<T, HardwareSettings::Rules> ||
                 RecordOf<T, HardwareSettings::Cal> || RecordOf<T, HardwareSettings::Tuner>;

// ---- the field lists, in the order of the JSON text -----------------------

template <RecordOf<HardwareSettings::Listen> R, class F>
void eachField(R& r, F&& f) {
    f("hz", r.hz, RoundedIn{1000.0, 1e10});
    f("hz_b", r.hz_b, RoundedIn{1000.0, 1e10});
    f("rate", r.rate, RoundedIn{1000.0, 1e8});
    f("input", r.input, IntIn{0, 0, 2});
}

template <RecordOf<HardwareSettings::Rule> R, class F>
void eachField(R& r, F&& f) {
    f("input", r.input, IntIn{-1, 0, 2});
    f("lo", r.lo, Rounded{});
    f("hi", r.hi, Rounded{});
}

template <RecordOf<HardwareSettings::Rules> R, class F>
void eachField(R& r, F&& f) {
    f("on", r.on, AsBool{});
    f("rows", r.rows, Rows{HardwareSettings::kMaxRules});
    f("elsewhere", r.elsewhere, IntIn{-1, 0, 2});
}

template <RecordOf<HardwareSettings::Cal> R, class F>
void eachField(R& r, F&& f) {
    f("hf", r.hf, Stepped{30.0, 10.0});
    f("vhf", r.vhf, Stepped{30.0, 10.0});
    f("uhf", r.uhf, Stepped{30.0, 10.0});
}

template <RecordOf<HardwareSettings::Tuner> R, class F>
void eachField(R& r, F&& f) {
    f("fm", r.fm, AsBool{});
    f("dab", r.dab, AsBool{});
    f("am", r.am, AsBool{});
    f("bias", r.bias, AsBool{});
    f("conv", r.conv, Text{});
    f("conv_lo", r.conv_lo, Finite{});
    f("conv_kind", r.conv_kind, IntIn{0, 0, 2});
    f("cal", r.cal, Nested{});
}

template <RecordOf<HardwareSettings> R, class F>
void eachField(R& r, F&& f) {
    f("listen", r.listen, Nested{});
    f("ppm", r.ppm, Stepped{100.0, 100.0});
    f("names", r.names, Name{});
    f("rules", r.rules, Nested{});
    f("ant", r.ant, IntIn{0, 0, 2});
    f("hdr", r.hdr, AsBool{});
    f("rtl_ds", r.rtl_ds, IntIn{-1, -1, 2});
    f("airspy_gain_mode", r.airspy_gain_mode, IntIn{0, 0, 1});
    f("hf_preamp", r.hf_preamp, AsBool{});
    f("hf_agc_high", r.hf_agc_high, AsBool{});
    f("tuners", r.tuners, Nested{});
}

// ---- rules between members, applied once a record's fields are read -------

void settle(HardwareSettings::Listen& r) {
    // Without a frequency the rest of the listeners' default means nothing.
    if (r.hz <= 0.0) r = HardwareSettings::Listen{};
}

bool isConverterId(const std::string& id) {
    static constexpr std::string_view kAllowed = "abcdefghijklmnopqrstuvwxyz0123456789-_";
    if (id.empty() || id.size() > HardwareSettings::kMaxConvBytes || id == "none") return false;
    return id.find_first_not_of(kAllowed) == std::string::npos;
}

void settle(HardwareSettings::Tuner& r) {
    // The LO is checked after rounding too, so that the record always holds a
    // whole LO within (0, 1e12) next to a converter.
    const double lo = r.conv_lo;
    const double rounded = std::round(lo);
    if (isConverterId(r.conv) && lo > 0.0 && lo < 1e12 && rounded > 0.0 && rounded < 1e12) {
        r.conv_lo = rounded;
        return;
    }
    r.conv = "none";
    r.conv_lo = 0.0;
    r.conv_kind = 0;
}

template <class R>
void settle(R&) {}

bool accepted(const HardwareSettings::Rule& r) {
    return r.input >= 0 && r.input <= 2 && r.lo >= 1000.0 && r.hi <= 2e9 && r.lo < r.hi;
}

// ---- the writer -----------------------------------------------------------

void appendValue(std::string& out, bool b) { out += b ? "true" : "false"; }
void appendValue(std::string& out, std::int32_t v) { out += std::to_string(v); }
void appendValue(std::string& out, double x) { out += jsonNumber(x); }
void appendValue(std::string& out, const std::string& s) { out += jsonQuote(s); }

template <Record R>
void appendValue(std::string& out, const R& record);

template <class Sequence>
void appendElements(std::string& out, const Sequence& values) {
    out += '[';
    bool first = true;
    for (const auto& v : values) {
        if (!first) out += ',';
        first = false;
        appendValue(out, v);
    }
    out += ']';
}

template <class T, std::size_t N>
void appendValue(std::string& out, const std::array<T, N>& values) {
    appendElements(out, values);
}

template <class T>
void appendValue(std::string& out, const std::vector<T>& values) {
    appendElements(out, values);
}

template <Record R>
void appendValue(std::string& out, const R& record) {
    out += '{';
    bool first = true;
    eachField(record, [&](const char* key, const auto& member, auto) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += key;
        out += "\":";
        appendValue(out, member);
    });
    out += '}';
}

// ---- the lenient reader ---------------------------------------------------

// A member that is a finite number (true and false read as 1 and 0).
bool numberOf(const JsonValue& v, double* x) {
    if (!v.isNumeric() || !std::isfinite(v.number)) return false;
    *x = v.number;
    return true;
}

bool isUtf8Continuation(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 && b <= 0xBF;
}

// Control bytes become spaces; a long name is cut at a character boundary.
std::string cleanName(std::string s) {
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    if (s.size() > HardwareSettings::kMaxNameBytes) {
        std::size_t cut = HardwareSettings::kMaxNameBytes;
        while (cut > 0 && isUtf8Continuation(s[cut])) --cut;
        s.resize(cut);
    }
    return s;
}

template <class R>
void readRecord(const JsonValue& value, R& record);

void readValue(const JsonValue& object, const char* key, bool& m, AsBool) { m = object.getBool(key); }

void readValue(const JsonValue& object, const char* key, std::int32_t& m, IntIn rule) {
    const int v = object.getInt(key, rule.fallback);
    m = v >= rule.lo && v <= rule.hi ? v : rule.fallback;
}

void readValue(const JsonValue& object, const char* key, double& m, Stepped rule) {
    double x = 0.0;
    if (!numberOf(object.get(key), &x)) {
        m = 0.0;
    } else if (x <= -rule.limit) {
        m = -rule.limit;
    } else if (x >= rule.limit) {
        m = rule.limit;
    } else {
        m = std::round(x * rule.scale) / rule.scale + 0.0;  // + 0.0: no negative zero
    }
}

void readValue(const JsonValue& object, const char* key, double& m, RoundedIn rule) {
    double x = 0.0;
    m = numberOf(object.get(key), &x) && x >= rule.lo && x <= rule.hi ? std::round(x) : 0.0;
}

void readValue(const JsonValue& object, const char* key, double& m, Rounded) {
    double x = 0.0;
    m = numberOf(object.get(key), &x) ? std::round(x) : std::numeric_limits<double>::quiet_NaN();
}

void readValue(const JsonValue& object, const char* key, double& m, Finite) {
    double x = 0.0;
    m = numberOf(object.get(key), &x) ? x : 0.0;
}

void readValue(const JsonValue& object, const char* key, std::string& m, Text) { m = object.getString(key); }

template <std::size_t N>
void readValue(const JsonValue& object, const char* key, std::array<std::string, N>& m, Name) {
    const JsonValue& names = object.get(key);
    if (!names.isArray()) return;
    for (std::size_t i = 0; i < N && i < names.array.size(); ++i) {
        const JsonValue& n = names.array[i];
        if (n.isString()) m[i] = cleanName(n.string);
    }
}

template <class R>
void readValue(const JsonValue& object, const char* key, R& m, Nested) {
    readRecord(object.get(key), m);
}

// A shorter array leaves the rest at their defaults; further elements are ignored.
template <class R, std::size_t N>
void readValue(const JsonValue& object, const char* key, std::array<R, N>& m, Nested) {
    const JsonValue& elements = object.get(key);
    if (!elements.isArray()) return;
    for (std::size_t i = 0; i < N && i < elements.array.size(); ++i) readRecord(elements.array[i], m[i]);
}

// A dropped row does not count towards the most.
void readValue(const JsonValue& object, const char* key, std::vector<HardwareSettings::Rule>& m,
               Rows rule) {
    const JsonValue& rows = object.get(key);
    if (!rows.isArray()) return;
    for (const JsonValue& row : rows.array) {
        if (m.size() >= rule.most) break;
        HardwareSettings::Rule r;
        readRecord(row, r);
        if (accepted(r)) m.push_back(r);
    }
}

// A value that is no object leaves the record at its defaults.
template <class R>
void readRecord(const JsonValue& value, R& record) {
    if (!value.isObject()) return;
    eachField(record, [&value](const char* key, auto& member, auto rule) {
        readValue(value, key, member, rule);
    });
    settle(record);
}

}  // namespace

std::string hardwareSettingsJson(const HardwareSettings& settings) {
    std::string out;
    appendValue(out, settings);
    return out;
}

HardwareSettings parseHardwareSettings(const JsonValue& value) {
    HardwareSettings s;
    readRecord(value, s);
    return s;
}

}  // namespace sarv
