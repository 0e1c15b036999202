// Tokens per origin, their replacement after the last holder has gone, page
// links, control refreshes and quality limits.
#include "server/access/SecretCompare.h"
#include "server/hub/Hub.h"
#include "server/state/TokenFile.h"

namespace sarv {

bool Hub::presentToken(HubSession* session, Origin origin, const std::string& presented) {
    std::lock_guard<std::mutex> lock(tokenLock_);
    OriginState& state = stateOf(origin);
    if (!secretMatches(presented, state.token)) return false;
    // A token being replaced is refused rather than recorded: its holder would
    // otherwise hold a token that is replaced under it.
    if (state.replacing) return false;
    sessionTokens_[session] = SessionToken{origin, presented};
    state.replacePending = false;
    return true;
}

std::string Hub::currentToken(Origin origin) {
    std::lock_guard<std::mutex> lock(tokenLock_);
    return stateOf(origin).token;
}

void Hub::setToken(Origin origin, const std::string& token, bool rotate) {
    std::lock_guard<std::mutex> lock(tokenLock_);
    OriginState& state = stateOf(origin);
    state.token = token;
    state.rotate = rotate;
    state.replacePending = false;
}

void Hub::rotateTokens(int64_t nowNs) {
    std::vector<Origin> due;
    std::string oldTokens[kOriginCount];
    {
        std::lock_guard<std::mutex> lock(tokenLock_);
        for (Origin origin : {Origin::Lan, Origin::Tunnel}) {
            OriginState& state = stateOf(origin);
            if (state.replacePending && nowNs >= state.replaceDueNs) {
                state.replacePending = false;
                state.replacing = true;
                oldTokens[originIndex(origin)] = state.token;
                due.push_back(origin);
            }
        }
    }
    for (Origin origin : due) {
        OriginState& state = stateOf(origin);
        const std::string name = origin == Origin::Lan ? "lan-token" : "token";
        const std::string path = options_.stateDir + "/" + name;
        std::string error;
        std::string fresh;
        // An admin change of the token writes the same file: one writer at a
        // time, from the file write to the install.
        std::unique_lock<std::mutex> writer = holdTokenWriter();
        bool superseded = false;
        {
            std::lock_guard<std::mutex> lock(tokenLock_);
            superseded = state.token != oldTokens[originIndex(origin)];
            if (superseded) state.replacing = false;
        }
        // An admin change made before this writer's turn wins: its token is
        // in the file and the Hub already, and nothing is written over it.
        if (superseded) continue;
        if (options_.stateDir.empty()) {
            error = "no state directory";
        } else {
            fresh = hooks_.makeToken(&error);
            // Written under a temporary name and renamed over the old file, so a
            // failure keeps the old token and its file.
            if (!fresh.empty() && !writeTokenFile(path, fresh, &error)) fresh.clear();
        }
        if (hooks_.tokenWritten) hooks_.tokenWritten(origin);
        bool installed = false;
        {
            std::lock_guard<std::mutex> lock(tokenLock_);
            state.replacing = false;
            // An admin change made meanwhile wins over the replacement.
            if (!fresh.empty() && state.token == oldTokens[originIndex(origin)]) {
                state.token = fresh;
                state.replacePending = false;
                installed = true;
            }
        }
        writer.unlock();
        if (fresh.empty()) {
            log(std::string("the ") + originLogName(origin) + " token was not replaced: " + error);
            continue;
        }
        if (!installed) continue;
        log(std::string("the ") + originLogName(origin) +
            " token was used by a session that has ended: replaced (" + path + ")");
        TokenCallback callback;
        {
            std::lock_guard<std::mutex> lock(callbackLock_);
            callback = tokenCallback_;
        }
        if (callback) callback(origin, fresh);
    }
}

std::string Hub::tokenLink(Origin origin) {
    LinkCallback callback;
    {
        std::lock_guard<std::mutex> lock(callbackLock_);
        callback = stateOf(origin).linkCallback;
    }
    if (!callback) return {};
    std::string link = callback();
    if (link.empty()) return link;
    const std::string token = currentToken(origin);
    if (token.empty()) return link;
    return link + "#token=" + urlEscape(token);
}

void Hub::refreshControl() {
    std::vector<std::shared_ptr<HubReceiver>> receivers;
    {
        std::lock_guard<std::mutex> lock(mainLock_);
        for (const auto& entry : receivers_) receivers.push_back(entry.second);
    }
    for (const auto& rx : receivers) rx->refreshControl();
}

void Hub::setMaxMargin(Origin origin, double value) {
    stateOf(origin).maxMargin.store(clampMargin(value));
    std::lock_guard<std::mutex> lock(mainLock_);
    for (HubSession* session : sessions_) {
        if (session->helloDone() && session->origin() == origin) session->sendMinMargin();
    }
}

}  // namespace sarv
