// The server's one JSON representation, its reader and its two writers.
//
// Every JSON text the server reads (page messages, admin request bodies,
// settings and state files) becomes a JsonValue through JsonParser; every text
// it sends or stores is assembled by hand with jsonQuote and jsonNumber.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace sarv {

struct JsonValue {
    static constexpr int kNull = 0;
    static constexpr int kBool = 1;
    static constexpr int kNumber = 2;
    static constexpr int kString = 3;
    static constexpr int kObject = 4;
    static constexpr int kArray = 5;

    int kind = kNull;
    double number = 0.0;  // a bool holds 1.0 for true, 0.0 for false
    std::string string;   // unescaped bytes
    std::map<std::string, JsonValue> object;  // names in bytewise order, unique
    std::vector<JsonValue> array;

    // The member with exactly that name, or the shared null value. Looks in
    // `object` whatever the kind, so a non-object yields null for every name.
    const JsonValue& get(const std::string& name) const;
    // True only for a member of kind bool holding true.
    bool getBool(const char* name) const;
    // A bool or a whole number within int range, else the fallback.
    int getInt(const std::string& name, int fallback) const;
    // The member's string when it is a string, else empty.
    std::string getString(const std::string& name) const;

    bool isObject() const { return kind == kObject; }
    bool isArray() const { return kind == kArray; }
    bool isString() const { return kind == kString; }
    // A number, or a bool read as 1 or 0.
    bool isNumeric() const { return kind == kNumber || kind == kBool; }

    // The one null value every missing member refers to; made on first use and
    // never written afterwards, so any thread may read it.
    static const JsonValue& sharedNull();
};

// Deepest nesting: the top-level value is at depth 0, a value deeper than this
// fails, so at most nine containers nest.
inline constexpr int kJsonMaxDepth = 8;

struct JsonParser {
    explicit JsonParser(const std::string& t) : text(t) {}

    const std::string& text;  // outlives the parser and does not change
    std::size_t pos = 0;      // byte index of the next character

    // Steps over space, tab, LF and CR only.
    void skipSpace();
    // Reads a string literal at pos and appends its decoded bytes to out.
    bool parseString(std::string& out);
    // Reads one value at pos (no white space skipped first) into a fresh out.
    bool parseValue(JsonValue& out, int depth);

private:
    bool parseContainer(JsonValue& out, int depth);
    bool parseWord(JsonValue& out);
    bool parseNumber(JsonValue& out);
    bool parseUnicodeEscape(std::string& out);
    bool readHex4(std::size_t at, unsigned* code) const;
};

// The whole-text parse every reader performs: optional white space, one
// value, optional white space, end of text. On failure out may hold part of
// what was read and is to be discarded.
bool parseJsonText(const std::string& text, JsonValue& out);

// The whole-text parse, and the top-level value must be an object.
bool parseJsonObject(const std::string& text, JsonValue& out);

// The JSON string literal of s. Bytes that are not valid UTF-8 become U+FFFD,
// because a browser drops a WebSocket whose text frame is not UTF-8.
std::string jsonQuote(const std::string& s);

// The JSON text of a number: "null" when not finite, "%.0f" for whole values
// below 1e15 in magnitude, else "%.17g".
std::string jsonNumber(double x);

}  // namespace sarv
