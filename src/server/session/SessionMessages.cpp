// The page's text messages: hello, then the message table.
#include <cstring>

#include "server/access/ValueTexts.h"
#include "server/hub/Hub.h"
#include "server/messages/OutgoingMessages.h"
#include "server/session/Session.h"
#include "server/text/LogLine.h"

namespace sarv {
namespace {

constexpr const char* kProtocol = "vantrel-iq";
constexpr const char* kServerName = "vantrel-sarv 3.15.2-48";

// A number member: a number, or a boolean read as 1 or 0; otherwise 0.
double numberMember(const JsonValue& message, const char* key) {
    const JsonValue& v = message.get(key);
    return v.isNumeric() ? v.number : 0.0;
}

}  // namespace

// After hello, tested in this order; "call" is taken apart (it may close).
const Session::MessageRow Session::kMessages[] = {
    {"tuning", &Session::onTuning},     {"set_min_margin", &Session::onSetMinMargin},
    {"fresh", &Session::onFresh},       {"channels", &Session::onChannels},
    {"spectrum", &Session::onSpectrum}, {"spectrum_key", &Session::onSpectrum},
    {"zoom", &Session::onSpectrum},     {"ping", &Session::onPing},
};

// The result travels back through takeFrame and onFrame: false ends the connection, true reads on.
// Malformed text, unknown types and anything sent before hello give true, so they are dropped
// without an answer.
bool Session::onMessage(std::string text) {
    JsonValue message;
    if (!parseJsonObject(text, message)) return true;  // not one JSON object: ignored
    const std::string type = message.getString("type");
    // Stands ahead of the helloDone_ test because hello is what sets that flag; a later hello runs
    // the whole handler again.
    if (type == "hello") return onHello(message);
    if (!helloDone_.load()) return true;
    if (type == "call") return onCall(std::move(message));
    for (const MessageRow& row : kMessages) {
        // Table handlers return nothing, so none of them can end the connection through this
        // result.
        if (type == row.type) {
            (this->*row.handle)(message);
            break;
        }
    }
    return true;
}

bool Session::onHello(const JsonValue& message) {
    // A page may say hello again and again: what that logs is throttled.
    const bool repeated = helloDone_.load();
    if (message.getString("protocol") != kProtocol) {
        sendClose(4002, "unknown protocol");
        return false;
    }
    const JsonValue& auth = message.get("auth");
    // Any scheme other than "token" leaves this empty, which the log below reports as "no token".
    const std::string presented =
        auth.getString("scheme") == "token" ? auth.getString("token") : std::string();

    if (hub_.isAddressBlocked(clientAddress_)) {
        logLine("session %u: %s is blocked", id_, clientAddress_.c_str());
        sendClose(4003, "blocked");
        return false;
    }

    bool holder = false;
    const bool originToken = !hub_.currentToken(origin_).empty();
    if (originToken) {
        holder = hub_.presentToken(this, origin_, presented);
        // A token removed meanwhile needs no holder: control is open.
        if (!holder && hub_.currentToken(origin_).empty()) holder = true;
    }
    // Judged afresh at each hello, so a repeated one with a wrong token takes control away. For an
    // origin without a token this stays false, and mayControl lets the session through on
    // originHasToken instead.
    tokenHolder_.store(holder);

    // Admission is asked for until it succeeds once; a repeated hello does not go through it
    // again.
    if (!admitted_.load()) {
        std::string error;
        if (!hub_.admission().admit(origin_, holder, &error)) {
            logLine("session %u: %s: %s", id_, clientAddress_.c_str(), error.c_str());
            sendClose(4005, error.c_str());
            return false;
        }
        admitted_.store(true);
    }
    if (originToken && !holder && (!repeated || hub_.sessionLineDue(Hub::SessionLine::RepeatedHello))) {
        logLine("session %u: %s: listening only (%s)", id_, clientAddress_.c_str(),
                presented.empty() ? "no token" : "not the token");
    }

    queueText(helloMessage(kProtocol, kServerName, maxMarginJson(hub_.maxMargin(origin_))));
    zovizid_api_ErrT err = zovizid_api_Success;
    queueText(devicesMessage(hub_.devicesJsonFor(this, &err)));
    helloDone_.store(true);
    return true;
}

bool Session::onCall(JsonValue message) {
    {
        std::lock_guard<std::mutex> lock(callLock_);
        if (callQueue_.size() >= kMaxWaitingCalls) {
            // Written under the call lock, as the only frame that is.
            sendClose(1008, "too many calls");
            return false;
        }
        callQueue_.push_back(std::move(message));
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // callLock_.
    callWake_.notify_one();
    return true;
}

void Session::onTuning(const JsonValue& message) {
    // The shared pointer held here keeps the receiver alive until the call returns.
    const std::shared_ptr<SessionReceiver> rx = sharedRx();
    if (!rx) return;
    // A missing mode becomes -1 and so the largest unsigned value; a missing dial or bw becomes 0.
    rx->onTuning(this, static_cast<unsigned>(message.getInt("mode", -1)), numberMember(message, "dial"),
                 numberMember(message, "bw"));
}

void Session::onSetMinMargin(const JsonValue& message) {
    {
        std::lock_guard<std::mutex> lock(marginLock_);
        const double chosen = numberMember(message, "min_margin");
        // A negative value must not be stored: effectiveMargin reads one as "no choice" and
        // returns the origin's maximum. So -3 is kept as 0 (lossless), while 5 is kept as 5 and
        // raised to 10 there.
        pageMargin_ = chosen > 0 ? chosen : 0.0;  // negative and NaN: 0
    }
    // Called outside the block above because sendMinMargin locks marginLock_ itself, and a
    // std::mutex locked twice by one thread deadlocks.
    sendMinMargin();
}

void Session::onFresh(const JsonValue& message) {
    const int tuner = message.getInt("tuner", -1);
    // The range test guards the array index; other tuner numbers are ignored.
    if (tuner == 0 || tuner == 1) streams_[tuner].freshRequested.store(true);
}

void Session::onSpectrum(const JsonValue& message) { (void)onSpectrumMessage(message); }

void Session::onPing(const JsonValue& message) {
    // The page's "t" goes back through the text queue, behind texts already waiting, unlike the
    // WebSocket pong that takeFrame writes at once.
    queueText(pongMessage(numberMember(message, "t")));
}

}  // namespace sarv
