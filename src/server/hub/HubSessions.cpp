// Sessions, admission, receivers in use and the callbacks into main.
#include <algorithm>

#include "server/access/BanList.h"
#include "server/hub/Hub.h"

namespace sarv {

// Keeps the Hub's tables of live sessions, busy receivers and shared receiver objects, and holds
// the callbacks into main. Sessions are raw pointers that the Hub does not own, so each must go
// through removeSession before it is destroyed. Receiver tables are keyed by upper-case serial, so
// the case a caller uses does not matter. Busy changes are announced after mainLock_ is released,
// which lets the callback call back into the Hub.
void Hub::addSession(HubSession* session) {
    std::lock_guard<std::mutex> lock(mainLock_);
    sessions_.insert(session);
}

void Hub::removeSession(HubSession* session) {
    const int64_t t = steadyNow();
    {
        std::lock_guard<std::mutex> lock(tokenLock_);
        const auto it = sessionTokens_.find(session);
        if (it != sessionTokens_.end()) {
            // A copy, because the erase below destroys the entry and the search for other holders
            // still needs its values.
            const SessionToken held = it->second;
            sessionTokens_.erase(it);
            OriginState& state = stateOf(held.origin);
            const bool otherHolder =
                std::any_of(sessionTokens_.begin(), sessionTokens_.end(), [&held](const auto& entry) {
                    return entry.second.origin == held.origin && entry.second.token == held.token;
                });
            // Only the last holder of the current token schedules its replacement. With two
            // sessions on it, the first to leave changes nothing and the second sets the due time;
            // a session on an older token has no effect.
            if (state.rotate && held.token == state.token && !otherHolder) {
                state.replacePending = true;
                state.replaceDueNs = t + kReplaceDelayNs;
            }
        }
    }
    // The admitted flag is settled by now: the hello that sets it has ended
    // before the connection's close reaches us.
    if (session->admitted()) admission_.release(session->origin());
    std::lock_guard<std::mutex> lock(mainLock_);
    sessions_.erase(session);
}

void Hub::markBusy(const std::string& serial, HubReceiver* rx) {
    {
        std::lock_guard<std::mutex> lock(mainLock_);
        busy_[upperCase(serial)] = BusyEntry{rx, epochMillisNow()};
    }
    notifyBusyChanged();
}

void Hub::clearBusy(const std::string& serial, HubReceiver* rx) {
    bool erased = false;
    {
        std::lock_guard<std::mutex> lock(mainLock_);
        const auto it = busy_.find(upperCase(serial));
        // The pointer must match too, so a late call for an old receiver object cannot clear the
        // entry of its successor.
        if (it != busy_.end() && it->second.rx == rx) {
            busy_.erase(it);
            erased = true;
        }
    }
    if (erased) notifyBusyChanged();
}

int Hub::busyCount() {
    std::lock_guard<std::mutex> lock(mainLock_);
    return static_cast<int>(busy_.size());
}

void Hub::setBusyCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(callbackLock_);
    busyCallback_ = std::move(callback);
}

void Hub::notifyBusyChanged() {
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(callbackLock_);
        // Copied so that the callback runs without callbackLock_ and may itself replace the
        // callback.
        callback = busyCallback_;
    }
    if (callback) callback();
}

std::shared_ptr<HubReceiver> Hub::sharedRxFor(const std::string& serial) {
    std::lock_guard<std::mutex> lock(mainLock_);
    const std::string key = upperCase(serial);
    std::shared_ptr<HubReceiver>& slot = receivers_[key];
    // Creation happens under mainLock_, so concurrent callers share one object; the factory must
    // therefore not call Hub operations that take this lock.
    if (!slot && hooks_.makeReceiver) slot = hooks_.makeReceiver(*this, serial);
    std::shared_ptr<HubReceiver> rx = slot;
    // Every entry holds an object outside the lock, also when none could be made.
    if (!rx) receivers_.erase(key);
    return rx;
}

void Hub::dropRetiredRx(const std::string& serial, HubReceiver* rx) {
    std::shared_ptr<HubReceiver> released;  // destroyed after the main lock is released
    std::lock_guard<std::mutex> lock(mainLock_);
    const auto it = receivers_.find(upperCase(serial));
    // A newer object may already sit under this serial, and only the one the caller means may be
    // dropped.
    if (it == receivers_.end() || it->second.get() != rx) return;
    if (!it->second->beingGivenUp()) return;
    released = std::move(it->second);
    receivers_.erase(it);
}

void Hub::setLinkCallback(Origin origin, LinkCallback callback) {
    LinkCallback previous;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(callbackLock_);
    previous = std::move(stateOf(origin).linkCallback);
    stateOf(origin).linkCallback = std::move(callback);
}

void Hub::setTokenCallback(TokenCallback callback) {
    std::lock_guard<std::mutex> lock(callbackLock_);
    tokenCallback_ = std::move(callback);
}

}  // namespace sarv
