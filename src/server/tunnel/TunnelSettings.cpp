/*
 * Falls back to the steady clock and standard error where a setting is left empty.
 */
#include "server/tunnel/TunnelSettings.h"

#include <cstdio>

#include "core/platform/Clock.h"

namespace sarv {

int64_t steadyNowMs() {
    // From nanoseconds, rounded down: 2'500'000 becomes 2.
    return zovizid::platform::steadyNow() / 1'000'000;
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
