/*
 * Turns hardware settings into JSON text and reads them back from parsed JSON, replacing bad input
 * instead of reporting it. The parser starts from a default record and its readers store only what
 * passes their checks or can be clamped, so a wrong type, a missing member or a value out of range
 * costs that setting, or the small group that depends on it, and not the rest. Writer and readers
 * are tied only by the key names: a new field has to be added to both.
 */
#include "server/HardwareSettings.h"

#include <cmath>
#include <string_view>

namespace sarv {

namespace {

// ---- the JSON text --------------------------------------------------------

const char* boolText(bool b) { return b ? "true" : "false"; }

std::string intText(std::int32_t v) { return std::to_string(v); }

void appendRule(std::string& out, const HardwareSettings::Rule& rule) {
    out += "{\"input\":" + intText(rule.input);
    out += ",\"lo\":" + jsonNumber(rule.lo);
    out += ",\"hi\":" + jsonNumber(rule.hi) + "}";
}

void appendTuner(std::string& out, const HardwareSettings::Tuner& t) {
    out += "{\"fm\":";
    out += boolText(t.fm);
    out += ",\"dab\":";
    out += boolText(t.dab);
    out += ",\"am\":";
    out += boolText(t.am);
    out += ",\"bias\":";
    out += boolText(t.bias);
    out += ",\"conv\":" + jsonQuote(t.conv);
    out += ",\"conv_lo\":" + jsonNumber(t.conv_lo);
    out += ",\"conv_kind\":" + intText(t.conv_kind);
    out += ",\"cal\":{\"hf\":" + jsonNumber(t.cal.hf);
    out += ",\"vhf\":" + jsonNumber(t.cal.vhf);
    out += ",\"uhf\":" + jsonNumber(t.cal.uhf) + "}}";
}

// ---- the lenient reader ---------------------------------------------------

// A member that is a finite number (true and false read as 1 and 0).
bool numberOf(const JsonValue& object, const std::string& name, double* x) {
    const JsonValue& v = object.get(name);
    // On failure *x is left as it was, so a caller's initial value survives.
    if (!v.isNumeric() || !std::isfinite(v.number)) return false;
    *x = v.number;
    return true;
}

// Clamped to [-limit, limit], else rounded to a multiple of step (1/scale).
double clampedStep(const JsonValue& object, const std::string& name, double limit, double scale) {
    double x = 0.0;
    if (!numberOf(object, name, &x)) return 0.0;
    // The limits are tested before rounding and are returned for anything beyond them: a ppm of
    // 250 becomes 100, while 1.236 becomes 1.24.
    if (x <= -limit) return -limit;
    if (x >= limit) return limit;
    // Adding 0.0 turns a negative zero into plain zero: -0.04 at scale 10 rounds to -0.0.
    return std::round(x * scale) / scale + 0.0;
}

// The rounded number when it lies in [lo, hi], else 0.
double roundedInRange(const JsonValue& object, const std::string& name, double lo, double hi) {
    double x = 0.0;
    // The range applies before rounding, so 999.6 against a lower bound of 1000 gives 0, not 1000.
    if (!numberOf(object, name, &x) || x < lo || x > hi) return 0.0;
    return std::round(x);
}

std::int32_t intInRange(const JsonValue& object, const std::string& name, int fallback, int lo,
                        int hi) {
    const int v = object.getInt(name, fallback);
    // The fallback itself is not checked: elsewhere passes -1 with a range of 0 to 2.
    return v >= lo && v <= hi ? v : fallback;
}

bool isUtf8Continuation(char c) {
    // char may be signed, in which case bytes from 0x80 up would compare as negative.
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 && b <= 0xBF;
}

// Control bytes become spaces; a long name is cut at a character boundary.
std::string cleanName(std::string s) {
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    if (s.size() > HardwareSettings::kMaxNameBytes) {
        // s[cut] is the first byte to go. If it continues a character, cut moves back to that
        // character's first byte, so a two-byte character straddling the limit is dropped whole.
        std::size_t cut = HardwareSettings::kMaxNameBytes;
        while (cut > 0 && isUtf8Continuation(s[cut])) --cut;
        s.resize(cut);
    }
    return s;
}

bool isConverterId(const std::string& id) {
    static constexpr std::string_view kAllowed = "abcdefghijklmnopqrstuvwxyz0123456789-_";
    // The id "none" is refused although its letters are allowed, so it reads as no converter.
    if (id.empty() || id.size() > HardwareSettings::kMaxConvBytes || id == "none") return false;
    return id.find_first_not_of(kAllowed) == std::string::npos;
}

void readNames(const JsonValue& value, HardwareSettings& s) {
    const JsonValue& names = value.get("names");
    if (!names.isArray()) return;
    // Position is kept: an entry that is no string leaves its own name at the default and does not
    // shift the later ones.
    for (std::size_t i = 0; i < s.names.size() && i < names.array.size(); ++i) {
        const JsonValue& n = names.array[i];
        if (n.isString()) s.names[i] = cleanName(n.string);
    }
}

bool readRule(const JsonValue& row, HardwareSettings::Rule* rule) {
    rule->input = row.getInt("input", -1);
    if (!numberOf(row, "lo", &rule->lo) || !numberOf(row, "hi", &rule->hi)) return false;
    // Rounding comes before the checks, so 999.6 passes as 1000, and bounds that round to the same
    // number are refused. On false the rule may be partly filled and must be discarded.
    rule->lo = std::round(rule->lo);
    rule->hi = std::round(rule->hi);
    return rule->input >= 0 && rule->input <= 2 && rule->lo >= 1000.0 && rule->hi <= 2e9 &&
           rule->lo < rule->hi;
}

void readRules(const JsonValue& value, HardwareSettings& s) {
    const JsonValue& rules = value.get("rules");
    if (!rules.isObject()) return;
    s.rules.on = rules.getBool("on");
    s.rules.elsewhere = intInRange(rules, "elsewhere", -1, 0, 2);
    const JsonValue& rows = rules.get("rows");
    if (!rows.isArray()) return;
    for (const JsonValue& row : rows.array) {
        // Only accepted rows count towards the limit, so bad ones do not crowd out good ones
        // behind them.
        if (s.rules.rows.size() >= HardwareSettings::kMaxRules) break;
        HardwareSettings::Rule rule;
        if (readRule(row, &rule)) s.rules.rows.push_back(rule);
    }
}

void readListen(const JsonValue& value, HardwareSettings& s) {
    const JsonValue& listen = value.get("listen");
    if (!listen.isObject()) return;
    s.listen.hz = roundedInRange(listen, "hz", 1000.0, 1e10);
    if (s.listen.hz <= 0.0) return;  // without a frequency the rest means nothing
    s.listen.hz_b = roundedInRange(listen, "hz_b", 1000.0, 1e10);
    s.listen.rate = roundedInRange(listen, "rate", 1000.0, 1e8);
    s.listen.input = intInRange(listen, "input", 0, 0, 2);
}

HardwareSettings::Tuner readTuner(const JsonValue& t) {
    HardwareSettings::Tuner tuner;
    tuner.fm = t.getBool("fm");
    tuner.dab = t.getBool("dab");
    tuner.am = t.getBool("am");
    tuner.bias = t.getBool("bias");
    const std::string conv = t.getString("conv");
    double lo = 0.0;
    if (!numberOf(t, "conv_lo", &lo)) lo = 0.0;
    // The LO is checked after rounding too, so that the record always holds
    // a whole LO within (0, 1e12) next to a converter.
    const double roundedLo = std::round(lo);
    // The three converter fields are set together or not at all. An LO of 0.4 is above 0 but
    // rounds to 0, so the converter is dropped with it.
    if (isConverterId(conv) && lo > 0.0 && lo < 1e12 && roundedLo > 0.0 && roundedLo < 1e12) {
        tuner.conv = conv;
        tuner.conv_lo = roundedLo;
        tuner.conv_kind = intInRange(t, "conv_kind", 0, 0, 2);
    }
    const JsonValue& cal = t.get("cal");
    // Kept in tenths within 30 either side of zero: 2.26 becomes 2.3.
    tuner.cal.hf = clampedStep(cal, "hf", 30.0, 10.0);
    tuner.cal.vhf = clampedStep(cal, "vhf", 30.0, 10.0);
    tuner.cal.uhf = clampedStep(cal, "uhf", 30.0, 10.0);
    return tuner;
}

void readTuners(const JsonValue& value, HardwareSettings& s) {
    const JsonValue& tuners = value.get("tuners");
    if (!tuners.isArray()) return;
    // Entries beyond the record's own array are ignored, and tuners without an entry keep their
    // defaults.
    for (std::size_t i = 0; i < s.tuners.size() && i < tuners.array.size(); ++i) {
        s.tuners[i] = readTuner(tuners.array[i]);
    }
}

}  // namespace

std::string hardwareSettingsJson(const HardwareSettings& s) {
    // Each piece carries the comma or brace that closes the one before it, so moving a field means
    // moving its punctuation too.
    std::string out = "{\"listen\":{\"hz\":" + jsonNumber(s.listen.hz);
    out += ",\"hz_b\":" + jsonNumber(s.listen.hz_b);
    out += ",\"rate\":" + jsonNumber(s.listen.rate);
    out += ",\"input\":" + intText(s.listen.input);
    out += "},\"ppm\":" + jsonNumber(s.ppm);
    // Names and tuners are written by fixed index, three and two of them, whereas the readers
    // follow the array sizes.
    out += ",\"names\":[" + jsonQuote(s.names[0]) + "," + jsonQuote(s.names[1]) + "," +
           jsonQuote(s.names[2]);
    out += "],\"rules\":{\"on\":";
    out += boolText(s.rules.on);
    out += ",\"rows\":[";
    for (std::size_t i = 0; i < s.rules.rows.size(); ++i) {
        if (i > 0) out += ",";
        appendRule(out, s.rules.rows[i]);
    }
    out += "],\"elsewhere\":" + intText(s.rules.elsewhere);
    out += "},\"ant\":" + intText(s.ant);
    out += ",\"hdr\":";
    out += boolText(s.hdr);
    out += ",\"rtl_ds\":" + intText(s.rtl_ds);
    out += ",\"airspy_gain_mode\":" + intText(s.airspy_gain_mode);
    out += ",\"hf_preamp\":";
    out += boolText(s.hf_preamp);
    out += ",\"hf_agc_high\":";
    out += boolText(s.hf_agc_high);
    out += ",\"tuners\":[";
    appendTuner(out, s.tuners[0]);
    out += ",";
    appendTuner(out, s.tuners[1]);
    out += "]}";
    return out;
}

HardwareSettings parseHardwareSettings(const JsonValue& value) {
    HardwareSettings s;
    // Anything but an object yields the plain defaults.
    if (!value.isObject()) return s;
    s.ppm = clampedStep(value, "ppm", 100.0, 100.0);
    readNames(value, s);
    readRules(value, s);
    s.ant = intInRange(value, "ant", 0, 0, 2);
    s.hdr = value.getBool("hdr");
    // Here -1 is both the fallback and a legal value.
    s.rtl_ds = intInRange(value, "rtl_ds", -1, -1, 2);
    s.airspy_gain_mode = value.getInt("airspy_gain_mode", 0) == 1 ? 1 : 0;
    s.hf_preamp = value.getBool("hf_preamp");
    s.hf_agc_high = value.getBool("hf_agc_high");
    readListen(value, s);
    readTuners(value, s);
    return s;
}

}  // namespace sarv
