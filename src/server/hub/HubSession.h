// What the Hub needs of a WebSocket session and of a shared receiver. The
// sessions' own classes implement these; the Hub knows them only this far.
//
// Lock order: the Hub calls every operation below while holding its main lock
// (except HubReceiver::refreshControl), so none of them may take the Hub's
// main lock, and a session or receiver never calls a Hub operation that takes
// the main lock while it holds one of its own locks.
#pragma once

#include <cstdint>
#include <string>

#include "server/access/Origin.h"

namespace sarv {

// What the admin status shows of one session, read under the session's locks.
struct SessionSnapshot {
    uint32_t id = 0;
    bool control = false;      // controls its receiver
    std::string peer;          // the peer text of the log lines
    std::string receiver;      // the receiver text; empty when none
    std::string tuning;        // the tuning text; empty when not streaming
    int64_t connectedNs = 0;   // steady clock
    uint64_t bytes = 0;        // sent to the page
};

class HubSession {
public:
    virtual ~HubSession() = default;

    virtual uint32_t id() const = 0;
    virtual Origin origin() const = 0;
    // Normalised client address, the form bans use; empty when none.
    virtual std::string clientAddress() const = 0;
    virtual bool helloDone() const = 0;
    virtual bool admitted() const = 0;

    // The reason to close the session now, or null.
    virtual const char* watchdog(int64_t nowNs) = 0;
    virtual void closeNow(const char* reason) = 0;
    // When due and streaming fills the statistics line and bits per second
    // since the previous line; returns whether the session streams.
    virtual bool statsLine(int64_t nowNs, bool due, std::string* line, double* bps) = 0;
    virtual void queueText(const std::string& text) = 0;
    // Recomputes the effective margin from the origin's limit and tells the page.
    virtual void sendMinMargin() = 0;
    // Has the connection closed with this code and reason (a static text);
    // the first request wins. A session that cannot send a close frame ends
    // its connection without one.
    virtual void requestClose(int code, const char* reason) {
        (void)code;
        closeNow(reason);
    }
    // What the admin page shows of the session.
    virtual SessionSnapshot snapshot() const {
        SessionSnapshot s;
        s.id = id();
        return s;
    }
};

class HubReceiver {
public:
    virtual ~HubReceiver() = default;

    // Set once the last member left and the receiver was released; under its own lock.
    virtual bool beingGivenUp() = 0;
    // Re-sends the control state to its members. Called with no Hub lock held.
    virtual void refreshControl() = 0;
    virtual bool hasMember(const HubSession* session) = 0;
    virtual int memberCount() = 0;
    // {"running":..,"users":..,"controlled":..,"tuner":..,"rspDuoMode":..,"rspDuoSampleFreq":..}
    virtual std::string stateJson() = 0;
    // Applies the receiver's stored hardware settings when its device runs.
    // Empty on success (and when it does not run), else why the receiver did
    // not take them. Called with no Hub lock held.
    virtual std::string applyHardwareSettings() { return {}; }
};

}  // namespace sarv
