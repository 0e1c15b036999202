// The page's calls on the receiver API, run one after another by
// "sarv-calls", and the selection of a receiver.
#include <cstring>

#include "core/platform/AsciiCase.h"
#include "core/platform/Clock.h"
#include "server/hub/Hub.h"
#include "server/messages/OutgoingMessages.h"
#include "server/session/DeviceInfo.h"
#include "server/session/RxApi.h"
#include "server/session/Session.h"
#include "zovizid_api.h"

namespace sarv {
namespace {

// Attempts selectDevice() makes while join() answers BeingGivenUp. Attempts 0, 1 and 2 each look
// the serial up in the hub again; after the third the page is told to try again.
constexpr int kSelectTries = 3;

}  // namespace

// Calls that need no receiver, tested first.
const Session::CallRow Session::kOpenCalls[] = {
    {"GetDevices", &Session::callGetDevices},
    {"SelectDevice", &Session::callSelectDevice},
};

// Calls on the selected receiver.
const Session::CallRow Session::kReceiverCalls[] = {
    {"GetDeviceParams", &Session::callGetDeviceParams},
    {"Init", &Session::callInit},
    {"Update", &Session::callUpdate},
    {"Uninit", &Session::callUninit},
    {"ReleaseDevice", &Session::callReleaseDevice},
    {"TakeControl", &Session::callTakeControl},
    {"RtlDirectSampling", &Session::callModelSetting},
    {"AirspyGainMode", &Session::callModelSetting},
    {"AirspyHfPreamp", &Session::callModelSetting},
    {"AirspyHfAgcThreshold", &Session::callModelSetting},
};

// Takes one call at a time from callQueue_ and runs it with callLock_ released, so further calls
// can be queued while a slow one is busy. The receiver is left on this thread on the way out, so
// once finish() has joined the thread the session has left its receiver.
void Session::callsLoop() {
    for (;;) {
        JsonValue call;
        {
            std::unique_lock<std::mutex> lock(callLock_);
            // finish() sets callsStop_ under callLock_ before it notifies, so the stop cannot slip
            // in between this test and the sleep.
            callWake_.wait(lock, [this] { return callsStop_ || !callQueue_.empty(); });
            if (callsStop_) break;  // calls still waiting go unanswered
            call = std::move(callQueue_.front());
            callQueue_.pop_front();
        }
        // The reply is queued before any model information the call changed.
        queueText(runCall(call));
        sendInfoIfChanged();
    }
    releaseDevice();
}

// Looks the name up in kOpenCalls, then, only with a receiver selected, in kReceiverCalls, and
// wraps the handler's result in one reply. An unknown name such as "Foo" therefore gives
// NotInitialised without a receiver and InvalidParam with one.
std::string Session::runCall(const JsonValue& call) {
    // A reason recorded before the call began is an earlier call's.
    const auto started = static_cast<uint64_t>(zovizid::platform::wallClockMicros());
    const std::string fn = call.getString("fn");
    std::string payload, errorText;
    int err = 0;
    // This copy keeps the receiver alive for the whole call, even when ReleaseDevice or
    // SelectDevice takes it out of rx_ meanwhile.
    const std::shared_ptr<SessionReceiver> rx = sharedRx();

    const CallRow* row = nullptr;
    for (const CallRow& r : kOpenCalls) {
        if (fn == r.fn) row = &r;
    }
    // Handlers in this table use rx without a null test; this condition is what allows it.
    if (row == nullptr && rx) {
        for (const CallRow& r : kReceiverCalls) {
            if (fn == r.fn) row = &r;
        }
    }
    if (row != nullptr) {
        err = (this->*row->run)(rx, call, payload, errorText);
    } else if (!rx) {
        err = zovizid_api_NotInitialised;
        errorText = "no receiver selected";
    } else {
        err = zovizid_api_InvalidParam;
        errorText = "unknown call " + fn;
    }
    // A text set by the handler wins; the driver's reason is fetched only for a failure that has
    // none.
    if (err != 0 && errorText.empty()) {
        // The receiver's device holds a driver's reason; this call's or none.
        errorText = rx ? rx->errorSince(started) : apiErrorSince(nullptr, started);
    }
    // A missing or non-numeric id is answered as 0.
    const JsonValue& id = call.get("id");
    return replyMessage(id.isNumeric() ? id.number : 0.0, err, errorText, payload);
}

int Session::callGetDevices(const std::shared_ptr<SessionReceiver>&, const JsonValue&, std::string& payload,
                            std::string&) {
    zovizid_api_ErrT err = zovizid_api_Success;
    payload = ",\"devices\":" + hub_.devicesJsonFor(this, &err);
    return err;
}

int Session::callSelectDevice(const std::shared_ptr<SessionReceiver>&, const JsonValue& call,
                              std::string& payload, std::string& errorText) {
    return selectDevice(call, payload, errorText);
}

int Session::callGetDeviceParams(const std::shared_ptr<SessionReceiver>& rx, const JsonValue&,
                                 std::string& payload, std::string&) {
    return rx->getDeviceParams(this, &payload);
}

int Session::callInit(const std::shared_ptr<SessionReceiver>& rx, const JsonValue& call, std::string& payload,
                      std::string& errorText) {
    // Comes before init(), because blocks may arrive for the engines once the receiver runs.
    prepareStreams();
    return rx->init(this, call, &payload, &errorText);
}

int Session::callUpdate(const std::shared_ptr<SessionReceiver>& rx, const JsonValue& call,
                        std::string& payload, std::string& errorText) {
    return rx->update(this, call, &payload, &errorText);
}

int Session::callUninit(const std::shared_ptr<SessionReceiver>& rx, const JsonValue&, std::string&,
                        std::string&) {
    return rx->uninit(this);
}

int Session::callReleaseDevice(const std::shared_ptr<SessionReceiver>&, const JsonValue&, std::string&,
                               std::string&) {
    releaseDevice();
    return 0;
}

int Session::callTakeControl(const std::shared_ptr<SessionReceiver>& rx, const JsonValue&, std::string&,
                             std::string& errorText) {
    // takeControl() returns the reason for a refusal; an empty text means success.
    errorText = rx->takeControl(this);
    return errorText.empty() ? 0 : 1;
}

int Session::callModelSetting(const std::shared_ptr<SessionReceiver>& rx, const JsonValue& call, std::string&,
                              std::string& errorText) {
    // Several table rows share this handler, so the call's name goes along to tell the settings
    // apart.
    return rx->modelSetting(this, call.getString("fn"), &errorText);
}

// Compares the information with the last one queued and sends only a difference. An empty text
// leaves lastInfo_ as it was, so the same information coming back later is not sent again.
void Session::sendInfoIfChanged() {
    const std::string info = deviceInfoJson(*this);
    if (info.empty()) return;
    {
        std::lock_guard<std::mutex> lock(infoLock_);
        if (info == lastInfo_) return;
        lastInfo_ = info;
    }
    queueText(info);
}

void Session::setReceiver(std::shared_ptr<SessionReceiver> rx) {
    // Read before the move below, which leaves rx empty.
    SessionReceiver* plain = rx.get();
    std::shared_ptr<SessionReceiver> previous;  // let go outside the lock
    {
        std::lock_guard<std::mutex> lock(rxLock_);
        previous = std::move(rx_);
        rx_ = std::move(rx);
    }
    rxPtr_.store(plain);
}

// Leaves a receiver of another serial, then installs the hub's receiver for this serial and joins
// it. Whatever the outcome, the session keeps the receiver only if it ended as a member.
int Session::selectDevice(const JsonValue& call, std::string& payload, std::string& errorText) {
    const std::string serial = call.getString("serial");
    if (!hub_.isOffered(serial)) {
        errorText = "receiver not offered by this server";
        return zovizid_api_Fail;
    }
    if (const std::shared_ptr<SessionReceiver> current = sharedRx()) {
        // Choosing the same serial again does not leave the receiver first; "ab12" and "AB12"
        // count as the same.
        if (!zovizid::platform::equalsIgnoringAsciiCase(current->serial().c_str(), serial.c_str()))
            releaseDevice();
    }
    for (int attempt = 0; attempt < kSelectTries; ++attempt) {
        std::shared_ptr<SessionReceiver> rx =
            std::dynamic_pointer_cast<SessionReceiver>(hub_.sharedRxFor(serial));
        if (!rx) {
            setReceiver(nullptr);
            errorText = "the receiver cannot be used now";
            return zovizid_api_Fail;
        }
        // Installed before join(), so code that asks sharedRx() or rxPointer() during the join
        // already finds it. The paths that end without membership take it out again.
        setReceiver(rx);
        int err = zovizid_api_Fail;
        payload.clear();
        errorText.clear();
        // This object accepts no new member, so the hub is asked to drop it before the next
        // attempt looks the serial up.
        if (rx->join(this, call, &err, &payload, &errorText) == SessionReceiver::JoinResult::BeingGivenUp) {
            hub_.dropRetiredRx(serial, rx.get());
            continue;
        }
        // Membership decides here, not err: a join that reports an error but leaves the session a
        // member keeps the receiver.
        if (!rx->hasMember(this)) {
            setReceiver(nullptr);
            hub_.dropRetiredRx(serial, rx.get());
        }
        return err;
    }
    // Not a member of the last object tried: it is not this session's receiver.
    setReceiver(nullptr);
    payload.clear();
    errorText = "the receiver is being given up: try again";
    return zovizid_api_Fail;
}

// Empties rx_ under rxLock_ but calls leave() after releasing it, since no other lock may be taken
// under rxLock_. A repeated call finds null and does nothing.
void Session::releaseDevice() {
    std::shared_ptr<SessionReceiver> rx;
    {
        std::lock_guard<std::mutex> lock(rxLock_);
        rx = std::move(rx_);
        rx_.reset();
    }
    if (!rx) return;
    rx->leave(this);
    // Cleared only after leave(), so the stream side still finds the receiver while its streams
    // are being ended; the local rx keeps the object alive until then.
    rxPtr_.store(nullptr);
}

}  // namespace sarv
