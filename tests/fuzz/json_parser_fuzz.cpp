// Fuzz target for the JSON reader. Beyond not crashing, it checks that
// - nothing deeper than the nesting limit is accepted,
// - every string and number, written back by jsonQuote and jsonNumber, is
//   valid UTF-8 and reads back to the same value (strings that were not
//   valid UTF-8 read back repaired),
// - the lenient hardware-settings reader gives a record whose own JSON text
//   reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/receivers/HardwareSettings.h"
#include "server/text/Json.h"
#include "server/text/Utf8.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// A whole text from the value, in the server's own style.
std::string write(const sarv::JsonValue& v) {
    switch (v.kind) {
        case sarv::JsonValue::kBool: return v.number != 0.0 ? "true" : "false";
        case sarv::JsonValue::kNumber: return sarv::jsonNumber(v.number);
        case sarv::JsonValue::kString: return sarv::jsonQuote(v.string);
        case sarv::JsonValue::kObject: {
            std::string s = "{";
            for (const auto& [name, member] : v.object) {
                if (s.size() > 1) s += ",";
                s += sarv::jsonQuote(name) + ":" + write(member);
            }
            return s + "}";
        }
        case sarv::JsonValue::kArray: {
            std::string s = "[";
            for (const auto& element : v.array) {
                if (s.size() > 1) s += ",";
                s += write(element);
            }
            return s + "]";
        }
        default: return "null";
    }
}

// Whether every string and name in the value is valid UTF-8.
bool allUtf8(const sarv::JsonValue& v) {
    if (v.kind == sarv::JsonValue::kString) return sarv::isValidUtf8(v.string);
    for (const auto& [name, member] : v.object) {
        if (!sarv::isValidUtf8(name) || !allUtf8(member)) return false;
    }
    for (const auto& element : v.array) {
        if (!allUtf8(element)) return false;
    }
    return true;
}

bool same(const sarv::JsonValue& a, const sarv::JsonValue& b) {
    if (a.kind != b.kind || a.number != b.number || a.string != b.string) return false;
    if (a.object.size() != b.object.size() || a.array.size() != b.array.size()) return false;
    for (auto i = a.object.begin(), j = b.object.begin(); i != a.object.end(); ++i, ++j) {
        if (i->first != j->first || !same(i->second, j->second)) return false;
    }
    for (std::size_t i = 0; i < a.array.size(); ++i) {
        if (!same(a.array[i], b.array[i])) return false;
    }
    return true;
}

int containerDepth(const sarv::JsonValue& v) {
    int deepest = 0;
    for (const auto& [name, member] : v.object) deepest = std::max(deepest, containerDepth(member));
    for (const auto& element : v.array) deepest = std::max(deepest, containerDepth(element));
    const bool container = v.kind == sarv::JsonValue::kObject || v.kind == sarv::JsonValue::kArray;
    return deepest + (container ? 1 : 0);
}

void checkHardwareReader(const sarv::JsonValue& v) {
    const sarv::HardwareSettings record = sarv::parseHardwareSettings(v);
    const std::string text = sarv::hardwareSettingsJson(record);
    check(sarv::isValidUtf8(text));
    sarv::JsonValue back;
    check(sarv::parseJsonObject(text, back));
    const sarv::HardwareSettings again = sarv::parseHardwareSettings(back);
    bool namesUtf8 = true;
    for (const auto& name : record.names) namesUtf8 = namesUtf8 && sarv::isValidUtf8(name);
    if (namesUtf8) check(again == record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sarv::JsonValue value;
    if (!sarv::parseJsonText(text, value)) return 0;
    check(containerDepth(value) <= sarv::kJsonMaxDepth + 1);

    const std::string written = write(value);
    check(sarv::isValidUtf8(written));
    sarv::JsonValue back;
    check(sarv::parseJsonText(written, back));
    if (allUtf8(value)) check(same(value, back));
    check(allUtf8(back));

    checkHardwareReader(value);
    // The look-ups never fail, whatever the kind.
    (void)value.getInt("a", 0);
    (void)value.getBool("a");
    (void)value.getString("a");
    return 0;
}
