// One answer of the station-logo endpoint, as sent and as stored.
#pragma once

#include <string>

namespace sarv {

struct LogoResult {
    int status = 0;
    std::string type;  // Content-Type value; empty: none
    std::string body;  // bytes
    int maxAge = 0;    // seconds it may be stored; 0 or less: not at all
};

// A plain-text answer: the text and a line feed.
LogoResult textResult(int status, const std::string& text, int maxAge);

}  // namespace sarv
