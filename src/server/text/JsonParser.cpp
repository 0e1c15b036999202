/*
 * Parses JSON by recursive descent over one string, with pos as the only cursor. parseJsonText
 * starts parseValue at depth 0; that picks a reader by the first character, and parseContainer
 * calls it again for each item, one level deeper. Each reader leaves pos just past what it
 * accepted. A false result ends the whole parse, with pos and the output left wherever they were.
 */
#include "server/text/Json.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/text/Utf8.h"

namespace sarv {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHighSurrogate(unsigned c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(unsigned c) { return c >= 0xDC00 && c <= 0xDFFF; }

char escapedByte(char c) {
    switch (c) {
        case 'b': return 8;
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        default: return c;  // \" \\ \/ and any other byte stand for themselves
    }
}

}  // namespace

void JsonParser::skipSpace() {
    while (pos < text.size()) {
        const char c = text[pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos;
    }
}

bool JsonParser::readHex4(std::size_t at, unsigned* code) const {
    // The first test keeps the subtraction from wrapping round when at lies past the end.
    if (at > text.size() || text.size() - at < 4) return false;
    unsigned c = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int d = hexDigit(text[at + i]);
        if (d < 0) return false;
        c = (c << 4) | static_cast<unsigned>(d);
    }
    *code = c;
    return true;
}

// pos is at the backslash of a \u escape. A high surrogate directly followed
// by an escaped low surrogate makes one code point; any other surrogate half
// becomes U+FFFD, so that the decoded text stays valid UTF-8.
bool JsonParser::parseUnicodeEscape(std::string& out) {
    unsigned c = 0;
    if (!readHex4(pos + 2, &c)) return false;
    pos += 6;
    if (isHighSurrogate(c)) {
        unsigned low = 0;
        if (pos + 1 < text.size() && text[pos] == '\\' && text[pos + 1] == 'u' &&
            readHex4(pos + 2, &low) && isLowSurrogate(low)) {
            pos += 6;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
            return true;
        }
        appendUtf8(out, kReplacementChar);
        return true;
    }
    appendUtf8(out, isLowSurrogate(c) ? kReplacementChar : c);
    return true;
}

bool JsonParser::parseString(std::string& out) {
    if (pos >= text.size() || text[pos] != '"') return false;
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            // Control bytes and bytes that are not UTF-8 are kept as they
            // are; jsonQuote repairs whatever is sent on.
            out += c;
            ++pos;
            continue;
        }
        // A text that ends in a lone backslash has no escape to read.
        if (pos + 1 >= text.size()) return false;
        const char e = text[pos + 1];
        if (e == 'u') {
            if (!parseUnicodeEscape(out)) return false;
            continue;
        }
        out += escapedByte(e);
        pos += 2;
    }
    return false;
}

bool JsonParser::parseContainer(JsonValue& out, int depth) {
    const bool isObject = text[pos] == '{';
    const char closer = isObject ? '}' : ']';
    out.kind = isObject ? JsonValue::kObject : JsonValue::kArray;
    ++pos;
    skipSpace();
    // An empty container can close only here. After a comma the loop demands another item, so [1,]
    // fails.
    if (pos < text.size() && text[pos] == closer) {
        ++pos;
        return true;
    }
    for (;;) {
        // Must be fresh on each round, because parseString appends to what it is given.
        std::string name;
        if (isObject) {
            if (!parseString(name)) return false;
            skipSpace();
            if (pos >= text.size() || text[pos] != ':') return false;
            ++pos;
            skipSpace();
        }
        JsonValue item;
        if (!parseValue(item, depth + 1)) return false;
        if (isObject) {
            out.object.insert_or_assign(std::move(name), std::move(item));  // the last duplicate wins
        } else {
            out.array.push_back(std::move(item));
        }
        skipSpace();
        if (pos >= text.size()) return false;
        if (text[pos] == closer) {
            ++pos;
            return true;
        }
        if (text[pos] != ',') return false;
        ++pos;
        // Needed because neither parseString nor parseValue skips white space before it reads.
        skipSpace();
    }
}

bool JsonParser::parseWord(JsonValue& out) {
    const std::size_t left = text.size() - pos;
    if (left >= 4 && text.compare(pos, 4, "true") == 0) {
        out.kind = JsonValue::kBool;
        out.number = 1.0;
        pos += 4;
        return true;
    }
    if (left >= 5 && text.compare(pos, 5, "false") == 0) {
        out.kind = JsonValue::kBool;
        // number keeps its default of 0.0, which stands for false; null below likewise relies on
        // out being fresh.
        pos += 5;
        return true;
    }
    if (left >= 4 && text.compare(pos, 4, "null") == 0) {
        pos += 4;
        return true;
    }
    return false;
}

bool JsonParser::parseNumber(JsonValue& out) {
    const char c = text[pos];
    if (c != '-' && (c < '0' || c > '9')) return false;
    // c_str() is terminated, so strtod stops at the end of the text at the
    // latest; the C locale makes the decimal point a full stop.
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    const double x = std::strtod(start, &end);
    // A lone minus sign leaves end at start. An overflow such as 1e999 comes back infinite and is
    // refused, as is -inf, which strtod would otherwise let through.
    if (end == start || !std::isfinite(x)) return false;
    out.kind = JsonValue::kNumber;
    out.number = x;
    pos += static_cast<std::size_t>(end - start);
    return true;
}

bool JsonParser::parseValue(JsonValue& out, int depth) {
    // The depth limit bounds the recursion and so the stack: nine nested empty arrays pass, but a
    // 1 inside the innermost would be at depth 9 and fails. The test of pos lets the readers
    // called below use text[pos] unchecked.
    if (depth > kJsonMaxDepth || pos >= text.size()) return false;
    const char c = text[pos];
    if (c == '{' || c == '[') return parseContainer(out, depth);
    if (c == '"') {
        out.kind = JsonValue::kString;
        return parseString(out.string);
    }
    if (c == 't' || c == 'f' || c == 'n') return parseWord(out);
    return parseNumber(out);
}

bool parseJsonText(const std::string& text, JsonValue& out) {
    JsonParser parser(text);
    parser.skipSpace();
    if (!parser.parseValue(out, 0)) return false;
    parser.skipSpace();
    // Anything left over, as in {} x, makes the whole text invalid even though a value was read.
    return parser.pos == text.size();
}

bool parseJsonObject(const std::string& text, JsonValue& out) {
    // When the text is valid but not an object, the result is false and out still holds the parsed
    // value.
    return parseJsonText(text, out) && out.kind == JsonValue::kObject;
}

}  // namespace sarv
