/*
 * Builds the JSON texts the admin page reads and carries its changes into Live, the Hub and the
 * tunnel. A change is offered to the Hub first, then matched against the per-serial keys, and what
 * remains is applied under live.mutex. Changes to the switches go through applyTokenSettings,
 * which brings the Hub and the tunnel into line with Live, and ask for a tunnel tick that runs
 * once the lock is released. The status is built the other way round: a few fields are copied
 * under the lock, and the Hub and the tunnel are asked after it is released.
 */
#include "server/startup/AdminHooks.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "core/platform/Clock.h"
#include "server/admin/SystemStatus.h"
#include "server/hub/Hub.h"
#include "server/startup/PageLinks.h"
#include "server/startup/Settings.h"
#include "server/startup/StartupPaths.h"
#include "server/startup/TunnelTick.h"
#include "server/state/TokenFile.h"
#include "server/tunnel/FindExecutable.h"
#include "server/tunnel/Tunnel.h"

namespace sarv {
namespace {

constexpr double kMaxRateHz = 1e9;
// The index is also the Origin value and the index into live.maxMargin, so the order here must
// follow the Origin enumeration.
const char* const kMarginKeys[kOriginCount] = {"max_margin", "tunnel_max_margin"};
const char* const kSwitchKeys[] = {"lan_token", "lan_rotate", "tunnel", "tunnel_token", "tunnel_rotate", "tunnel_when_rx"};

const char* boolText(bool b) { return b ? "true" : "false"; }

// The pointer leads into Live, so it may be used only while live.mutex is held. Null means the key
// is no switch, and the caller goes on to its next case.
bool* switchOf(Live& live, const std::string& key) {
    if (key == "lan_token") return &live.lanTokenOn;
    if (key == "lan_rotate") return &live.lanRotate;
    if (key == "tunnel") return &live.tunnelOn;
    if (key == "tunnel_token") return &live.tunnelTokenOn;
    if (key == "tunnel_rotate") return &live.tunnelRotate;
    if (key == "tunnel_when_rx") return &live.tunnelWhenRx;
    return nullptr;
}

int* userLimitOf(Live& live, const std::string& key) {
    if (key == "max_users") return &live.maxUsers;
    if (key == "lan_max_users") return &live.lanMaxUsers;
    if (key == "tunnel_max_users") return &live.tunnelMaxUsers;
    return nullptr;
}

bool cloudflaredInstalled() { return !findExecutable(selfExePath()).empty(); }

// The token an origin's switches ask for: the Hub's current one, the command
// line's, or the state directory's file (made when there is none). False
// with *error when none could be had.
bool tokenToApply(Live& live, Origin origin, const std::string& given, const char* fileName, std::string* token,
                  std::string* error) {
    *token = live.hub->currentToken(origin);
    // A token the Hub already holds is kept, so changing some other switch does not replace the
    // token in use.
    if (!token->empty()) return true;
    *token = given;
    if (!token->empty()) return true;
    if (live.stateDir.empty()) {
        *error = "no state directory for the token";
        return false;
    }
    bool made = false;
    *token = loadOrMakeToken(live.stateDir, fileName, &made, error);
    if (token->empty()) return false;
    if (made) std::fprintf(stderr, "vantrel-sarv: token made and kept in %s/%s\n", live.stateDir.c_str(), fileName);
    return true;
}

void installToken(Live& live, Origin origin, const std::string& token, bool rotateWanted, bool* rotateApplied) {
    // Without a token there is nothing to rotate, so an empty token turns rotation off whatever
    // the switch says.
    const bool rotate = !token.empty() && rotateWanted;
    // *rotateApplied holds what the Hub was last given, not what is wanted now; comparing with it
    // lets an unchanged origin return without a new setToken and refreshControl.
    if (live.hub->currentToken(origin) == token && rotate == *rotateApplied) return;
    live.hub->setToken(origin, token, rotate);
    live.hub->refreshControl();
    *rotateApplied = rotate;
}

// Runs without the Live lock, as it touches only the Hub. The error text is returned when the Hub
// refuses, an empty one when it accepts.
std::string applySerialChange(Live& live, const std::string& key, const JsonValue& value) {
    const JsonValue& serial = value.get("serial");
    if (key == "hardware") {
        const JsonValue& settings = value.get("settings");
        if (!serial.isString() || serial.string.empty() || !settings.isObject()) {
            return "hardware takes {\"serial\", \"settings\"}";
        }
        std::string error;
        return live.hub->setHardwareSettings(serial.string, settings, &error) ? std::string() : error;
    }
    const JsonValue& hz = value.get("hz");
    // The range is tested as a negated "inside" so that NaN, which fails both comparisons, is
    // refused too. Both ends, 0 and 1e9, are accepted.
    if (!serial.isString() || serial.string.empty() || !hz.isNumeric() || !(hz.number >= 0 && hz.number <= kMaxRateHz)) {
        return key + " takes {\"serial\", \"hz\"}";
    }
    // Only the two rate keys get this far, since hardware has returned above; a key that is not
    // max_rate is therefore tunnel_max_rate.
    const Origin origin = key == "max_rate" ? Origin::Lan : Origin::Tunnel;
    std::string error;
    return live.hub->setMaxRate(origin, serial.string, hz.number, &error) ? std::string() : error;
}

// A change of a settings.json key, with the Live lock held. *tick is set when
// the tunnel tick is to run after the lock is released.
std::string applyLiveSettingLocked(Live& live, const std::string& key, const JsonValue& value, bool* tick) {
    // This comes before the other checks, so a key given on the command line cannot be changed
    // from the page, not even to the value it has.
    if (live.fixed.count(key) != 0) return key + " is set by the server's command line";
    for (int i = 0; i < kOriginCount; ++i) {
        if (key != kMarginKeys[i]) continue;
        if (value.kind != JsonValue::kNumber || !isMarginLevel(value.number)) {
            return key + " is 10, 13, 16, 20, 26 or 0 (lossless)";
        }
        live.maxMargin[i] = value.number;
        live.hub->setMaxMargin(static_cast<Origin>(i), value.number);
        return saveSettings(live);
    }
    if (int* limit = userLimitOf(live, key)) {
        if (value.kind != JsonValue::kNumber || !isUserLimit(value.number)) {
            return key + " is a whole number from 0 (no limit) to " + std::to_string(kMaxUserLimit);
        }
        *limit = static_cast<int>(value.number);
        {
            // The three limits are copied together under the admission lock, so code holding that
            // lock never sees a half-made change. The lock order is live.mutex, then
            // admission.lock, and the inner one is released before the settings are saved.
            Admission& admission = live.hub->admission();
            std::lock_guard<std::mutex> lock(admission.lock);
            admission.maxUsers = live.maxUsers;
            admission.lanMaxUsers = live.lanMaxUsers;
            admission.tunnelMaxUsers = live.tunnelMaxUsers;
        }
        return saveSettings(live);
    }
    if (bool* flag = switchOf(live, key)) {
        if (value.kind != JsonValue::kBool) return key + " is true or false";
        // Kept so that a refusal or a token failure below can put the switch back.
        const bool old = *flag;
        *flag = value.number != 0;
        // These conditions matter only when the tunnel is switched on and no Tunnel object exists
        // yet. The first one that holds gives the refusal, before the Hub has been touched.
        if (key == "tunnel" && *flag && !live.tunnel) {
            const char* refusal = live.stopping               ? "the server is stopping"
                                  : live.stateDir.empty()     ? "no state directory for the tunnel"
                                  : !cloudflaredInstalled() ? "cloudflared is not installed on the server"
                                                            : nullptr;
            if (refusal != nullptr) {
                *flag = old;
                return refusal;
            }
        }
        *tick = true;
        const std::string failed = applyTokenSettings(live);
        // The old switch goes back and is applied again, so that the Hub matches Live. *tick is
        // already true by now, so the tunnel tick also runs after this failure.
        if (!failed.empty()) {
            *flag = old;
            (void)applyTokenSettings(live);
            return failed;
        }
        return saveSettings(live);
    }
    return "no setting " + key;
}

}  // namespace

// The caller's live.mutex is taken before the Hub's token writer lock; keep that order. Both
// tokens are obtained before anything is installed, so an error returns with the Hub's tokens as
// they were.
std::string applyTokenSettings(Live& live) {
    // A token rotation writes the same files: one writer at a time, from the
    // file write to the install, so that file and Hub agree afterwards.
    std::unique_lock<std::mutex> writer = live.hub->holdTokenWriter();
    std::string error;
    std::string lanToken, tunnelToken;
    if (live.lanTokenOn && !tokenToApply(live, Origin::Lan, live.lanToken, "lan-token", &lanToken, &error)) return error;
    // The tunnel's token needs both switches. With tunnelOn true and tunnelTokenOn false,
    // tunnelToken stays empty, and the empty token is what gets installed below.
    if (live.tunnelOn && live.tunnelTokenOn &&
        !tokenToApply(live, Origin::Tunnel, live.tunnelToken, "token", &tunnelToken, &error)) {
        return error;
    }
    live.hub->setTunnelOn(live.tunnelOn);
    installToken(live, Origin::Lan, lanToken, live.lanRotate, &live.lanRotateApplied);
    installToken(live, Origin::Tunnel, tunnelToken, live.tunnelRotate, &live.tunnelRotateApplied);
    if (live.tunnel) live.tunnel->setToken(tunnelToken);
    return {};
}

std::string adminSettingsJson(Live& live) {
    std::lock_guard<std::mutex> lock(live.mutex);
    std::string fixed;
    for (const std::string& key : live.fixed) fixed += (fixed.empty() ? "" : ",") + jsonQuote(key);
    // An existing tunnel answers the question by itself; the search for the program runs only
    // without one.
    const bool tunnelAvailable = live.tunnel != nullptr || cloudflaredInstalled();
    // The port text goes in unquoted, so it must be a plain number; an empty one is written as 0.
    return std::string("{\"platform\":\"linux\",\"port\":") + (live.port.empty() ? "0" : live.port) +
           ",\"max_margin\":" + jsonNumber(live.maxMargin[0]) +
           ",\"tunnel_max_margin\":" + jsonNumber(live.maxMargin[1]) + ",\"margin_levels\":[10,13,16,20,26,0]" +
           ",\"lan_token\":" + boolText(live.lanTokenOn) + ",\"lan_rotate\":" + boolText(live.lanRotate) +
           ",\"tunnel\":" + boolText(live.tunnelOn) + ",\"max_users\":" + std::to_string(live.maxUsers) +
           ",\"lan_max_users\":" + std::to_string(live.lanMaxUsers) +
           ",\"tunnel_max_users\":" + std::to_string(live.tunnelMaxUsers) +
           ",\"tunnel_token\":" + boolText(live.tunnelTokenOn) + ",\"tunnel_rotate\":" + boolText(live.tunnelRotate) +
           ",\"tunnel_when_rx\":" + boolText(live.tunnelWhenRx) + ",\"tunnel_available\":" + boolText(tunnelAvailable) +
           ",\"fixed\":[" + fixed + "]}";
}

std::string adminStatusJson(Live& live, CpuSample* sample) {
    std::string status, linkHost;
    std::shared_ptr<Tunnel> tunnel;
    bool tunnelOn = false;
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        status = live.tunnelStatus;
        // The copied shared_ptr keeps the Tunnel alive after the lock is released, even if Live
        // drops its own.
        tunnel = live.tunnel;
        tunnelOn = live.tunnelOn;
        linkHost = live.linkHost;
    }
    // A status text in Live goes before the tunnel's own state; with neither, the state is an
    // empty string.
    const std::string state = !status.empty() ? status : tunnel ? tunnel->state() : std::string();
    const bool waiting = tunnelOn && !tunnel && !status.empty();
    // A link host set in Live replaces this machine's own addresses in the links.
    const std::vector<std::string> addresses = linkHost.empty() ? lanAddresses() : std::vector<std::string>{linkHost};
    const std::string links = linksJson(live.hub->tokenLink(Origin::Lan), addresses);
    const std::string hub = live.hub->adminStatusJson(sample);
    const std::string head =
        "{\"tunnel_state\":" + jsonQuote(state) + ",\"tunnel_waiting\":" + boolText(waiting) + ",\"lan_links\":" + links;
    if (hub.size() < 2) return hub;
    // The head has no closing brace and the Hub's object loses its opening one, which joins the
    // two. {"a":1} adds ,"a":1} to the head, while {} adds only the closing brace, without a
    // comma.
    return head + (hub.size() > 2 ? "," : "") + hub.substr(1);
}

