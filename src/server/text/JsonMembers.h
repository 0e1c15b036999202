// One member of a JSON object as text (a comma, the key, a colon and the
// value), for messages built by concatenating members after an opening text.
#pragma once

#include <cstdint>
#include <string>

namespace sarv {

std::string jsonNumberMember(const char* key, double value);
std::string jsonStringMember(const char* key, const char* text);  // null: ""
std::string jsonBoolMember(const char* key, bool value);
// ,"rates":[...] with each value by "%.0f".
std::string jsonRatesMember(const uint32_t* rates, int count);

}  // namespace sarv
