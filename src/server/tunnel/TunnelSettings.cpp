#include "server/tunnel/TunnelSettings.h"

#include <chrono>
#include <cstdio>

namespace sarv {

int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t TunnelSettings::now() const { return nowMs ? nowMs() : steadyNowMs(); }

void TunnelSettings::writeLog(const std::string& text) const {
    if (log) {
        log(text);
        return;
    }
    std::fputs(text.c_str(), stderr);
}

}  // namespace sarv
