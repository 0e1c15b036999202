// Tokens per origin, their replacement after the last holder has gone, page
// links, control refreshes and quality limits.
#include "server/Hub.h"
#include "server/TokenFile.h"

namespace sarv {

// Checks the token a session presents, replaces tokens whose replacement has fallen due, and
// passes link, control and margin changes on. A successful presentToken records the session as a
// holder and calls off a waiting replacement. rotateTokens works in three steps: it marks due
// origins under tokenLock_, makes and writes the new token with the lock released, then takes the
// lock again to install it. Callbacks are copied under callbackLock_ and called after it is
// released.
bool Hub::presentToken(HubSession* session, Origin origin, const std::string& presented) {
    const int o = originIndex(origin);
    std::lock_guard<std::mutex> lock(tokenLock_);
    // With no token set, nothing matches, not even an empty presented text.
    if (tokens_[o].empty() || presented != tokens_[o]) return false;
    // A token being replaced is refused rather than recorded: its holder would
    // otherwise hold a token that is replaced under it.
    if (replacing_[o]) return false;
    sessionTokens_[session] = SessionToken{origin, presented};
    replacePending_[o] = false;
    return true;
}

std::string Hub::currentToken(Origin origin) {
    std::lock_guard<std::mutex> lock(tokenLock_);
    return tokens_[originIndex(origin)];
}

void Hub::setToken(Origin origin, const std::string& token, bool rotate) {
    const int o = originIndex(origin);
    std::lock_guard<std::mutex> lock(tokenLock_);
    tokens_[o] = token;
    rotate_[o] = rotate;
    // This calls off a waiting replacement. One already under way is caught in rotateTokens, which
    // compares the token with the copy it took at the start.
    replacePending_[o] = false;
}

void Hub::rotateTokens(int64_t nowNs) {
    std::vector<Origin> due;
    std::string oldTokens[kOriginCount];
    {
        std::lock_guard<std::mutex> lock(tokenLock_);
        for (Origin origin : {Origin::Lan, Origin::Tunnel}) {
            const int o = originIndex(origin);
            if (replacePending_[o] && nowNs >= replaceDue_[o]) {
                replacePending_[o] = false;
                // From here until the flag is cleared below, presentToken refuses this origin, so
                // nobody can become a holder of the outgoing token during the file write.
                replacing_[o] = true;
                oldTokens[o] = tokens_[o];
                due.push_back(origin);
            }
        }
    }
    for (Origin origin : due) {
        const int o = originIndex(origin);
        const std::string name = origin == Origin::Lan ? "lan-token" : "token";
        const std::string path = options_.stateDir + "/" + name;
        std::string error;
        std::string fresh;
        // Without a state directory the path above would be "/token" or "/lan-token", at the root,
        // so nothing is made or written.
        if (options_.stateDir.empty()) {
            error = "no state directory";
        } else {
            fresh = hooks_.makeToken(&error);
            // Written under a temporary name and renamed over the old file, so a
            // failure keeps the old token and its file.
            if (!fresh.empty() && !writeTokenFile(path, fresh, &error)) fresh.clear();
        }
        bool installed = false;
        {
            std::lock_guard<std::mutex> lock(tokenLock_);
            // Cleared on failure too, so that the old token is accepted again.
            replacing_[o] = false;
            // An admin change made meanwhile wins over the replacement.
            if (!fresh.empty() && tokens_[o] == oldTokens[o]) {
                tokens_[o] = fresh;
                // A replacement scheduled meanwhile was meant for the old token and must not carry
                // over to the new one.
                replacePending_[o] = false;
                installed = true;
            }
        }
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
        callback = linkCallbacks_[originIndex(origin)];
    }
    if (!callback) return {};
    std::string link = callback();
    if (link.empty()) return link;
    const std::string token = currentToken(origin);
    if (token.empty()) return link;
    // The token travels in the fragment, which browsers do not send in the request. A token "a b"
    // gives "#token=a%20b".
    return link + "#token=" + urlEscape(token);
}

void Hub::refreshControl() {
    std::vector<std::shared_ptr<HubReceiver>> receivers;
    {
        std::lock_guard<std::mutex> lock(mainLock_);
        // The shared pointers keep the receivers alive once mainLock_ is released, so their
        // refresh runs outside it.
        for (const auto& entry : receivers_) receivers.push_back(entry.second);
    }
    for (const auto& rx : receivers) rx->refreshControl();
}

void Hub::setMaxMargin(Origin origin, double value) {
    maxMargin_[originIndex(origin)].store(clampMargin(value));
    std::lock_guard<std::mutex> lock(mainLock_);
    // These are plain pointers that keep no session alive, so mainLock_ stays held while the
    // sessions are told.
    for (HubSession* session : sessions_) {
        if (session->helloDone() && session->origin() == origin) session->sendMinMargin();
    }
}

}  // namespace sarv
