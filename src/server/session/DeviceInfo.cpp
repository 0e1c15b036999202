/*
 * Builds the "info" message of a session's receiver from what its driver reports. deviceInfoJson
 * takes hold of the receiver, picks the status query by model and passes the result to the builder
 * for that model. The builder appends JSON members to one string, and infoMessage wraps them with
 * the model's name and the open flag. The status is a copy, so the text is built without holding
 * on to the driver.
 */
#include "server/session/DeviceInfo.h"

#include <algorithm>
#include <cstring>

#include "core/device/ModelControls.h"
#include "server/messages/OutgoingMessages.h"
#include "server/session/RxApi.h"
#include "server/session/Session.h"
#include "server/session/SharedRx.h"
#include "server/text/Json.h"
#include "server/text/JsonMembers.h"

namespace sarv {
namespace {

// Texts of fixed buffers are cut at their end, whether or not they end in a zero.
std::string fixedText(const char* text, size_t size) {
    // A buffer of 4 bytes holding ABCD without a zero gives all four characters; AB followed by a
    // zero gives two.
    return std::string(text, strnlen(text, size));
}

std::string rtlSdrInfo(const zovizid::device::RtlSdrStatus& s) {
    std::string out;
    out += jsonNumberMember("tuner", s.tuner);
    out += jsonStringMember("tunerName", s.tunerName.c_str());
    out += jsonStringMember("deviceName", s.deviceName.c_str());
    // The temporary string lives until the end of the full statement, so its c_str() stays valid
    // during the call.
    out += jsonStringMember("manufacturer", fixedText(s.manufacturer, sizeof s.manufacturer).c_str());
    out += jsonStringMember("product", fixedText(s.product, sizeof s.product).c_str());
    out += jsonBoolMember("blogV4", s.blogV4);
    out += jsonBoolMember("blogV4L", s.blogV4L);
    out += jsonNumberMember("numGains", s.numGains);
    // Arrays written by hand carry their own leading comma, because the members are joined here
    // with no separator between them.
    out += ",\"gainsTenthDb\":[";
    // Bounds the loop by the array: a count of -1 gives no elements, one above kMaxGains stops
    // there. The numGains member still carries the number as reported.
    const int gains = std::min(std::max(s.numGains, 0), zovizid::device::RtlSdrStatus::kMaxGains);
    for (int i = 0; i < gains; ++i) {
        // The comma precedes each element but the first, so no gains yields a plain [].
        if (i > 0) out.push_back(',');
        out += jsonNumber(s.gainsTenthDb[i]);
    }
    out += "]";
    out += jsonNumberMember("tunerMinHz", s.tunerMinHz);
    out += jsonNumberMember("tunerMaxHz", s.tunerMaxHz);
    out += jsonNumberMember("minHz", s.minHz);
    out += jsonNumberMember("maxFsHz", s.maxFsHz);
    out += jsonNumberMember("maxStableFsHz", s.maxStableFsHz);
    out += jsonBoolMember("upconverter", s.upconverter);
    out += jsonNumberMember("directSamplingActive", s.directSamplingActive);
    out += jsonBoolMember("tunerAgc", s.tunerAgc);
    out += jsonNumberMember("gainDb", s.gainDb);
    out += jsonNumberMember("fsHz", s.fsHz);
    // The members are written whether or not the driver is open; the flag is passed along beside
    // them.
    return infoMessage("rtlsdr", s.open, out);
}

std::string airspyInfo(const zovizid::device::AirspyStatus& s) {
    std::string out;
    out += jsonNumberMember("board", s.board);
    out += jsonStringMember("boardName", s.boardName.c_str());
    out += jsonStringMember("version", fixedText(s.version, sizeof s.version).c_str());
    // This is the driver's own serial buffer, a different field from the listedSerial that the
    // rate probe compares.
    out += jsonStringMember("serial", fixedText(s.serial, sizeof s.serial).c_str());
    out += jsonNumberMember("numRates", s.numRates);
    // The count is limited to the array's capacity before it travels with the bare pointer, which
    // carries no size itself.
    out += jsonRatesMember(s.rates, std::min(std::max(s.numRates, 0), zovizid::device::AirspyStatus::kMaxRates));
    out += jsonNumberMember("maxFsHz", s.maxFsHz);
    out += jsonNumberMember("numGains", s.numGains);
    out += jsonNumberMember("gainMode", s.gainMode);
    out += jsonNumberMember("tunerMinHz", s.tunerMinHz);
    out += jsonNumberMember("tunerMaxHz", s.tunerMaxHz);
    out += jsonBoolMember("agc", s.agc);
    out += jsonNumberMember("gainStep", s.gainStep);
    out += jsonNumberMember("fsHz", s.fsHz);
    out += jsonNumberMember("deviceFsHz", s.deviceFsHz);
    out += jsonBoolMember("packing", s.packing);
    return infoMessage("airspy", s.open, out);
}

std::string airspyHfInfo(const zovizid::device::AirspyHfStatus& s) {
    std::string out;
    out += jsonStringMember("version", fixedText(s.version, sizeof s.version).c_str());
    out += jsonStringMember("serial", fixedText(s.serial, sizeof s.serial).c_str());
    out += jsonNumberMember("numRates", s.numRates);
    out += jsonRatesMember(s.rates, std::min(std::max(s.numRates, 0), zovizid::device::AirspyHfStatus::kMaxRates));
    out += jsonNumberMember("maxFsHz", s.maxFsHz);
    out += jsonNumberMember("numGains", s.numGains);
    out += ",\"attDb\":[";
    // The same bound as for the rates, but against kMaxGains, the limit used for the attenuation
    // steps.
    const int gains = std::min(std::max(s.numGains, 0), zovizid::device::AirspyHfStatus::kMaxGains);
    for (int k = 0; k < gains; ++k) {
        if (k > 0) out += ",";
        out += jsonNumber(static_cast<double>(s.attDb[k]));
    }
    out += "]";
    out += jsonNumberMember("biasTees", s.biasTees);
    out += jsonBoolMember("preamp", s.preamp);
    out += jsonBoolMember("agc", s.agc);
    out += jsonBoolMember("agcHighThreshold", s.agcHighThreshold);
    out += jsonBoolMember("lowIf", s.lowIf);
    out += jsonNumberMember("fsHz", s.fsHz);
    out += jsonNumberMember("deviceFsHz", s.deviceFsHz);
    return infoMessage("airspyhf", s.open, out);
}

}  // namespace

std::string deviceInfoJson(Session& session) {
    // Through the shared pointer: a release on another thread cannot free it meanwhile.
    const std::shared_ptr<SessionReceiver> rx = session.sharedRx();
    // Casting a null pointer gives null, so the one test below covers both a session without a
    // receiver and a receiver of another type.
    const auto* shared = dynamic_cast<const SharedRx*>(rx.get());
    if (shared == nullptr) return std::string();
    // The receiver's own driver answers, not another one of its kind.
    RxApi& api = shared->rxApi();
    switch (shared->nonRspModel()) {
    case ZOVIZID_API_RTLSDR_ID:
        // If the receiver is no longer selected, the query returns the record that stands for no
        // receiver, so a message is still built instead of an empty string.
        return rtlSdrInfo(api.rtlSdrStatus(shared->serial()));
    case ZOVIZID_API_AIRSPY_ID:
        return airspyInfo(api.airspyStatus(shared->serial()));
    case ZOVIZID_API_AIRSPYHF_ID:
        return airspyHfInfo(api.airspyHfStatus(shared->serial()));
    default:
        return std::string();
    }
}

}  // namespace sarv
