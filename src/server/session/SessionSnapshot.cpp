// What the admin page shows of a session.
#include "server/session/Session.h"
#include "server/session/SessionReceiver.h"

namespace sarv {

SessionSnapshot Session::snapshot() const {
    SessionSnapshot s;
    s.id = id_;
    s.peer = peerText_;
    if (const SessionReceiver* rx = rxPointer()) s.receiver = rx->serial();
    s.connectedNs = connectedAt_;
    s.bytes = binaryBytes_.load();
    return s;
}

}  // namespace sarv
