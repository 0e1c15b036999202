/*
 * Carries settings between Live and settings.json through one table, kSettings, whose rows pair a
 * key with a function that writes the live value and one that takes it from the file. loadSettings
 * runs the table over the parsed file, and settingsText runs it over live to build what
 * saveSettings writes. Keys in live.fixed go another way: their file value is parked in
 * live.savedFixed and written back from there, so a command line option does not overwrite what
 * was saved. A failed read sets live.settingsUnreadable, which makes saveSettings refuse for the
 * rest of the run.
 */
#include "server/startup/Settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "server/state/StateFile.h"
#include "server/text/Json.h"

namespace sarv {
namespace {

constexpr const char* kFileName = "settings.json";

// One key of settings.json: how its live value is written, and how a member
// of the file is taken into live (only when it has the right kind and range).
struct SettingSpec {
    const char* key;
    std::string (*text)(const Live&);
    void (*read)(Live&, const JsonValue&);
};

// The member is a template argument, not a captured value: only a lambda without captures converts
// to the plain function pointers of SettingSpec.
template <bool Live::*Flag>
SettingSpec flagSetting(const char* key) {
    return {key, [](const Live& l) { return std::string(l.*Flag ? "true" : "false"); },
            [](Live& l, const JsonValue& v) {
                if (v.kind == JsonValue::kBool) l.*Flag = v.number != 0;
            }};
}

template <int Live::*Limit>
SettingSpec limitSetting(const char* key) {
    return {key, [](const Live& l) { return std::to_string(l.*Limit); },
            [](Live& l, const JsonValue& v) {
                // The range test comes before the cast, so the cast loses nothing: 25 is taken,
                // while 2.5 or 10001 leaves the limit as it was.
                if (v.kind == JsonValue::kNumber && isUserLimit(v.number)) l.*Limit = static_cast<int>(v.number);
            }};
}

template <int Index>
SettingSpec levelSetting(const char* key) {
    return {key, [](const Live& l) { return jsonNumber(l.maxMargin[Index]); },
            [](Live& l, const JsonValue& v) {
                if (v.kind == JsonValue::kNumber && isMarginLevel(v.number)) l.maxMargin[Index] = v.number;
            }};
}

// In the order the file holds them.
const SettingSpec kSettings[] = {
    levelSetting<0>("max_margin"),
    levelSetting<1>("tunnel_max_margin"),
    flagSetting<&Live::lanTokenOn>("lan_token"),
    flagSetting<&Live::lanRotate>("lan_rotate"),
    flagSetting<&Live::tunnelOn>("tunnel"),
    flagSetting<&Live::tunnelTokenOn>("tunnel_token"),
    flagSetting<&Live::tunnelRotate>("tunnel_rotate"),
    flagSetting<&Live::tunnelWhenRx>("tunnel_when_rx"),
    limitSetting<&Live::maxUsers>("max_users"),
    limitSetting<&Live::lanMaxUsers>("lan_max_users"),
    limitSetting<&Live::tunnelMaxUsers>("tunnel_max_users"),
};

std::string pathOf(const Live& live) { return live.stateDir + "/" + kFileName; }

// The text a fixed key keeps: what the file held for it, when that was a
// boolean or a number.
void keepFixedText(Live& live, const JsonValue& file) {
    // A fixed number is kept without a range check, as it is only written back and not used in
    // this run. A member of another kind gets no entry, and appendSetting then leaves the key out.
    for (const std::string& key : live.fixed) {
        const JsonValue& member = file.get(key);
        if (member.kind == JsonValue::kBool) {
            live.savedFixed[key] = member.number != 0 ? "true" : "false";
        } else if (member.kind == JsonValue::kNumber) {
            live.savedFixed[key] = jsonNumber(member.number);
        }
    }
}

void appendSetting(std::string& text, const Live& live, const SettingSpec& spec) {
    std::string value;
    if (live.fixed.count(spec.key) == 0) {
        value = spec.text(live);
    } else {
        const auto saved = live.savedFixed.find(spec.key);
        if (saved == live.savedFixed.end()) return;
        value = saved->second;
    }
    // The text starts as "{", so a size of 1 means that no member has been written. Testing the
    // size, not the position in the table, keeps the commas right when the first keys are left
    // out.
    if (text.size() > 1) text += ',';
    text += jsonQuote(spec.key) + ":" + value;
}

}  // namespace

// A NaN fails the comparisons and is refused; -1 and 0.5 are refused too, while 0 and 10000 pass.
bool isUserLimit(double value) { return value >= 0 && value <= kMaxUserLimit && std::floor(value) == value; }

// Comparing doubles with == is exact here, because small whole numbers have an exact double form.
bool isMarginLevel(double value) {
    return value == 0 || value == 10 || value == 13 || value == 16 || value == 20 || value == 26;
}

void loadSettings(Live& live) {
    if (live.stateDir.empty()) return;
    const std::string path = pathOf(live);
    std::string text;
    const StateFileRead read = readStateFile(path, text);
    if (read == StateFileRead::Missing) return;
    if (read == StateFileRead::Failed) {
        // Rewriting it at the first change would lose what it holds.
        live.settingsUnreadable = true;
        std::fprintf(stderr, "vantrel-sarv: warning: %s cannot be read; not used, and changes are not saved to it\n",
                     path.c_str());
        return;
    }
    JsonValue file;
    if (!parseJsonObject(text, file)) {
        std::fprintf(stderr, "vantrel-sarv: warning: %s/%s is not a JSON object; not used\n", live.stateDir.c_str(),
                     kFileName);
        return;
    }
    keepFixedText(live, file);
    for (const SettingSpec& spec : kSettings) {
        // Skipping fixed keys lets the command line's value stand over the file's.
        if (live.fixed.count(spec.key) == 0) spec.read(live, file.get(spec.key));
    }
}

std::string settingsText(const Live& live) {
    std::string text = "{";
    for (const SettingSpec& spec : kSettings) appendSetting(text, live, spec);
    return text + "}\n";
}

std::string saveSettings(Live& live) {
    // The texts returned from here on tell why the change is not on disk; live itself is not
    // rolled back.
    if (live.stateDir.empty()) return "no state directory: the change lasts until the server stops";
    const std::string path = pathOf(live);
    if (live.settingsUnreadable) return path + " could not be read at start: the change lasts until the server stops";
    std::string reason;
    if (!writeFileAtomic(path, 0600, settingsText(live), &reason)) return "cannot write " + path + ": " + reason;
    return {};
}

}  // namespace sarv
