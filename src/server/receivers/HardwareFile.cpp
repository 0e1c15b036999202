/*
 * Moves receivers' hardware settings between a JSON object file and a map keyed by receiver, and
 * finds or replaces one receiver's record in that map. Reading passes each member through
 * parseHardwareSettings, and writing builds the whole text before handing it to writeStateFile. No
 * state is kept here: withHardwareSettings only returns a changed copy, which reaches the file
 * once it is passed to writeHardwareFile.
 */
#include "server/access/RateLimits.h"
#include "server/receivers/HardwareSettings.h"
#include "server/state/StateFile.h"

namespace sarv {

StateFileLoad readHardwareFile(const std::string& path, std::map<std::string, HardwareSettings>& settings,
                               std::string* err) {
    // Cleared before the read, so every early return leaves an empty map rather than old settings.
    settings.clear();
    JsonValue root;
    const StateFileLoad load = readJsonObjectFile(path, root, "receivers' hardware settings", err);
    if (load != StateFileLoad::Loaded) return load;
    for (const auto& [key, value] : root.object) {
        if (settings.size() >= kMaxStateFileReceivers) break;
        settings[key] = parseHardwareSettings(value);
    }
    return StateFileLoad::Loaded;
}

std::string hardwareFileText(const std::map<std::string, HardwareSettings>& settings) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, record] : settings) {
        text += first ? "\n  " : ",\n  ";
        first = false;
        text += jsonQuote(key);
        text += ": ";
        text += hardwareSettingsJson(record);
    }
    // An empty map gives "{}" on one line; otherwise the closing brace gets its own line after the
    // last record.
    text += settings.empty() ? "}\n" : "\n}\n";
    return text;
}

bool writeHardwareFile(const std::string& path,
                       const std::map<std::string, HardwareSettings>& settings, std::string* err) {
    return writeStateFile(path, hardwareFileText(settings), err);
}

HardwareSettings findHardwareSettings(const std::map<std::string, HardwareSettings>& settings,
                                      const std::string& model, const std::string& serial) {
    if (const auto it = settings.find(receiverKey(model, serial)); it != settings.end()) {
        return it->second;
    }
    // The same receiver saved under another spelling of its model or serial:
    // the first such key in order wins.
    for (const auto& [key, record] : settings) {
        if (keyMatchesSerial(key, serial)) return record;
    }
    return HardwareSettings{};
}

std::map<std::string, HardwareSettings> withHardwareSettings(
    const std::map<std::string, HardwareSettings>& settings, const std::string& model,
    const std::string& serial, const HardwareSettings& record) {
    std::map<std::string, HardwareSettings> next = settings;
    // Other spellings are dropped so that findHardwareSettings, which falls back to the first key
    // matching the serial, cannot return an outdated record.
    std::erase_if(next, [&serial](const auto& entry) { return keyMatchesSerial(entry.first, serial); });
    next[receiverKey(model, serial)] = record;
    return next;
}

}  // namespace sarv
