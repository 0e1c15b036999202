// A shared receiver's members: joining (control or listening, the RSPduo's
// tuner modes), selecting the receiver, taking control, leaving and release,
// and the "control" message.
#include <cstring>
#include <limits>

#include "core/api/RspDuoSelection.h"
#include "server/hub/Hub.h"
#include "server/messages/OutgoingMessages.h"
#include "server/receivers/ReceiverInfo.h"
#include "server/receivers/ReceiverModels.h"
#include "server/session/Session.h"
#include "server/session/SharedRx.h"
#include "server/text/LogLine.h"

namespace sarv {
namespace {

const char kNotRunning[] = "not running: someone with control has to start it";

// A tuner selection member of a call: missing takes the default; present, it
// must be a whole number (or a boolean) within int range, else it reads -1.
int selectorOf(const JsonValue& call, const char* key, int fallback) {
    // The default is only for a member that is absent. The -1 of a malformed one fails the range
    // check in select(), so a bad call is refused, not quietly run on the default.
    if (call.object.find(key) == call.object.end()) return fallback;
    return call.getInt(key, -1);
}

// The RSPduo mode a call asks for with its tuner: the listing's "any of
// these" value means what selecting it would make of it.
int modeOf(const JsonValue& call, int tuner, int fallback) {
    const int mode = selectorOf(call, "rspDuoMode", fallback);
    // A negative value is passed through as it is, because the unsigned conversion below would
    // turn it into a large mode number.
    if (mode < 0 || tuner < 0) return mode;
    return static_cast<int>(zovizid::settledRspDuoMode(static_cast<uint32_t>(tuner), static_cast<uint32_t>(mode)));
}

double sampleFreqOf(const JsonValue& call, double fallback) {
    const JsonValue& v = call.get("rspDuoSampleFreq");
    // Unlike the selectors above, a value that is not numeric counts as missing and takes the
    // default.
    return v.isNumeric() ? v.number : fallback;
}

const char* boolText(bool b) {
    return b ? "true" : "false";
}

}  // namespace

std::string tunerModeText(int tuner, int mode) {
    // Two tuners are tested first, by tuner value 3 or by mode bit 2. Mode bits 4 and 8 then mean
    // master / slave: tuner 2 with mode 8 reads "tuner 2 (master / slave)".
    if (tuner == 3 || (mode & 2) != 0) return "tuners 1 and 2";
    if ((mode & 12) != 0) return tuner == 2 ? "tuner 2 (master / slave)" : "tuner 1 (master / slave)";
    return tuner == 2 ? "tuner 2" : "tuner 1";
}

SharedRx::SharedRx(Hub& hub, std::string serial, RxApi& api) : hub_(hub), api_(api), serial_(std::move(serial)) {}

// Stops the stream and gives the receiver back before the members that the callbacks use are
// destroyed. After the last leave() the receiver is already closed and release() returns at once.
SharedRx::~SharedRx() {
    std::lock_guard<std::mutex> op(opLock_);
    release();
}

bool SharedRx::isMember(const Session* session) {
    std::lock_guard<std::mutex> state(stateLock_);
    return members_.count(const_cast<Session*>(session)) != 0;
}

bool SharedRx::isStreaming(const Session* session) {
    std::lock_guard<std::mutex> state(stateLock_);
    return streaming_.count(const_cast<Session*>(session)) != 0;
}

bool SharedRx::hasMember(const HubSession* session) {
    std::lock_guard<std::mutex> state(stateLock_);
    // The set holds Session pointers and the caller has only the base pointer, so each member is
    // converted and compared in turn.
    for (Session* m : members_) {
        if (static_cast<const HubSession*>(m) == session) return true;
    }
    return false;
}

int SharedRx::memberCount() {
    std::lock_guard<std::mutex> state(stateLock_);
    return static_cast<int>(members_.size());
}

std::string SharedRx::name() {
    std::lock_guard<std::mutex> lock(nameLock_);
    return displayName_;
}

std::string SharedRx::modelName() {
    std::lock_guard<std::mutex> lock(nameLock_);
    return model_;
}

// Expects opLock_.
void SharedRx::setDisplayName() {
    int vid = 0, pid = 0;
    (void)api_.usbIdsOf(serialOf(device_), &vid, &pid);
    const std::string model = receiverDisplayName(device_, vid, pid);
    // The slower look-ups are done before the lock. Both names change under one hold, so no reader
    // sees the model of one selection beside the display name of another.
    std::lock_guard<std::mutex> lock(nameLock_);
    model_ = model;
    displayName_ = model + " " + serialOf(device_);
}

SessionReceiver::JoinResult SharedRx::join(Session* session, const JsonValue& call, int* err,
                                           std::string* payload, std::string* errText) {
    // Held for the whole join, so no other page can open, release or retune the receiver between
    // the checks and the moment this session becomes a member.
    std::lock_guard<std::mutex> op(opLock_);
    // leave() sets this under the same lock when the last member goes, so a join that waited for
    // the lock cannot revive a retired receiver. The caller learns that it needs another one.
    if (beingGivenUp_.load()) return JoinResult::BeingGivenUp;
    *err = 0;
    const bool may = Session::mayControl(session);
    if (!open_.load()) {
        if (may) {
            *err = select(session, call, errText, nullptr);
            // Only a page that may control becomes the controller. One that opens the receiver on
            // the listeners' default leaves control vacant, for a later page to claim.
            if (*err == 0) controller_.store(session);
        } else if (const ListenDefault listen = listenDefault(); listen.hz > 0) {
            *err = select(session, call, errText, &listen);
        } else {
            *err = zovizid_api_Fail;
            *errText = kNotRunning;
        }
    } else {
        joinOpen(session, call, may, err, errText);
    }

    if (*err == 0) {
        {
            // Membership comes only after success, so a refused page gets no events. A session
            // that joins again stays a single entry in the set.
            std::lock_guard<std::mutex> state(stateLock_);
            members_.insert(session);
        }
        // The remembered controller is back, and joinOpen() has already used the id, so it is
        // forgotten.
        if (session->id() == lastController_) lastController_ = 0;
        const bool controls = controller_.load() == session;
        const std::string mode = hwVer_.load() == ZOVIZID_API_RSPDUO_ID
                                     ? ", " + tunerModeText(device_.tuner, device_.rspDuoMode)
                                     : std::string();
        logLine("session %u: %s %s%s", session->id(), controls ? "controls" : "listens to", name().c_str(),
                mode.c_str());
        // This takes stateLock_ itself, so the lock is released around it. Coming before the
        // replay below, it also tells a newcomer its role before the current tuning.
        broadcastControl();
        {
            std::lock_guard<std::mutex> state(stateLock_);
            Session* controller = controller_.load();
            // The controller's last tuning is replayed to a listener who joins late. The
            // controller itself gets none, nor does anybody while control is vacant.
            if (controller != nullptr && controller != session && !lastTuning_.empty())
                session->queueTuning(lastTuning_);
        }
        hub_.broadcastDevices();
    }

    // The entry is sent after a refusal too, if the receiver is open: a page that asked for tuner
    // 2 while tuner 1 is in use gets the error together with the mode it could listen in.
    if (open_.load()) {
        *payload = ",\"device\":" + deviceJsonFor(session);
    } else {
        std::lock_guard<std::mutex> state(stateLock_);
        // A first selection that failed leaves a closed receiver without members, which is retired
        // here. If a change of mode failed instead, the remaining members keep it alive.
        if (members_.empty()) beingGivenUp_.store(true);
    }
    return JoinResult::Completed;
}

// Expects opLock_; the receiver is open.
void SharedRx::joinOpen(Session* session, const JsonValue& call, bool may, int* err, std::string* errText) {
    // What the call leaves out is taken from the selection in use, so a call that names no mode
    // always fits and simply joins.
    const int tuner = selectorOf(call, "tuner", device_.tuner);
    const int mode = modeOf(call, tuner, device_.rspDuoMode);
    const double freq = sampleFreqOf(call, device_.rspDuoSampleFreq);
    // The RSPduo mode and sample frequency count only on an RSPduo; on other models the tuner
    // alone is compared.
    const bool equal =
        tuner == device_.tuner && (device_.hwVer != ZOVIZID_API_RSPDUO_ID ||
                                   (mode == device_.rspDuoMode && freq == device_.rspDuoSampleFreq));
    Session* controller = controller_.load();
    const char* suffix = "";
    if (controller == session) {
        if (equal) return;
        if (may) return changeMode(session, call, err, errText);
        suffix = " by the user in control";
    } else if (controller != nullptr) {
        // While somebody else is in control, a different mode is refused even to a page that may
        // control. It has to join in the present mode and take control first.
        if (equal) return;
        suffix = " by the user in control";
    } else {
        if (equal) {
            // Control is vacant here: the controller who left last gets it back, and so does a
            // page that may control. Others join as listeners.
            if (session->id() == lastController_ || may) controller_.store(session);
            return;
        }
        if (may) return changeMode(session, call, err, errText);
    }
    *err = zovizid_api_InvalidParam;
    *errText = "the receiver is in use as " + tunerModeText(device_.tuner, device_.rspDuoMode) + suffix +
               "; listen in that mode";
}

// Expects opLock_.
void SharedRx::changeMode(Session* session, const JsonValue& call, int* err, std::string* errText) {
    // Taken now, because select() overwrites device_ with the new selection.
    const std::string from = tunerModeText(device_.tuner, device_.rspDuoMode);
    // As select() takes them: what the call leaves out comes from the listing.
    const int tuner = selectorOf(call, "tuner", device_.tuner);
    const std::string to = tunerModeText(
        tuner, modeOf(call, tuner, device_.hwVer == ZOVIZID_API_RSPDUO_ID ? zovizid::kListedRspDuoModes : 0));
    logLine("session %u: %s from %s to %s", session->id(), name().c_str(), from.c_str(), to.c_str());
    // The selection in use has to be given up before another can be made. This ends the stream for
    // the listeners too, though they stay members.
    release();
    *err = select(session, call, errText, nullptr);
    if (*err == 0) controller_.store(session);
}

// Expects opLock_.
zovizid_api_ErrT SharedRx::select(Session* session, const JsonValue& call, std::string* errText,
                                  const ListenDefault* forced) {
    // The API lock is held from the listing to the selection, so the entry found cannot be taken
    // by another program in between. From here on each way out has to unlock it.
    zovizid_api_ErrT r = api_.lockDeviceApi();
    if (r != zovizid_api_Success) return r;
    zovizid_api_DeviceT list[kMaxListed] = {};
    unsigned count = 0;
    r = api_.getDevices(list, &count, kMaxListed);
    if (r != zovizid_api_Success) {
        api_.unlockDeviceApi();
        return r;
    }
    const zovizid_api_DeviceT* found = nullptr;
    for (unsigned i = 0; i < count && i < kMaxListed; ++i) {
        if (upperCase(serialOf(list[i])) == upperCase(serial_)) found = &list[i];
    }
    if (found == nullptr) {
        *errText = "receiver not found";
        api_.unlockDeviceApi();
        return zovizid_api_Fail;
    }
    // A copy to work on: the wanted mode is written into it, and the API writes the settled one
    // back.
    zovizid_api_DeviceT record = *found;
    int tuner = record.tuner;
    int mode = record.rspDuoMode;
    double freq = record.rspDuoSampleFreq;
    const bool duoForced = forced != nullptr && record.hwVer == ZOVIZID_API_RSPDUO_ID;
    // The stored input 0, 1 or 2 becomes tuner 1, 2 or 3, where 3 means both. For other models
    // started on the default, the listing's own values stay.
    if (duoForced) {
        // The stored input decides, whatever the page asked for.
        tuner = forced->input == 2 ? 3 : forced->input == 1 ? 2 : 1;
        mode = forced->input == 2 ? zovizid_api_RspDuoMode_Dual_Tuner : zovizid_api_RspDuoMode_Single_Tuner;
        freq = forced->input == 2 ? 6'000'000.0 : 0.0;
    } else if (forced == nullptr) {
        tuner = selectorOf(call, "tuner", record.tuner);
        mode = selectorOf(call, "rspDuoMode", record.rspDuoMode);
        freq = sampleFreqOf(call, record.rspDuoSampleFreq);
    }
    // Written as a negated comparison, the frequency test turns down NaN as well as negative
    // values. The unsigned cast makes a mode of -1 a huge number, so one test covers both ends of
    // the range.
    if (!duoForced && (tuner < 1 || tuner > 3 || static_cast<unsigned>(mode) > 15 || !(freq >= 0.0) ||
                       freq > 100'000'000.0)) {
        *errText = "bad tuner, rspDuoMode or rspDuoSampleFreq";
        api_.unlockDeviceApi();
        return zovizid_api_InvalidParam;
    }
    record.tuner = static_cast<zovizid_api_TunerSelectT>(tuner);
    record.rspDuoMode = static_cast<zovizid_api_RspDuoModeT>(mode);
    record.rspDuoSampleFreq = freq;
    r = api_.selectDevice(&record);
    if (r != zovizid_api_Success) {
        api_.unlockDeviceApi();
        return r;
    }
    // The API wrote the mode in use into the record (the listing's value settled).
    mode = record.rspDuoMode;
    // Set only after the API agreed, so a failed selection leaves the earlier record in place.
    device_ = record;
    (void)api_.probe(device_);
    setDisplayName();
    const int hw = record.hwVer;
    // Zero stands for a model without a choice of tuner; 1 to 3 are the RSPduo's choices. The log
    // line below uses the value as its index, so it must stay within 0 to 3.
    activeTuner_.store(hw != ZOVIZID_API_RSPDUO_ID ? 0 : tuner == 3 ? 3 : tuner == 2 ? 2 : 1);
    tuner_.store(tuner);
    duoMode_.store(mode);
    duoFs_.store(freq);
    hwVer_.store(hw);
    nonRspModel_.store(isNonRspModel(hw) ? hw : 0);
    // The blocks of an earlier selection are no longer valid, so they have to be fetched again
    // before anything is written to them.
    params_ = nullptr;
    open_.store(true);
    // The Hub is told while the API lock is still held, which keeps to the lock order: device lock
    // first, then the Hub's.
    hub_.markBusy(serial_, this);
    api_.unlockDeviceApi();
    static const char* const kTunerSuffix[] = {"", ", tuner 1", ", tuner 2", ", tuners 1 and 2"};
    logLine("session %u: selected %s%s", session->id(), name().c_str(), kTunerSuffix[activeTuner_.load()]);
    return zovizid_api_Success;
}

std::string SharedRx::takeControl(Session* session) {
    std::lock_guard<std::mutex> op(opLock_);
    if (!isMember(session)) return "choose the receiver first";
    if (!Session::mayControl(session)) return "a token is needed to take control of this receiver";
    // Control passes at once, without asking the present controller. For the page that already has
    // it, the call succeeds and sends nothing.
    if (controller_.load() != session) {
        controller_.store(session);
        // Otherwise a controller who left earlier would still be remembered after control had
        // passed on.
        lastController_ = 0;
        {
            std::lock_guard<std::mutex> state(stateLock_);
            // This was the former controller's tuning; kept, it would be replayed to new listeners
            // as if it came from the new one.
            lastTuning_.clear();
        }
        logLine("session %u: took control of %s", session->id(), name().c_str());
        broadcastControl();
        hub_.broadcastDevices();
    }
    return std::string();
}

void SharedRx::leave(Session* session) {
    {
        std::lock_guard<std::mutex> op(opLock_);
        bool wasMember = false, wasStreaming = false;
        {
            std::lock_guard<std::mutex> state(stateLock_);
            // Taken off the list under stateLock_ before its streams end, so the stream thread
            // hands it no further block.
            wasStreaming = streaming_.erase(session) != 0;
            wasMember = members_.erase(session) != 0;
        }
        forgetSpectra(session);
        // A second leave(), or one from a session that never joined, ends here without stopping
        // anything or telling the Hub.
        if (!wasMember) return;
        if (wasStreaming) session->endStreams("stopped");
        size_t left = 0, streamingLeft = 0;
        {
            std::lock_guard<std::mutex> state(stateLock_);
            left = members_.size();
            streamingLeft = streaming_.size();
        }
        if (controller_.load() == session) {
            controller_.store(nullptr);
            // Remembered only while others stay, so that this session can rejoin and have control
            // again. With nobody left the receiver is retired and the id has no use.
            lastController_ = left > 0 ? session->id() : 0;
            std::lock_guard<std::mutex> state(stateLock_);
            lastTuning_.clear();
        }
        // The last streaming session stops the receiver even when members remain; it then stays
        // selected but idle.
        if (streamingLeft == 0 && running_.load()) stopStreaming("stopped");
        logLine("session %u: left %s%s", session->id(), name().c_str(),
                left > 0 && controller_.load() == nullptr ? ": nobody is in control of it" : "");
        if (left > 0) {
            broadcastControl();
        } else {
            // The release and the flag share one hold of opLock_, so a waiting join() finds the
            // receiver retired, not merely closed.
            release();
            beingGivenUp_.store(true);
        }
    }
    hub_.dropRetiredRx(serial_, this);
    hub_.broadcastDevices();
}

// Expects opLock_.
void SharedRx::release() {
    if (!open_.load()) return;
    // The stream has to end before the device is handed back, and stateLock_ must be free, as the
    // stream thread may be waiting for it.
    stopStreaming("stopped");
    api_.releaseDevice(&device_);
    open_.store(false);
    params_ = nullptr;
    // Runs after params_ is cleared, so the stream side's copies no longer describe blocks that
    // are gone.
    publishTunerViews();
    nonRspModel_.store(0);
    {
        std::lock_guard<std::mutex> state(stateLock_);
        streaming_.clear();  // members stay: listeners remain members of a closed receiver
    }
    hub_.clearBusy(serial_, this);
    logLine("released %s", name().c_str());
}

void SharedRx::refreshControl() {
    std::lock_guard<std::mutex> op(opLock_);
    // Each member's right to control is looked up anew while the message is built, so a changed
    // right shows without a new join.
    if (open_.load()) broadcastControl();
}

// Expects opLock_.
void SharedRx::broadcastControl() {
    std::lock_guard<std::mutex> state(stateLock_);
    Session* controller = controller_.load();
    ControlFields fields;
    fields.serial = serialOf(device_);
    fields.controlled = controller != nullptr;
    fields.running = running_.load();
    fields.users = members_.size();
    fields.tuner = static_cast<int>(device_.tuner);
    fields.rspDuoMode = static_cast<int>(device_.rspDuoMode);
    fields.rspDuoSampleFreq = device_.rspDuoSampleFreq;
    for (Session* member : members_) {
        // The messages share their fields but differ per member in two flags: whether it is the
        // controller and whether it may become one.
        member->queueText(controlMessage(member == controller, Session::mayControl(member), fields));
    }
}

std::string SharedRx::stateJson() {
    // Uses stateLock_ and atomics only, so it does not wait for a long call under opLock_. The
    // values are read one by one and may straddle a change in progress.
    const int users = memberCount();
    return std::string("{\"running\":") + boolText(running_.load()) + ",\"users\":" + std::to_string(users) +
           ",\"controlled\":" + boolText(controller_.load() != nullptr) +
           ",\"tuner\":" + std::to_string(tuner_.load()) + ",\"rspDuoMode\":" + std::to_string(duoMode_.load()) +
           ",\"rspDuoSampleFreq\":" + jsonNumber(duoFs_.load()) + "}";
}

// Expects opLock_.
std::string SharedRx::deviceJsonFor(Session* session) {
    ReceiverInfo info;
    info.device = device_;
    (void)api_.usbIdsOf(serialOf(device_), &info.vid, &info.pid);
    info.name = receiverDisplayName(device_, info.vid, info.pid);
    // The cap depends on the session's origin, so the entry is built per session and cannot be
    // shared between members.
    const double cap = hub_.maxRateFor(session->origin(), info.name, serialOf(device_));
    return deviceEntryJson(info, false, std::string(), std::string(), 0.0, cap);
}

}  // namespace sarv

namespace sarv {

void useSharedReceivers(HubHooks& hooks, RxApi& api) {
    // Making a receiver opens nothing: the device is listed and selected at the first join(). The
    // API is captured by reference, the serial is copied.
    hooks.makeReceiver = [&api](Hub& hub, const std::string& serial) -> std::shared_ptr<HubReceiver> {
        return std::make_shared<SharedRx>(hub, serial, api);
    };
}

}  // namespace sarv
