// A shared receiver's model settings calls and the relay of the
// controller's "tuning" message to the other members.
#include <string>

#include "server/messages/OutgoingMessages.h"
#include "server/session/Session.h"
#include "server/session/SharedRx.h"

namespace sarv {
namespace {

struct ModelSettingRow {
    const char* fn;
    int hwVer;  // the kind of receiver the setting belongs to
};

constexpr ModelSettingRow kModelSettings[] = {
    {"RtlDirectSampling", ZOVIZID_API_RTLSDR_ID},
    {"AirspyGainMode", ZOVIZID_API_AIRSPY_ID},
    {"AirspyHfPreamp", ZOVIZID_API_AIRSPYHF_ID},
    {"AirspyHfAgcThreshold", ZOVIZID_API_AIRSPYHF_ID},
};

}  // namespace

int SharedRx::modelSetting(Session* session, const std::string& fn, std::string* errText) {
    std::lock_guard<std::mutex> op(opLock_);
    if (!isMember(session)) {
        *errText = "no receiver selected";
        return zovizid_api_NotInitialised;
    }
    const ModelSettingRow* row = nullptr;
    for (const ModelSettingRow& r : kModelSettings) {
        if (fn == r.fn) row = &r;
    }
    if (row == nullptr || row->hwVer != nonRspModel_.load()) {
        *errText = fn + ": not this receiver's setting";
        return zovizid_api_InvalidParam;
    }
    // The stored settings decide the value, whatever the call carried.
    (void)applyStoredHardware();
    return zovizid_api_Success;
}

// The connection's worker thread; no opLock_.
void SharedRx::onTuning(Session* session, unsigned mode, double dial, double bw) {
    if (controller_.load() != session) return;
    if (!(dial > 0 && dial < 1e12) || mode > 15 || !(bw >= 0 && bw < 1e8)) return;
    const std::string text = tuningMessage(serial_, dial, mode, bw);
    std::lock_guard<std::mutex> state(stateLock_);
    lastTuning_ = text;
    for (Session* member : members_) {
        if (member != session) member->queueTuning(text);
    }
}

}  // namespace sarv
