// Fuzz target for the readers of a page's text messages on "/iq", one
// message per line of the input, as the session takes them apart: the JSON
// object and its "type", a "channels" list, the parameter blocks of an
// "Init" or "Update" call (strict base64 into the blocks' sizes), an
// Update's switch bits for the receiver model, and the id a reply echoes.
// Beyond not crashing it checks that
// - a refused channel list leaves no channel, and an accepted one holds at
//   most 33 channels with distinct ids of 0 to 255, a finite rf_hz of 0 to
//   100 GHz and a rate of 7,800 Hz to 1 GHz,
// - a refused block leaves the destination as it was, and an accepted block
//   reads back to the very text it came from,
// - the switch bits kept are the page's and the model's alike, and keeping
//   them again keeps the same,
// - a reply's id reads back as the number it echoes.
// (The whole session, with its threads, codec engines and channel taps on
// the receiver API, is beyond a fuzz build; its tests drive it.)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/chan/ChanRequest.h"
#include "server/session/UpdateMask.h"
#include "server/text/Base64.h"
#include "server/text/Json.h"
#include "zovizid_api.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// The models the server tells apart by hardware version, and one it does not.
constexpr int kHwVersions[] = {1, 2, 3, 4, 6, 7, 128, 129, 130, 255, 99};

void checkChannels(const sarv::JsonValue& message) {
    std::vector<sarv::ChanReq> list(3);
    bool fresh = true;
    std::string error;
    if (!sarv::parseChannelList(message, list, fresh, error)) {
        check(list.empty());
        check(!error.empty());
        return;
    }
    check(list.size() <= static_cast<size_t>(sarv::kMaxSessionChannels));
    bool used[256] = {};
    for (const sarv::ChanReq& c : list) {
        check(c.id <= 255 && !used[c.id]);
        used[c.id] = true;
        check(std::isfinite(c.rfHz) && c.rfHz >= 0.0 && c.rfHz <= 1e11);
        check(std::isfinite(c.rate) && c.rate >= 7800.0 && c.rate <= 1e9);
    }
}

// A block of n bytes: untouched when refused, the same text when accepted.
void checkBlock(const sarv::JsonValue& value, size_t n) {
    if (!value.isString()) return;
    std::vector<unsigned char> out(n, 0xA5);
    const std::vector<unsigned char> before = out;
    if (!sarv::base64DecodeStrict(value.string, out.data(), n)) {
        check(out == before);
        return;
    }
    check(sarv::base64Encode(out.data(), n) == "\"" + value.string + "\"");
}

void checkBits(const sarv::JsonValue& call) {
    const uint32_t reason = static_cast<uint32_t>(call.getInt("reason", 0));
    const uint32_t ext1 = static_cast<uint32_t>(call.getInt("ext1", 0));
    for (const int hwVer : kHwVersions) {
        const sarv::UpdateBits allowed = sarv::allowedUpdateBits(hwVer);
        const sarv::UpdateBits kept = sarv::maskUpdateBits(hwVer, reason, ext1);
        check((kept.reason & ~reason) == 0 && (kept.reason & ~allowed.reason) == 0);
        check((kept.ext1 & ~ext1) == 0 && (kept.ext1 & ~allowed.ext1) == 0);
        const sarv::UpdateBits again = sarv::maskUpdateBits(hwVer, kept.reason, kept.ext1);
        check(again.reason == kept.reason && again.ext1 == kept.ext1);
    }
}

void checkReplyId(const sarv::JsonValue& call) {
    const sarv::JsonValue& id = call.get("id");
    const double echoed = id.isNumeric() ? id.number : 0.0;
    sarv::JsonValue reply;
    check(sarv::parseJsonObject("{\"id\":" + sarv::jsonNumber(echoed) + "}", reply));
    const sarv::JsonValue& read = reply.get("id");
    if (std::isfinite(echoed)) {
        check(read.isNumeric() && read.number == echoed);
    }
}

void checkMessage(const std::string& text) {
    sarv::JsonValue message;
    if (!sarv::parseJsonObject(text, message)) return;
    const std::string type = message.getString("type");
    if (type == "channels") {
        checkChannels(message);
    } else if (type == "call") {
        checkReplyId(message);
        const std::string fn = message.getString("fn");
        if (fn == "Init" || fn == "Update") {
            checkBlock(message.get("dev"), sizeof(zovizid_api_DevParamsT));
            checkBlock(message.get("a"), sizeof(zovizid_api_RxChannelParamsT));
            checkBlock(message.get("b"), sizeof(zovizid_api_RxChannelParamsT));
        }
        if (fn == "Update") checkBits(message);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        checkMessage(input.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
