/*
 * Builds object members as text, each with its leading comma, so the text they are appended to
 * must already hold a member. Keys are pasted in unescaped and must need no escaping; string
 * values go through jsonQuote.
 */
#include "server/text/JsonMembers.h"

#include "server/text/Json.h"

namespace sarv {

std::string jsonNumberMember(const char* key, double value) {
    return std::string(",\"") + key + "\":" + jsonNumber(value);
}

std::string jsonStringMember(const char* key, const char* text) {
    return std::string(",\"") + key + "\":" + jsonQuote(text != nullptr ? text : "");
}

std::string jsonBoolMember(const char* key, bool value) {
    return std::string(",\"") + key + "\":" + (value ? "true" : "false");
}

std::string jsonRatesMember(const uint32_t* rates, int count) {
    std::string out = ",\"rates\":[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) out.push_back(',');
        out += std::to_string(rates[i]);  // a whole number: what "%.0f" writes
    }
    out.push_back(']');
    return out;
}

}  // namespace sarv
