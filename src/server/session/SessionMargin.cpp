// The quality margin a page chooses below its origin's highest quality, and
// whether a session may take control of a receiver.
#include <cmath>

#include "server/access/ValueTexts.h"
#include "server/hub/Hub.h"
#include "server/messages/OutgoingMessages.h"
#include "server/session/Session.h"

namespace sarv {
namespace {

double heldTo10To60(double dB) {
    const double r = std::round(dB);
    return r < 10 ? 10 : (r > 60 ? 60 : r);
}

}  // namespace

double effectiveMargin(double originMax, double pageChoice) {
    if (pageChoice < 0) return originMax;
    const double page = pageChoice == 0 ? 0.0 : heldTo10To60(pageChoice);
    if (!(originMax > 0)) return page;
    const double origin = heldTo10To60(originMax);
    // Lossless (0) is the highest quality: a page never gets above its origin.
    return page == 0 ? origin : std::min(page, origin);
}

void Session::sendMinMargin() {
    std::lock_guard<std::mutex> lock(marginLock_);
    const double highest = hub_.maxMargin(origin_);
    const double effective = effectiveMargin(highest, pageMargin_);
    for (TunerStream& stream : streams_) stream.engine->setMargin(effective);
    for (const std::unique_ptr<ChanTap>& tap : taps_) tap->setMargin(effective);
    margin_.store(effective);
    queueText(minMarginMessage(effective, maxMarginJson(highest)));
}

bool Session::originHasToken() const {
    return !hub_.currentToken(origin_).empty();
}

bool Session::mayControl(const Session* session) {
    if (session == nullptr) return false;
    if (session->tokenHolder()) return true;
    return !session->originHasToken();
}

}  // namespace sarv
