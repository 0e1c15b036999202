// What the admin page shows of a session.
#include "server/session/Session.h"
#include "server/session/SessionReceiver.h"

namespace sarv {

SessionSnapshot Session::snapshot() const {
    SessionSnapshot s;
    s.id = id_;
    s.peer = peerText_;
    // A counted reference, not rxPtr_: the session may let go of its receiver
    // while this runs. Should this copy be the last one, the receiver is one
    // nobody else can reach (released, with no members), so its destructor
    // takes no lock another thread holds.
    std::shared_ptr<SessionReceiver> rx;
    {
        std::lock_guard<std::mutex> lock(rxLock_);
        rx = rx_;
    }
    if (rx) {
        SessionReceiver::MemberView view = rx->memberView(this);
        s.receiver = std::move(view.name);
        s.control = view.control;
        s.tuning = std::move(view.tuning);
    }
    s.connectedNs = connectedAt_;
    s.bytes = binaryBytes_.load();
    return s;
}

}  // namespace sarv