std::string adminStatusJson(Live& live) {
    // A fresh sample for one call: nothing is carried over from an earlier status.
    CpuSample sample;
    return adminStatusJson(live, &sample);
}

std::string applyAdminSetting(Live& live, const std::string& key, const JsonValue& value) {
    bool handled = false;
    // handled, not the text, tells whether the key was the Hub's: an empty text can also mean that
    // its action succeeded.
    const std::string action = live.hub->adminUserAction(key, value, &handled);
    if (handled) return action;
    if (key == "hardware" || key == "max_rate" || key == "tunnel_max_rate") return applySerialChange(live, key, value);
    bool tick = false;
    std::string result;
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        result = applyLiveSettingLocked(live, key, value, &tick);
    }
    // Outside the block above, so live.mutex is free again. The tick's outcome does not alter the
    // answer.
    if (tick) tunnelTick(live);
    return result;
}

AdminHooks makeAdminHooks(Live& live, int64_t startNs, SystemSources sources) {
    // The status's CPU share is measured from the previous status request.
    struct StatusCpu {
        std::mutex mutex;
        CpuSample sample;  // guarded by mutex
    };
    // Shared because a mutex cannot be copied, and so that copies of the status hook go on using
    // one sample.
    auto cpu = std::make_shared<StatusCpu>();
    AdminHooks hooks;
    // The hooks hold Live by reference, so Live must outlive them.
    hooks.settingsJson = [&live] { return adminSettingsJson(live); };
    hooks.applySetting = [&live](const std::string& key, const JsonValue& value) {
        return applyAdminSetting(live, key, value);
    };
    hooks.statusJson = [&live, cpu] {
        CpuSample sample;
        {
            // The sample is copied out and later stored back, so the lock is not held while the
            // status is built. Two requests at once may start from the same sample; the last to
            // finish leaves its own.
            std::lock_guard<std::mutex> lock(cpu->mutex);
            sample = cpu->sample;
        }
        const std::string text = adminStatusJson(live, &sample);
        std::lock_guard<std::mutex> lock(cpu->mutex);
        cpu->sample = sample;
        return text;
    };
    hooks.systemJson = [startNs, sources = std::move(sources)] {
        // Nanoseconds since startNs become seconds: 2,500,000,000 gives 2.5.
        return systemStatusJson(sources, static_cast<double>(zovizid::platform::steadyNow() - startNs) / 1e9);
    };
    return hooks;
}

}  // namespace sarv
