// The parameter calls of a page on a shared receiver: its blocks as base64,
// their checks and the origin's rate cap, GetDeviceParams, Init, Update and
// Uninit, and the "params" message.
#include <cstring>
#include <limits>

#include "core/api/TunerRecord.h"
#include "server/access/ValueTexts.h"
#include "server/hub/Hub.h"
#include "server/messages/OutgoingMessages.h"
#include "server/receivers/ReceiverInfo.h"
#include "server/session/Session.h"
#include "server/session/SharedRx.h"
#include "server/session/UpdateMask.h"
#include "server/text/Base64.h"
#include "server/text/LogLine.h"

namespace sarv {
namespace {

constexpr size_t kDevBytes = sizeof(zovizid_api_DevParamsT);
constexpr size_t kTunerBytes = sizeof(zovizid_api_RxChannelParamsT);
constexpr uint32_t kReasonFs = 0x1;
constexpr uint32_t kReasonRf = 0x20000;
const char kNotRunning[] = "not running: someone with control has to start it";

bool within(double v, double lo, double hi) {
    return v >= lo && v <= hi;  // false for NaN
}

// The driver writes into a running receiver's tuner records from its stream
// thread (the gain it applies), so they are read and written through the
// record's atomics.
std::string tunerBase64(const zovizid_api_RxChannelParamsT* live) {
    if (live == nullptr) return base64Encode(nullptr, kTunerBytes);
    const zovizid_api_RxChannelParamsT copy = zovizid::loadTunerRecord(*live);
    return base64Encode(&copy, kTunerBytes);
}

// A page's tuner block into the live record. The gain figures are the
// driver's report of what it applied and never the page's to set: a page
// sends back those of an earlier "params", so they stay as the driver last
// wrote them.
void storePageBlock(zovizid_api_RxChannelParamsT& live, zovizid_api_RxChannelParamsT block) {
    block.tunerParams.gain.gainVals = zovizid::loadGain(live.tunerParams.gain).gainVals;
    zovizid::storeTunerRecord(live, block);
}

// Whether a tuner record asks the receiver for something else than it did
// before. What the driver writes back while it streams is no request: the
// gain figures, and the gain reduction while the AGC sets it.
bool asksForMore(const zovizid_api_RxChannelParamsT* live, const zovizid_api_RxChannelParamsT& before) {
    if (live == nullptr) return false;
    zovizid_api_RxChannelParamsT now = zovizid::loadTunerRecord(*live);
    zovizid_api_RxChannelParamsT was = before;
    now.tunerParams.gain.gainVals = was.tunerParams.gain.gainVals = {};
    if (now.ctrlParams.agc.enable != 0 && was.ctrlParams.agc.enable != 0)
        now.tunerParams.gain.gRdB = was.tunerParams.gain.gRdB = 0;
    return std::memcmp(&now, &was, sizeof now) != 0;
}

// A reason word of a call: a whole number (or boolean) within int range, else 0.
uint32_t bitsOf(const JsonValue& call, const char* key) {
    return static_cast<uint32_t>(call.getInt(key, 0));
}

// The blocks as they were before a call wrote them, put back when the
// receiver refuses the call: a refused call changes nothing, neither what the
// pages are told nor what the driver takes at its next update.
struct SavedBlocks {
    zovizid_api_DevParamsT dev{};
    zovizid_api_RxChannelParamsT a{}, b{};
};

// Expects the record lock.
SavedBlocks saveBlocks(const zovizid_api_DeviceParamsT& p) {
    SavedBlocks s;
    if (p.devParams != nullptr) s.dev = *p.devParams;
    if (p.rxChannelA != nullptr) s.a = zovizid::loadTunerRecord(*p.rxChannelA);
    if (p.rxChannelB != nullptr) s.b = zovizid::loadTunerRecord(*p.rxChannelB);
    return s;
}

// Expects the record lock. What the driver writes into the blocks (the
// samples per packet, the gain figures) stays as it last wrote it.
void restoreBlocks(zovizid_api_DeviceParamsT& p, const SavedBlocks& s) {
    if (p.devParams != nullptr) {
        const uint32_t samplesPerPkt = p.devParams->samplesPerPkt;
        *p.devParams = s.dev;
        p.devParams->samplesPerPkt = samplesPerPkt;
    }
    if (p.rxChannelA != nullptr) storePageBlock(*p.rxChannelA, s.a);
    if (p.rxChannelB != nullptr) storePageBlock(*p.rxChannelB, s.b);
}

}  // namespace

// Expects opLock_.
std::string SharedRx::paramsJson() const {
    const zovizid_api_DeviceParamsT* p = params_;
    return ",\"dev\":" + base64Encode(p ? p->devParams : nullptr, kDevBytes) +
           ",\"a\":" + tunerBase64(p ? p->rxChannelA : nullptr) + ",\"b\":" + tunerBase64(p ? p->rxChannelB : nullptr);
}

// Expects opLock_.
void SharedRx::broadcastParams(Session* except) {
    const std::string text = paramsMessage(serialOf(device_), paramsJson());
    std::lock_guard<std::mutex> state(stateLock_);
    for (Session* member : members_) {
        if (member != except) member->queueText(text);
    }
}

// Expects opLock_.
bool SharedRx::capAllows(Session* session, const zovizid_api_DevParamsT* dev,
                         const zovizid_api_RxChannelParamsT* a, const zovizid_api_RxChannelParamsT* b,
                         bool strict, std::string* errText) {
    const double cap = hub_.maxRateFor(session->origin(), modelName(), serialOf(device_));
    if (cap <= 0) return true;
    const double fallback = device_.rspDuoSampleFreq;
    const auto passes = [&](int tuner, const zovizid_api_RxChannelParamsT* block, double* rate) {
        *rate = tunerOutputRate(dev, block, fallback);
        if (*rate <= cap * 1.000000001) return true;
        return !strict && running_.load() && *rate == outputRate(tuner);
    };
    double rate = 0.0;
    const zovizid_api_RxChannelParamsT* inUse = device_.tuner == zovizid_api_Tuner_B && b != nullptr ? b : a;
    bool ok = passes(0, inUse, &rate);
    if (ok && device_.tuner == zovizid_api_Tuner_Both) ok = passes(1, b != nullptr ? b : a, &rate);
    if (ok) return true;
    *errText = "the server limits this receiver to " + rateText(cap);
    logLine("session %u: %s asked for %s: refused, %s", session->id(), name().c_str(), rateText(rate).c_str(),
            errText->c_str());
    return false;
}

// Expects opLock_.
int SharedRx::applyParams(Session* session, const JsonValue& call, bool strict, std::string* errText) {
    if (params_ == nullptr) {
        *errText = "no parameters (GetDeviceParams first)";
        return zovizid_api_NotInitialised;
    }
    zovizid_api_DevParamsT dev{};
    zovizid_api_RxChannelParamsT a{}, b{};
    bool given[3] = {false, false, false};
    struct Block {
        const char* name;
        void* live;
        void* copy;
        size_t bytes;
    };
    const Block blocks[3] = {{"dev", params_->devParams, &dev, kDevBytes},
                             {"a", params_->rxChannelA, &a, kTunerBytes},
                             {"b", params_->rxChannelB, &b, kTunerBytes}};
    for (int i = 0; i < 3; ++i) {
        const JsonValue& text = call.get(blocks[i].name);
        if (!text.isString() || blocks[i].live == nullptr) continue;
        if (!base64DecodeStrict(text.string, blocks[i].copy, blocks[i].bytes)) {
            *errText = std::string("bad parameters: ") + blocks[i].name;
            return zovizid_api_InvalidParam;
        }
        given[i] = true;
    }
    const bool inRange = (!given[0] || (within(dev.ppm, -1000.0, 1000.0) && within(dev.fsFreq.fsHz, 0.0, 1e8))) &&
                         (!given[1] || within(a.tunerParams.rfFreq.rfHz, 0.0, 1e10)) &&
                         (!given[2] || within(b.tunerParams.rfFreq.rfHz, 0.0, 1e10));
    if (!inRange) {
        *errText = "parameters out of range";
        return zovizid_api_OutOfRange;
    }
    if (!capAllows(session, given[0] ? &dev : params_->devParams, given[1] ? &a : params_->rxChannelA,
                   given[2] ? &b : params_->rxChannelB, strict, errText)) {
        return zovizid_api_OutOfRange;
    }
    {
        std::lock_guard<std::mutex> record(recordLock_);
        // The samples per packet are the driver's to say, not a request.
        dev.samplesPerPkt = params_->devParams != nullptr ? params_->devParams->samplesPerPkt : 0;
        if (given[0]) std::memcpy(params_->devParams, &dev, kDevBytes);
        if (given[1]) storePageBlock(*params_->rxChannelA, a);
        if (given[2]) storePageBlock(*params_->rxChannelB, b);
    }
    publishTunerViews();
    return zovizid_api_Success;
}

int SharedRx::getDeviceParams(Session* session, std::string* payload) {
    std::lock_guard<std::mutex> op(opLock_);
    int r = zovizid_api_NotInitialised;
    if (isMember(session) && open_.load()) {
        zovizid_api_DeviceParamsT* p = nullptr;
        r = api_.getDeviceParams(device_.dev, &p);
        if (r == zovizid_api_Success) {
            params_ = p;
            publishTunerViews();
        }
    }
    *payload = paramsJson();
    return r;
}

std::string SharedRx::errorSince(uint64_t sinceMicros) {
    std::lock_guard<std::mutex> op(opLock_);
    return api_.errorSince(open_.load() ? &device_ : nullptr, sinceMicros);
}

int SharedRx::init(Session* session, const JsonValue& call, std::string* payload, std::string* errText) {
    std::lock_guard<std::mutex> op(opLock_);
    int r = zovizid_api_Success;
    if (!isMember(session)) {
        *errText = "no receiver selected";
        r = zovizid_api_NotInitialised;
    } else if (isStreaming(session)) {
        r = zovizid_api_AlreadyInitialised;
    } else if (!open_.load()) {
        // A member of a receiver released by a failed mode change.
        *errText = "no receiver selected";
        r = zovizid_api_NotInitialised;
    } else {
        r = running_.load() ? initRunning(session, call, errText) : initStopped(session, call, errText);
    }
    if (r == zovizid_api_Success && running_.load()) {
        logLine("session %u: %s %s, %s", session->id(), isController(session) ? "streams" : "listens to",
                name().c_str(), describeTuning().c_str());
    }
    *payload = paramsJson();
    return r;
}

// Expects opLock_; the receiver runs.
int SharedRx::initRunning(Session* session, const JsonValue& call, std::string* errText) {
    if (controller_.load() != session) {
        // A listener takes the stream as it is; its blocks are not looked at.
        session->noteTunerCentres(true);
        std::lock_guard<std::mutex> state(stateLock_);
        streaming_.insert(session);
        return zovizid_api_Success;
    }
    zovizid_api_DevParamsT dev{};
    zovizid_api_RxChannelParamsT a{}, b{};
    if (params_->devParams) dev = *params_->devParams;
    if (params_->rxChannelA) a = zovizid::loadTunerRecord(*params_->rxChannelA);
    if (params_->rxChannelB) b = zovizid::loadTunerRecord(*params_->rxChannelB);
    const int r = applyParams(session, call, true, errText);
    if (r != zovizid_api_Success) return r;
    (void)applyStoredHardware();
    const bool changed = (params_->devParams && std::memcmp(&dev, params_->devParams, sizeof dev) != 0) ||
                         asksForMore(params_->rxChannelA, a) || asksForMore(params_->rxChannelB, b);
    {
        std::lock_guard<std::mutex> state(stateLock_);
        streaming_.insert(session);
    }
    if (!changed) {
        session->noteTunerCentres(true);
        return zovizid_api_Success;
    }
    stopStreaming("retuned");
    {
        // Every member that streams restarts at the new centres, not only
        // the controller: a listener's channels would be cut at the old
        // offsets. Noted while no block flows, so that none of the old
        // stream takes them.
        std::lock_guard<std::mutex> state(stateLock_);
        for (Session* member : streaming_) member->noteTunerCentres(true);
    }
    const zovizid_api_ErrT started = startStreaming(session);
    broadcastParams(session);
    if (started != zovizid_api_Success) failRestart();
    return started;
}

// Expects opLock_. A restart that failed leaves nobody streaming: the members'
// streams end as stopped and every page learns the receiver does not run, so
// that a later Init starts it again instead of finding itself streaming.
void SharedRx::failRestart() {
    {
        std::lock_guard<std::mutex> state(stateLock_);
        for (Session* member : streaming_) member->endStreams("stopped");
        streaming_.clear();
    }
    broadcastControl();
    hub_.broadcastDevices();
}

// Expects opLock_; the receiver is open and stopped.
int SharedRx::initStopped(Session* session, const JsonValue& call, std::string* errText) {
    Session* controller = controller_.load();
    if (controller != nullptr && controller != session) {
        *errText = kNotRunning;
        return zovizid_api_Fail;
    }
    if (controller == nullptr && !Session::mayControl(session)) {
        const ListenDefault listen = listenDefault();
        if (!(listen.hz > 0)) {
            *errText = kNotRunning;
            return zovizid_api_Fail;
        }
        {
            std::lock_guard<std::mutex> state(stateLock_);
            streaming_.insert(session);
        }
        session->noteTunerCentres(true);
        const zovizid_api_ErrT r = startForListener(session, listen, errText);
        if (r != zovizid_api_Success) {
            std::lock_guard<std::mutex> state(stateLock_);
            streaming_.erase(session);
            return r;
        }
        session->noteTunerCentres(true);
        broadcastParams(nullptr);
        return zovizid_api_Success;
    }
    if (params_ == nullptr) {
        zovizid_api_DeviceParamsT* p = nullptr;
        const zovizid_api_ErrT r = api_.getDeviceParams(device_.dev, &p);
        if (r != zovizid_api_Success) return r;
        params_ = p;
    }
    const int checked = applyParams(session, call, true, errText);
    if (checked != zovizid_api_Success) return checked;
    // Only an Init that passed its checks takes control: a refused one
    // leaves the receiver free for the next page.
    controller_.store(session);
    session->noteTunerCentres(true);
    {
        std::lock_guard<std::mutex> state(stateLock_);
        streaming_.insert(session);
    }
    const zovizid_api_ErrT r = startStreaming(session);
    if (r != zovizid_api_Success) {
        std::lock_guard<std::mutex> state(stateLock_);
        streaming_.erase(session);
        return r;
    }
    broadcastParams(session);
    return zovizid_api_Success;
}

int SharedRx::update(Session* session, const JsonValue& call, std::string* payload, std::string* errText) {
    std::lock_guard<std::mutex> op(opLock_);
    const int tuner = call.object.count("tuner") != 0 ? call.getInt("tuner", -1) : 1;
    const uint32_t reason = bitsOf(call, "reason");
    int r = zovizid_api_Success;
    if (!isMember(session) || params_ == nullptr) {
        *errText = "no receiver selected";
        r = zovizid_api_NotInitialised;
    } else if (controller_.load() != session) {
        *errText = "another user is in control of this receiver";
        r = zovizid_api_Fail;
    } else if (tuner < 1 || tuner > 3) {
        // Refused before the blocks are looked at.
        *errText = "bad tuner: not 1, 2 or 3";
        r = zovizid_api_InvalidParam;
    } else {
        SavedBlocks before;
        {
            // The event thread's Update may have the driver write into them.
            std::lock_guard<std::mutex> record(recordLock_);
            before = saveBlocks(*params_);
        }
        r = applyParams(session, call, false, errText);
        if (r == zovizid_api_Success) {
            (void)applyStoredHardware();
            if (running_.load()) {
                const UpdateBits bits = maskUpdateBits(hwVer_.load(), reason, bitsOf(call, "ext1"));
                r = api_.update(device_.dev, static_cast<zovizid_api_TunerSelectT>(tuner), bits.reason, bits.ext1);
            }
            if (r != zovizid_api_Success) {
                {
                    std::lock_guard<std::mutex> record(recordLock_);
                    restoreBlocks(*params_, before);
                }
                publishTunerViews();
            }
        }
    }
    if (r == zovizid_api_Success) {
        // Only now that the receiver took it do the channel taps move.
        if ((reason & kReasonRf) != 0) {
            std::lock_guard<std::mutex> state(stateLock_);
            for (Session* member : streaming_) member->noteTunerCentres(false);
        }
        if ((reason & (kReasonRf | kReasonFs)) != 0) {
            storeTunedFrequencies();
            ++retunes_;
            session->countRetune();
        }
        broadcastParams(session);
    }
    *payload = paramsJson();
    return r;
}

int SharedRx::uninit(Session* session) {
    std::lock_guard<std::mutex> op(opLock_);
    {
        std::lock_guard<std::mutex> state(stateLock_);
        if (streaming_.erase(session) == 0) return zovizid_api_NotInitialised;
    }
    session->endStreams("stopped");
    bool none = false;
    {
        std::lock_guard<std::mutex> state(stateLock_);
        none = streaming_.empty();
    }
    if (none && running_.load()) stopStreaming("stopped");
    return zovizid_api_Success;
}

}  // namespace sarv
