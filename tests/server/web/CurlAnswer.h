// One HTTP answer as curl received it: the status, the header lines and the body.
#pragma once

#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "server/web/HarnessProcess.h"

namespace sarv::test {

struct CurlAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header of that name (any case); empty when none.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
        }
        return {};
    }
    bool has(const std::string& name) const {
        for (const auto& entry : headers) {
            if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) return true;
        }
        return false;
    }
};

// Runs curl with -s -i and the given arguments (the URL among them).
inline CurlAnswer curl(const std::string& args) {
    const CommandResult run = runCommand("curl -s -i --max-time 30 " + args);
    CurlAnswer answer;
    const size_t end = run.out.find("\r\n\r\n");
    const std::string head = run.out.substr(0, end);
    answer.body = end == std::string::npos ? std::string() : run.out.substr(end + 4);
    size_t at = 0;
    bool first = true;
    while (at < head.size()) {
        size_t next = head.find("\r\n", at);
        if (next == std::string::npos) next = head.size();
        const std::string line = head.substr(at, next - at);
        at = next + 2;
        if (first) {
            first = false;
            const size_t space = line.find(' ');
            if (space != std::string::npos) answer.status = std::atoi(line.c_str() + space + 1);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        answer.headers.emplace_back(line.substr(0, colon), line.substr(value));
    }
    return answer;
}

}  // namespace sarv::test
