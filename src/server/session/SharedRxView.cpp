// What the admin status shows of one member of a shared receiver.
#include "server/session/Session.h"
#include "server/session/SharedRx.h"

namespace sarv {

// Takes stateLock_ and nameLock_ only, each on its own, so the Hub calls it
// under its main lock; the tuning text comes from atomics.
SessionReceiver::MemberView SharedRx::memberView(const HubSession* session) {
    MemberView view;
    bool member = false;
    bool streams = false;
    {
        std::lock_guard<std::mutex> state(stateLock_);
        for (Session* m : members_) member = member || static_cast<const HubSession*>(m) == session;
        for (Session* m : streaming_) streams = streams || static_cast<const HubSession*>(m) == session;
    }
    if (!member) return view;
    view.name = name();
    view.control = static_cast<const HubSession*>(controller_.load()) == session;
    if (streams && running_.load() && tunedRate_.load() > 0) view.tuning = describeTuning();
    return view;
}

}  // namespace sarv
