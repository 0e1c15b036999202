// The devices list a page is sent: one entry per offered receiver, and the
// receivers in use that the fresh listing no longer shows.
#include "server/hub/Hub.h"
#include "server/receivers/ReceiverProbes.h"
#include "server/text/Json.h"

namespace sarv {

std::string jsonNumberArray(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ",";
        out += jsonNumber(values[i]);
    }
    return out + "]";
}

// hardware and shared go in unquoted, so they must already be JSON text; when empty, their key is
// left out altogether. The other keys are present in each entry, with busy_since 0 for a receiver
// that is not busy.
std::string deviceEntryJson(const ReceiverInfo& info, bool busy, const std::string& hardware,
                            const std::string& shared, double busySince, double maxRate) {
    const zovizid_api_DeviceT& d = info.device;
    std::string out = "{\"serial\":" + jsonQuote(serialOf(d));
    out += ",\"hwVer\":" + jsonNumber(d.hwVer);
    out += ",\"tuner\":" + jsonNumber(static_cast<double>(d.tuner));
    out += ",\"rspDuoMode\":" + jsonNumber(static_cast<double>(d.rspDuoMode));
    out += ",\"rspDuoSampleFreq\":" + jsonNumber(d.rspDuoSampleFreq);
    out += ",\"valid\":" + jsonNumber(d.valid ? 1 : 0);
    out += ",\"usb\":{\"vid\":" + jsonNumber(info.vid) + ",\"pid\":" + jsonNumber(info.pid) +
           ",\"name\":" + jsonQuote(info.name) + "}";
    out += std::string(",\"busy\":") + (busy ? "true" : "false");
    out += ",\"busy_since\":" + jsonNumber(busy ? busySince : 0.0);
    out += ",\"rates\":" + jsonNumberArray(ratesOfReceiver(d));
    out += ",\"max_rate\":" + jsonNumber(maxRate);
    if (!hardware.empty()) out += ",\"hardware\":" + hardware;
    if (!shared.empty()) out += ",\"shared\":" + shared;
    return out + "}";
}

// Takes no lock of its own while it reads busy_, so the caller has to hold the one that guards it.
void Hub::appendEntryLocked(std::string& out, const ReceiverInfo& info, HubSession* session,
                            Origin origin, bool first) {
    // Keys are upper case, so a serial matches however it is spelled; the entry itself shows the
    // serial as the device gives it.
    const std::string key = upperCase(serialOf(info.device));
    const auto it = busy_.find(key);
    bool busy = false;
    std::string shared;
    double since = 0;
    if (it != busy_.end() && it->second.rx) {
        // A receiver is never busy for the sessions that use it.
        busy = !(session && it->second.rx->hasMember(session));
        // Members of a shared receiver get its state as well; only busy and its start time depend
        // on who asks.
        shared = it->second.rx->stateJson();
        if (busy) since = it->second.sinceMs;
    }
    const std::string serial = serialOf(info.device);
    const std::string hardware = hardwareSettingsJson(hardwareSettingsOf(info.name, serial));
    const double cap = maxRateFor(origin, info.name, serial);
    if (!first) out += ",";
    out += deviceEntryJson(info, busy, hardware, shared, since, cap);
}

// Without a session the list is made for the Lan origin, and a receiver in use then shows as busy,
// as nobody asking can be a member.
std::string Hub::devicesArrayLocked(const std::vector<ReceiverInfo>& listing, HubSession* session) {
    const Origin origin = session ? session->origin() : Origin::Lan;
    std::string out = "[";
    std::set<std::string> listed;
    bool first = true;
    for (const ReceiverInfo& info : listing) {
        const std::string serial = serialOf(info.device);
        if (!isOffered(serial)) continue;
        listed.insert(upperCase(serial));
        appendEntryLocked(out, info, session, origin, first);
        // Cleared only after an entry was written, so a receiver skipped above leaves no stray
        // comma.
        first = false;
    }
    // Second pass, for receivers in use that the listing lacks. Their description comes from
    // known_; without one there is nothing to build an entry from.
    for (const auto& entry : busy_) {
        if (listed.count(entry.first)) continue;
        const auto known = known_.find(entry.first);
        if (known == known_.end()) continue;
        appendEntryLocked(out, known->second, session, origin, first);
        first = false;
    }
    return out + "]";
}

}  // namespace sarv
